#include "sim_controller.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/number.h"

namespace manipulator_desk {

namespace {

[[noreturn]] void throw_not_whole(int joint, double value) {
    throw std::domain_error("сустав " + std::to_string(joint) + ": угол " +
                            manipulator_sdk::format_real(value) + " не приводится к целому");
}

// A value without a fractional part as an int; NaN and values beyond an int fail.
int whole_value(int joint, double value) {
    if (!(std::fabs(value) <= std::numeric_limits<int>::max())) throw_not_whole(joint, value);
    return static_cast<int>(value);
}

}  // namespace

SimController::SimController(std::shared_ptr<manipulator_sdk::LineQueue> incoming)
    : m_incoming(std::move(incoming)) {}

std::optional<std::string> SimController::set_joint(int joint, double angle) {
    using manipulator_sdk::format_fixed;
    const auto [lo, hi] = manipulator_sdk::kinematics::safe_range(joint);
    // NaN and the infinities have no nearest whole number to clamp.
    if (!std::isfinite(angle)) throw_not_whole(joint, angle);
    // Rounded (halves to even), clamped, then cut toward zero: a fractional limit is cut too.
    const double rounded = std::nearbyint(angle);
    const int kept =
        whole_value(joint, std::trunc(std::max(lo.as_double(), std::min(hi.as_double(), rounded))));
    if (std::fabs(kept - angle) > 0.5) {
        m_incoming->put("WARN сустав " + std::to_string(joint) + ": " + format_fixed(angle, 0) + " вне [" +
                        format_fixed(lo, 0) + "," + format_fixed(hi, 0) + "], подрезан до " +
                        std::to_string(kept));
    }
    if (joint < 0 || joint >= manipulator_sdk::NUM_JOINTS)
        throw std::out_of_range("нет сустава " + std::to_string(joint));
    const std::lock_guard lock(m_mutex);
    m_angles[static_cast<std::size_t>(joint)] = kept;
    return std::nullopt;
}

void SimController::home() {
    const std::lock_guard lock(m_mutex);
    m_angles.fill(90);
}

std::optional<std::vector<int>> SimController::get_positions(double /*timeout_s*/) {
    const std::lock_guard lock(m_mutex);
    return std::vector<int>(m_angles.begin(), m_angles.end());
}

}  // namespace manipulator_desk
