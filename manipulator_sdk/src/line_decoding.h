#pragma once
// Turning the bytes the board sends into text lines, and reading position reports. The white
// space stripped here is also where split_words (protocol.h) splits a line into words.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manipulator_sdk {

// Decodes UTF-8 (each invalid sequence becoming U+FFFD) and strips white space, Unicode white
// space included, at both ends.
std::string decode_line(std::string_view bytes);

// Decodes one code point at `i`, advancing `i`. An invalid sequence yields U+FFFD and consumes
// its longest valid-looking prefix (at least one byte), as UTF-8 decoders that replace errors do.
char32_t next_code_point(std::string_view s, std::size_t& i);

// White space as Python's str.split sees it: ASCII's, the separators 0x1C to 0x1F, NEL, the
// no-break and other wide spaces, and the line and paragraph separators.
bool is_white_space(char32_t c);

// The whole servo angles of a position report ("POS 90 91 92 93 94", at most the first five
// values), or no value when one of them is not an optionally signed decimal integer.
std::optional<std::vector<int>> parse_position_report(std::string_view line);

}  // namespace manipulator_sdk
