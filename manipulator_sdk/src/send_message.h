#pragma once
// How the library's own code hands a warning line to the message handler of messages.h.

#include <string_view>

namespace manipulator_sdk {

// Hands `line` (without its '\n') to the handler in effect.
void send_message(std::string_view line) noexcept;

}  // namespace manipulator_sdk
