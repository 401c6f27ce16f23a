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

}  // namespace

BoardLine read_board_line(std::string_view line) {
    if (line.starts_with("POS ")) return read_position_report(line);
    if (line.starts_with("ERR")) return {BoardLine::Kind::error, {}};
    if (line.starts_with("WARN")) return {BoardLine::Kind::warning, {}};
    if (line == "READY") return {BoardLine::Kind::ready, {}};
    return {};
}

}  // namespace manipulator_desk
