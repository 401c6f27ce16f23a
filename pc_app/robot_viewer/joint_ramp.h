#pragma once
// The firmware's ramp, replayed on frame time: every STEP_DELAY_S of elapsed time each joint
// moves STEP_DEGREES toward its target and lands on it exactly.

#include <array>

#include "manipulator_sdk/protocol.h"

namespace robot_viewer {

// Servo angle of every joint after construction and after set_targets_home().
inline constexpr double HOME_ANGLE = 90.0;

// Current and target servo angles of the five joints and the frame time not yet spent on ticks.
class JointRamp {
public:
    // Bit j of a MovedJoints value is set when joint j moved.
    using MovedJoints = unsigned;

    // Target of a joint 0..4, clamped into 0.0..180.0; other indices and NaN are ignored.
    void set_target(int joint, double angle);
    // Target HOME_ANGLE for every joint.
    void set_targets_home();
    // Spends dt_s plus the remainder of earlier frames on whole ticks; returns the joints that
    // moved. Time is spent whether or not anything moves, so idle time is never stored up.
    MovedJoints advance(double dt_s);

    // Servo angle that the model shows for joint 0..4.
    double current_angle(int joint) const { return m_current.at(joint); }
    // Target servo angle of joint 0..4.
    double target_angle(int joint) const { return m_target.at(joint); }
    // Frame time not yet spent; below STEP_DELAY_S between frames.
    double accum_s() const { return m_accum_s; }

private:
    std::array<double, manipulator_sdk::NUM_JOINTS> m_current{HOME_ANGLE, HOME_ANGLE, HOME_ANGLE, HOME_ANGLE,
                                                              HOME_ANGLE};
    std::array<double, manipulator_sdk::NUM_JOINTS> m_target = m_current;
    double m_accum_s = 0.0;
};

}  // namespace robot_viewer
