#pragma once
// Forward and inverse kinematics in closed form, and the conversions between joint angles and
// servo angles with the clamp into the safe ranges.
//
// Each conversion takes the Calibration it works with (calibration.h); without one it uses the
// loaded calibration, loading the calibration file on its first use. The conversions hold no state
// of their own: the same calibration and arguments give the same result on any thread.

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "manipulator_sdk/calibration.h"
#include "manipulator_sdk/number.h"

namespace manipulator_sdk::kinematics {

// A pose out of the arm's reach.
class Unreachable : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Tool pose: tip position in link-length units and the gripper's direction from the vertical.
struct Pose {
    double x, y, z, phi;
};

// Joint angles theta0..theta3 in degrees.
using JointAngles = std::array<double, 4>;

// Joint angles -> tool pose.
Pose forward_kinematics(const Calibration& cal, double theta0, double theta1, double theta2, double theta3);
Pose forward_kinematics(double theta0, double theta1, double theta2, double theta3);
// Tool pose -> joint angles; throws Unreachable when the wrist point is out of reach and
// std::invalid_argument when a coordinate or `phi` is NaN or infinite. `phi` keeps its kind
// for the error text ("180.0" or "180").
JointAngles inverse_kinematics(const Calibration& cal, double x, double y, double z, Number phi,
                               bool elbow_up = true);
JointAngles inverse_kinematics(double x, double y, double z, Number phi, bool elbow_up = true);
// Whole servo angles of joints 0..3 as (joint, angle) in joint order: a fixed array, as the
// player converts a pose for every point of a line; it converts to a JointTable where one is
// wanted.
struct ServoAngles : std::array<std::pair<int, int>, 4> {
    operator JointTable<int>() const { return {begin(), end()}; }
};

// Joint angles -> whole servo angles keyed 0..3, clamped into the safe ranges (with a message
// line when the cut exceeds half a degree). Throws std::out_of_range naming a joint without a
// zero angle, and the errors of clamp_to_safe_range() (a NaN or infinite joint angle).
ServoAngles joint_angles_to_servo(const Calibration& cal, double theta0, double theta1, double theta2,
                                  double theta3);
ServoAngles joint_angles_to_servo(double theta0, double theta1, double theta2, double theta3);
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
    SafeRange range;  // the bounds used: the joint's safe range, or (0, 180)
    double clamped;   // the clamped angle; already whole with BeforeClampThenCut
    int servo;        // the whole servo angle that goes to the arm
    // The cut exceeds half a degree: the callers then warn about it.
    bool cut;
};

// The clamp rule that every controller applies to an angle before it reaches the arm, against
// `range`. Throws std::invalid_argument for a NaN or infinite angle, which no clamp can make
// safe, and std::domain_error when no int holds the whole result (an angle beyond an int under
// an enormous bound of the calibration file).
SafeServoAngle clamp_servo_angle(int joint, double angle, const SafeRange& range,
                                 ServoRounding rounding = ServoRounding::AfterClamp);
// The same against the joint's safe range (Calibration::safe_range()).
SafeServoAngle clamp_to_safe_range(const Calibration& cal, int joint, double angle,
                                   ServoRounding rounding = ServoRounding::AfterClamp);
SafeServoAngle clamp_to_safe_range(int joint, double angle,
                                   ServoRounding rounding = ServoRounding::AfterClamp);
// Servo angles (joint, angle) -> joint angles in the input's order; throws std::out_of_range
// naming a joint without a zero angle or a sign.
JointTable<double> servo_to_joint_angles(const Calibration& cal, const JointTable<Number>& servo_angles);
JointTable<double> servo_to_joint_angles(const JointTable<Number>& servo_angles);
// The same for a sequence whose element i is the servo angle of joint i.
JointTable<double> servo_to_joint_angles(const Calibration& cal, const std::vector<Number>& servo_angles);
JointTable<double> servo_to_joint_angles(const std::vector<Number>& servo_angles);

}  // namespace manipulator_sdk::kinematics
