#pragma once
// Texts from files shown inside messages the way scripts print them, so that a message stays one
// line whatever the text holds.

#include <string>
#include <string_view>

namespace manipulator_sdk {

// 'abc', or "it's" when the text holds a single quote; backslashes, the quote and control
// characters escaped ('a\nb').
std::string quoted(std::string_view text);

// The surrogate code point (0xD800 to 0xDFFF) whose three-byte encoding starts at text[i], or 0.
// Such bytes are not UTF-8, yet the JSON reader yields them for a lone escape such as "\udc00",
// as Python's reader does; they are written back as that escape.
unsigned surrogate_at(std::string_view text, std::size_t i);

// The escape of a UTF-16 code unit as JSON and Python's repr write it: "\udc00".
std::string unicode_escape(unsigned code_unit);

}  // namespace manipulator_sdk
