#pragma once
// Turning the bytes the board sends into text lines, and reading position reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manipulator_sdk {

// Decodes UTF-8 (each invalid sequence becoming U+FFFD) and strips white space, Unicode white
// space included, at both ends.
std::string decode_line(std::string_view bytes);

// The whole servo angles of a position report ("POS 90 91 92 93 94", at most the first five
// values), or no value when one of them is not an optionally signed decimal integer.
std::optional<std::vector<int>> parse_position_report(std::string_view line);

}  // namespace manipulator_sdk
