#pragma once
// The arm's geometry and calibration: link lengths, servo zero angles, joint signs and safe
// servo ranges, read once from calibration.json; forward and inverse kinematics in closed form;
// conversions between joint angles and servo angles.
//
// The first use of any name below, from any thread, loads the calibration file once; a file that
// is missing or misshapen gives one warning line on standard output and the built-in values. A
// NaN value is misshapen, and so is an infinite link length; an infinite safe-range bound leaves
// that side of the range open.
// Afterwards the tables are read without locks; only save_calibration() changes them (the zero
// angles), and it must not run while another thread converts angles.

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "manipulator_sdk/number.h"

namespace manipulator_sdk::kinematics {

// A pose out of the arm's reach.
class Unreachable : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A joint index mapped to a value, kept in insertion order like the file's objects.
template <typename V>
using JointTable = std::vector<std::pair<int, V>>;

// (low, high) servo bounds of a joint.
using SafeRange = std::pair<Number, Number>;

// Tool pose: tip position in link-length units and the gripper's direction from the vertical.
struct Pose {
    double x, y, z, phi;
};

// Joint angles theta0..theta3 in degrees.
using JointAngles = std::array<double, 4>;

// Path of the calibration file the tables were loaded from (CALIBRATION_PATH).
std::string calibration_path();
// Chooses the calibration file before the first use of the tables (the desk and the Python
// package point it at their data); returns false, changing nothing, once they have been loaded.
// Without a call the installed library reads <prefix>/share/manipulator_desk/manipulator_sdk/
// calibration.json of its own prefix, and a build tree the source tree's manipulator_sdk/calibration.json.
bool set_calibration_path(const std::string& path);

// Link lengths, fixed at the load; whole or real as the file gives them.
Number L0_BASE();
Number L1();
Number L2();
Number L3();
// Servo angle at which each listed joint's angle is 0; save_calibration() changes it.
const JointTable<Number>& JOINT_ZERO_DEG();
// +1 or -1 for joints 0 to 3; a constant.
const JointTable<int>& JOINT_SIGN();
// Safe servo range of each listed joint; fixed at the load.
const JointTable<SafeRange>& JOINT_SAFE_RANGE();
// The safe range of `joint`, or the whole-number (0, 180) for a joint the table does not list.
SafeRange safe_range(int joint);

// Joint angles -> tool pose.
Pose forward_kinematics(double theta0, double theta1, double theta2, double theta3);
// Tool pose -> joint angles; throws Unreachable when the wrist point is out of reach and
// std::invalid_argument when a coordinate or `phi` is NaN or infinite. `phi` keeps its kind
// for the error text ("180.0" or "180").
JointAngles inverse_kinematics(double x, double y, double z, Number phi, bool elbow_up = true);
// Whole servo angles of joints 0..3 as (joint, angle) in joint order: a fixed array, as the
// player converts a pose for every point of a line; it converts to a JointTable where one is
// wanted.
struct ServoAngles : std::array<std::pair<int, int>, 4> {
    operator JointTable<int>() const { return {begin(), end()}; }
};

// Joint angles -> whole servo angles keyed 0..3, clamped into the safe ranges (with a console
// line when the cut exceeds half a degree). Throws std::out_of_range naming a joint without a
// zero angle, and the errors of clamp_to_safe_range() (a NaN or infinite joint angle).
ServoAngles joint_angles_to_servo(double theta0, double theta1, double theta2, double theta3);
// The whole servo angle (halves to the even neighbour) of an angle already clamped into
// `joint`'s safe range. Throws std::domain_error when no int holds it (a NaN, an infinity, or
// an angle beyond an int under an enormous bound of the calibration file).
int whole_servo_angle(int joint, double clamped);

// Where the rounding to a whole servo angle comes in the safe-range clamp.
enum class ServoRounding {
    // Clamp the requested angle, then round it (halves to even): the controller, the player's
    // arrival targets and joint_angles_to_servo().
    AfterClamp,
    // Round (halves to even), clamp, then cut toward zero, so that a fractional bound is cut
    // too: the simulated controller.
    BeforeClampThenCut,
};

// An angle put into a joint's safe range.
struct SafeServoAngle {
    SafeRange range;  // the bounds used: the joint's entry of JOINT_SAFE_RANGE, or (0, 180)
    double clamped;   // the clamped angle; already whole with BeforeClampThenCut
    int servo;        // the whole servo angle that goes to the arm
    // The cut exceeds half a degree: the callers then warn about it.
    bool cut;
};

// The clamp rule that every controller applies to an angle before it reaches the arm, against
// `range`. Throws std::invalid_argument for a NaN or infinite angle, which no clamp can make
// safe, and std::domain_error (see whole_servo_angle) when no int holds the result.
SafeServoAngle clamp_servo_angle(int joint, double angle, const SafeRange& range,
                                 ServoRounding rounding = ServoRounding::AfterClamp);
// The same against the joint's safe range (safe_range()).
SafeServoAngle clamp_to_safe_range(int joint, double angle,
                                   ServoRounding rounding = ServoRounding::AfterClamp);
// Servo angles (joint, angle) -> joint angles in the input's order; throws std::out_of_range
// naming a joint without a zero angle or a sign.
JointTable<double> servo_to_joint_angles(const JointTable<Number>& servo_angles);
// The same for a sequence whose element i is the servo angle of joint i.
JointTable<double> servo_to_joint_angles(const std::vector<Number>& servo_angles);
// Merges new zero angles into JOINT_ZERO_DEG (a listed joint keeps its place, a new one goes
// last) and writes the whole table into the calibration file, replacing the file atomically.
// A missing file is created. Throws std::system_error for a file that cannot be read or
// written, JsonParseError for one that is not JSON and std::invalid_argument for one whose top
// level is not an object; such a file is left as it was. The new angles stay in effect in
// memory either way.
void save_calibration(const JointTable<Number>& new_zero_deg);

namespace detail {
// Loads the tables afresh from `path`, as the first use does (tests and benchmarks only; the
// library itself loads once). Not safe while other threads use the tables.
void reload_calibration(const std::string& path);
}  // namespace detail

}  // namespace manipulator_sdk::kinematics
