#pragma once
// Joint tables (kinematics::JointTable): the look-up and the update of a joint's entry, and the
// reading of a joint key from the text of a file or a mapping, with the blank trimming and digit
// test that the reading of numbers in text shares.

#include <string_view>
#include <utility>

#include "manipulator_sdk/calibration.h"

namespace manipulator_sdk {

// The value `table` holds for `joint`, or null.
template <typename V>
const V* find_joint(const kinematics::JointTable<V>& table, int joint) {
    for (const auto& [key, value] : table)
        if (key == joint) return &value;
    return nullptr;
}

// A joint already listed takes the new value in its place; a new one goes last.
template <typename V>
void put_joint(kinematics::JointTable<V>& table, int joint, V value) {
    for (auto& [key, held] : table) {
        if (key == joint) {
            held = std::move(value);
            return;
        }
    }
    table.emplace_back(joint, std::move(value));
}

// What the text of a joint key says.
struct JointKey {
    enum class Kind {
        Joint,       // a joint index, in `joint`
        NotWhole,    // not a whole number in base 10
        OutOfRange,  // a whole number beyond an int
    };
    Kind kind;
    int joint = 0;
};

// A joint key: decimal digits with an optional sign, blanks around them allowed ("1", " +1 ").
JointKey parse_joint_key(std::string_view text);

// `text` without the blanks (" \t\n\v\f\r") at its ends; empty when it holds nothing else.
std::string_view trim_blanks(std::string_view text);

// A decimal digit, whatever the locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace manipulator_sdk
