/*
 * Keeps the simulated arm's joint angles in memory under one mutex: set_joint clamps and stores
 * one angle, home resets all to 90, and get_positions copies them out, while clamp warnings go to
 * the shared incoming queue.
 */
#include "sim_controller.h"

#include <stdexcept>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/number.h"

namespace manipulator_desk {

SimController::SimController(std::shared_ptr<manipulator_sdk::LineQueue> incoming)
    : m_incoming(std::move(incoming)) {}

std::optional<std::string> SimController::set_joint(int joint, double angle) {
    using manipulator_sdk::format_fixed;
    namespace kinematics = manipulator_sdk::kinematics;
    const auto safe =
        kinematics::clamp_to_safe_range(joint, angle, kinematics::ServoRounding::BeforeClampThenCut);
    // The warning is queued before the joint index is checked, so a bad joint can still warn and
    // then throw.
    if (safe.cut) {
        m_incoming->put("WARN сустав " + std::to_string(joint) + ": " + format_fixed(angle, 0) + " вне [" +
                        format_fixed(safe.range.first, 0) + "," + format_fixed(safe.range.second, 0) +
                        "], подрезан до " + std::to_string(safe.servo));
    }
    if (joint < 0 || joint >= manipulator_sdk::NUM_JOINTS)
        throw std::out_of_range("нет сустава " + std::to_string(joint));
    // Locked only for the store, so clamping and queuing never hold the mutex.
    const std::lock_guard lock(m_mutex);
    m_angles[static_cast<std::size_t>(joint)] = safe.servo;
    return std::nullopt;
}

void SimController::home() {
    const std::lock_guard lock(m_mutex);
    m_angles.fill(90);
}

// Answers at once from the kept angles, so the time-out is unused.
std::optional<std::vector<int>> SimController::get_positions(double /*timeout_s*/) {
    const std::lock_guard lock(m_mutex);
    return std::vector<int>(m_angles.begin(), m_angles.end());
}

}  // namespace manipulator_desk
