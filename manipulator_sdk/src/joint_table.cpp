/*
 * Trims a joint key's text and reads it as a signed base-10 int, telling text that is no whole
 * number apart from a whole number too large for an int.
 */
#include "joint_table.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace manipulator_sdk {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

JointKey parse_joint_key(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty()) return {JointKey::Kind::NotWhole};
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return {JointKey::Kind::NotWhole};
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    int joint = 0;
    // The digits were checked first, so from_chars can fail here only for range: " 99999999999"
    // gives OutOfRange, while "1.5" or "+" gave NotWhole above.
    if (std::from_chars(text.data(), text.data() + text.size(), joint).ec != std::errc{})
        return {JointKey::Kind::OutOfRange};
    return {JointKey::Kind::Joint, joint};
}

}  // namespace manipulator_sdk
