#include "board_line.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include "manipulator_sdk/protocol.h"

namespace manipulator_desk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number in decimal: an optional sign and ASCII digits.
bool is_whole_number(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a whole number, saturated far outside any servo angle.
long long whole_value(std::string_view text) {
    const bool negative = text.front() == '-';
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc()) return value;
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

BoardLine read_position_report(std::string_view line) {
    const std::vector<std::string_view> words = manipulator_sdk::split_words(line);
    // Trailing white space aside, the line ends in a blank and "?". "POS" is the first word,
    // so there is a last one, and a last "?" has a character before it.
    const std::string_view last = words.back();
    if (last == "?" && line[static_cast<std::size_t>(last.data() - line.data()) - 1] == ' ')
        return {BoardLine::Kind::unknown_position, {}};
    BoardLine report{BoardLine::Kind::position, {}};
    for (std::size_t w = 1; w < words.size() && w <= std::size_t{manipulator_sdk::NUM_JOINTS}; ++w) {
        if (!is_whole_number(words[w])) return {};
        report.angles.push_back({std::string(words[w]), whole_value(words[w])});
    }
    return report;
}

// The UTF-8 of the picture of a control character below 32 (U+2400 on) or of DEL (U+2421).
std::string control_picture(unsigned char control) {
    const unsigned picture = control == 0x7F ? 0x2421u : 0x2400u + control;
    return {static_cast<char>(0xE0 | (picture >> 12)), static_cast<char>(0x80 | ((picture >> 6) & 0x3F)),
            static_cast<char>(0x80 | (picture & 0x3F))};
}

// "\u" and the code point in four hex digits.
std::string escaped_code_point(unsigned code_point) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string escaped = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) escaped += HEX[(code_point >> shift) & 0xF];
    return escaped;
}

}  // namespace

std::string visible_line(std::string_view line) {
    std::string shown;
    shown.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7F) {
            shown += control_picture(byte);
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        const auto next = [&](std::size_t k) {
            return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u;
        };
        if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            shown += escaped_code_point(next(1));
            i += 1;
            continue;
        }
        if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            shown += escaped_code_point(0x2000u + next(2) - 0x80u);
            i += 2;
            continue;
        }
        shown += line[i];
    }
    return shown;
}

BoardLine read_board_line(std::string_view line) {
    if (line.starts_with("POS ")) return read_position_report(line);
    if (line.starts_with("ERR")) return {BoardLine::Kind::error, {}};
    if (line.starts_with("WARN")) return {BoardLine::Kind::warning, {}};
    if (line == "READY") return {BoardLine::Kind::ready, {}};
    return {};
}

}  // namespace manipulator_desk
