#pragma once
// Motion programs: the five step types, their one-line text form, their field mappings and the
// program file (a JSON array of step objects).
//
// Steps are plain records built once and never changed. Every number keeps its kind: 130 and
// 130.0 compute alike but print as "130" and "130.0", in the text form and in the file alike.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "manipulator_sdk/calibration.h"
#include "manipulator_sdk/number.h"

namespace manipulator_sdk {

// Servo angles by joint index, in the order in which the joints are sent.
using AngleMap = kinematics::JointTable<Number>;

// Commands servo angles directly, without kinematics.
struct MoveJoint {
    // Servo angle per joint index; any subset of the joints, also none.
    AngleMap angles;
    // When true the player does not wait for arrival after this step.
    bool blend = false;

    // Equal when both map the same joints to equal angles, in any order, as mappings compare.
    friend bool operator==(const MoveJoint& a, const MoveJoint& b);
};

// Reaches a tool pose through one inverse-kinematics solution.
struct MovePTP {
    // Target position of the gripper tip, in link-length units.
    Number x, y, z;
    // Gripper direction from the vertical in degrees (180 points straight down).
    Number phi = 180.0;

    // Equal when every field is equal (80 equals 80.0).
    bool operator==(const MovePTP&) const = default;
};

// Moves the gripper tip along a straight line from where it is to a target pose.
struct MoveLine {
    // End point of the line, in link-length units.
    Number x, y, z;
    // Gripper direction at the end point, in degrees.
    Number phi = 180.0;
    // Spacing of the line's intermediate points, in link-length units.
    Number step = 0.4;

    // Equal when every field is equal (80 equals 80.0).
    bool operator==(const MoveLine&) const = default;
};

// Sets the gripper's servo angle (joint 4).
struct Gripper {
    // Servo angle in whole degrees.
    Number angle;

    // Equal when the angles are equal.
    bool operator==(const Gripper&) const = default;
};

// Pauses the program.
struct Wait {
    // Length of the pause in seconds.
    Number seconds;

    // Equal when the lengths are equal.
    bool operator==(const Wait&) const = default;
};

// One step of a program; the alternatives stand in the order of STEP_TYPES.
using Step = std::variant<MoveJoint, MovePTP, MoveLine, Gripper, Wait>;

// An ordered list of steps of any types, also empty.
using Program = std::vector<Step>;

// The step types' names, in the order of Step's alternatives: the value of "type" in a program
// file and the head of the text form, compared case-sensitively.
inline constexpr std::array<std::string_view, 5> STEP_TYPES{"MoveJoint", "MovePTP", "MoveLine", "Gripper",
                                                            "Wait"};

// The name of the step's type ("MovePTP").
inline std::string_view step_type_name(const Step& step) { return STEP_TYPES[step.index()]; }

// The step's one-line text form: "MovePTP(x=130, y=0, z=90, phi=180.0)".
std::string to_string(const Step& step);

// A value of a step mapping before its kind has been checked; see step_from_dict.
struct DictValue;

// A key of a step mapping: field names are texts; joint indices are texts in a file and integers
// in a script or in what step_to_dict returns.
using DictKey = std::variant<std::string, std::int64_t>;

// An ordered mapping, the way a JSON object or a script's dictionary holds a step.
using Dict = std::vector<std::pair<DictKey, DictValue>>;

// A value of a kind that no step field holds, known only by its kind's name for the error text
// ("list", "NoneType").
struct OtherKind {
    // The kind's name as scripts know it.
    std::string name;

    // Equal when the kinds' names are equal.
    bool operator==(const OtherKind&) const = default;
};

// A number, a truth value, a text (the step type's name), a mapping ("angles"), or a value of
// another kind.
struct DictValue : std::variant<Number, bool, std::string, Dict, OtherKind> {
    using variant::variant;
};

// The step's fields in declaration order (a copy of "angles" with integer keys), then "type"
// with the type's name.
Dict step_to_dict(const Step& step);

// Builds the step that a mapping describes: "type" names the type, the other keys its fields by
// name; fields with a default may be missing. Joint keys of "angles" are integers or integer
// texts ("+1", " 2 "); two keys for one joint make one entry at the first one's place, holding
// the later value. A key given twice counts with its later value.
// Throws MissingKeyError, StepTypeError or StepValueError; see their comments.
Step step_from_dict(const Dict& dict);

// The program file's text: every step as an object with all its fields, "type" last, in the
// two-space layout, non-ASCII characters unescaped, NaN and Infinity as words.
std::string program_to_json(const Program& program);

// Reads a program file's text; returns the steps only when every one of them was read. Throws
// JsonParseError for a text that is not JSON (a byte-order mark included), StepTypeError when
// the text is not an array of objects, and whatever step_from_dict throws for an element.
Program program_from_json(std::string_view text);

// A MoveJoint that maps the positions 0, 1, 2, ... of `servo_angles` to their values.
MoveJoint current_pose_as_step(std::span<const Number> servo_angles);

// A step mapping lacks "type" or "angles", or "type" names no step type (a KeyError in
// scripts). what() shows the key as scripts print it: 'type'.
class MissingKeyError : public std::out_of_range {
public:
    explicit MissingKeyError(std::string key);
    // The key itself (type), or the text of a "type" value that is not a text (5, None).
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
};

// A step mapping that cannot build its step (a TypeError in scripts): a required field missing,
// a key that names no field, a value of the wrong kind ("MovePTP() argument 'x' must be a
// number, not 'str'"), or a file that is not an array of objects.
class StepTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A joint key that is not an integer (a ValueError in scripts):
// "invalid literal for int() with base 10: '1.0'".
class StepValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace manipulator_sdk
