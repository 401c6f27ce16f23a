#pragma once
// Texts from files shown inside messages the way scripts print them, so that a message stays one
// line whatever the text holds.

#include <string>
#include <string_view>

namespace manipulator_sdk {

// 'abc', or "it's" when the text holds a single quote; backslashes, the quote and control
// characters escaped ('a\nb').
std::string quoted(std::string_view text);

}  // namespace manipulator_sdk
