/*
 * Keeps each joint's current and target angle and moves the current one toward its target in fixed
 * ticks, paid for from accumulated frame time.
 */
#include "joint_ramp.h"

#include <algorithm>
#include <cmath>

namespace robot_viewer {

void JointRamp::set_target(int joint, double angle) {
    // A NaN would pass the clamp and then drive the joint down forever; it is no angle at all.
    if (joint < 0 || joint >= manipulator_sdk::NUM_JOINTS || std::isnan(angle)) return;
    m_target[joint] = std::clamp(angle, 0.0, 180.0);
}

void JointRamp::set_targets_home() {
    for (int j = 0; j < manipulator_sdk::NUM_JOINTS; ++j) set_target(j, HOME_ANGLE);
}

JointRamp::MovedJoints JointRamp::advance(double dt_s) {
    MovedJoints moved = 0;
    m_accum_s += dt_s;
    // Only whole ticks run: a dt_s worth 2.5 ticks runs two and leaves half a tick in m_accum_s
    // for the next call.
    while (m_accum_s >= manipulator_sdk::STEP_DELAY_S) {
        m_accum_s -= manipulator_sdk::STEP_DELAY_S;
        for (int j = 0; j < manipulator_sdk::NUM_JOINTS; ++j) {
            double& current = m_current[j];
            const double target = m_target[j];
            if (current == target) continue;
            // min and max stop exactly on the target, so the equality test above skips that joint
            // on later ticks.
            current = current < target ? std::min(current + manipulator_sdk::STEP_DEGREES, target)
                                       : std::max(current - manipulator_sdk::STEP_DEGREES, target);
            moved |= 1u << j;
        }
    }
    return moved;
}

}  // namespace robot_viewer
