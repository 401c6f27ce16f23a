#include "manipulator_sdk/kinematics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "calibration.h"
#include "console_line.h"
#include "joint_table.h"

namespace manipulator_sdk::kinematics {
namespace {

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

double zero_of(const Calibration& cal, int joint) {
    if (const auto* zero = find_joint(cal.zero_deg, joint)) return zero->as_double();
    throw std::out_of_range("нет нулевого угла для сустава " + std::to_string(joint));
}

int sign_of(int joint) {
    if (const auto* sign = find_joint(JOINT_SIGN(), joint)) return *sign;
    throw std::out_of_range("нет знака для сустава " + std::to_string(joint));
}

}  // namespace

int whole_servo_angle(int joint, double clamped) {
    if (!(std::fabs(clamped) < 2147483647.0))
        throw std::domain_error("сустав " + std::to_string(joint) + ": угол " + format_real(clamped) +
                                " не приводится к целому");
    return static_cast<int>(round_half_even(clamped));
}

SafeServoAngle clamp_servo_angle(int joint, double angle, const SafeRange& range, ServoRounding rounding) {
    if (!std::isfinite(angle))
        throw std::invalid_argument("сустав " + std::to_string(joint) + ": угол " + format_real(angle) +
                                    " не является конечным числом, команда не отправлена");
    const double lo = range.first.as_double(), hi = range.second.as_double();
    // An upside-down range (low above high) yields the low bound for every angle.
    const double clamped = rounding == ServoRounding::AfterClamp
                               ? std::max(lo, std::min(hi, angle))
                               : std::trunc(std::max(lo, std::min(hi, std::nearbyint(angle))));
    return {range, clamped, whole_servo_angle(joint, clamped), std::fabs(clamped - angle) > 0.5};
}

SafeServoAngle clamp_to_safe_range(int joint, double angle, ServoRounding rounding) {
    return clamp_servo_angle(joint, angle, safe_range(joint), rounding);
}

Pose forward_kinematics(double theta0, double theta1, double theta2, double theta3) {
    const auto& lengths = calibration().lengths;
    const double l0 = lengths[0], l1 = lengths[1], l2 = lengths[2], l3 = lengths[3];
    const double alpha1 = radians(theta1);
    const double alpha2 = alpha1 + radians(theta2);
    const double alpha3 = alpha2 + radians(theta3);
    // Horizontal reach along the column's direction; negative when the chain leans back past the axis.
    const double r = l1 * std::sin(alpha1) + l2 * std::sin(alpha2) + l3 * std::sin(alpha3);
    const double z = l0 + l1 * std::cos(alpha1) + l2 * std::cos(alpha2) + l3 * std::cos(alpha3);
    const double t0 = radians(theta0);
    return {r * std::cos(t0), r * std::sin(t0), z, degrees(alpha3)};
}

JointAngles inverse_kinematics(double x, double y, double z, Number phi, bool elbow_up) {
    // NaN passes every reach test and ends in NaN joint angles; an infinity is no place either.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(phi.as_double()))
        throw std::invalid_argument("Точка (" + format_real(x) + ", " + format_real(y) + ", " + format_real(z) +
                                    ") при phi=" + phi.repr() + "°: координаты и phi должны быть конечными числами");
    const auto& lengths = calibration().lengths;
    const double l0 = lengths[0], l1 = lengths[1], l2 = lengths[2], l3 = lengths[3];
    const double theta0 = x == 0.0 && y == 0.0 ? 0.0 : degrees(std::atan2(y, x));
    // The column always turns toward the target, so the reach in the arm plane is never negative.
    const double r = std::hypot(x, y);
    const double phi_rad = radians(phi);
    const double r_w = r - l3 * std::sin(phi_rad);
    const double z_w = z - l0 - l3 * std::cos(phi_rad);
    const double d = std::hypot(r_w, z_w);
    const double reach_min = std::fabs(l1 - l2), reach_max = l1 + l2;
    if (d > reach_max || d < reach_min)
        throw Unreachable("Точка (" + format_fixed(x, 2) + ", " + format_fixed(y, 2) + ", " + format_fixed(z, 2) +
                          ") при phi=" + phi.repr() + "° недостижима: расстояние до кисти " + format_fixed(d, 2) +
                          " вне диапазона [" + format_fixed(reach_min, 2) + ", " + format_fixed(reach_max, 2) + "]");
    // Rounding at the edges of the reach must not leave the arc cosine's domain.
    const double c2 = std::max(-1.0, std::min(1.0, (d * d - l1 * l1 - l2 * l2) / (2 * l1 * l2)));
    const double theta2 = elbow_up ? std::acos(c2) : -std::acos(c2);
    const double gamma = std::atan2(r_w, z_w);
    const double psi = std::atan2(l2 * std::sin(theta2), l1 + l2 * std::cos(theta2));
    const double theta1 = gamma - psi;
    const double theta3 = phi_rad - (theta1 + theta2);
    return {theta0, degrees(theta1), degrees(theta2), degrees(theta3)};
}

JointTable<int> joint_angles_to_servo(double theta0, double theta1, double theta2, double theta3) {
    const Calibration& cal = calibration();
    const double thetas[4] = {theta0, theta1, theta2, theta3};
    JointTable<int> servo;
    servo.reserve(4);
    for (int joint = 0; joint < 4; ++joint) {
        const double angle = zero_of(cal, joint) + sign_of(joint) * thetas[joint];
        const SafeServoAngle safe = clamp_to_safe_range(joint, angle);
        if (safe.cut)
            print_line("kinematics: сустав " + std::to_string(joint) + " — расчётный угол " + format_fixed(angle, 1) +
                       " вне безопасного диапазона [" + safe.range.first.repr() + ", " + safe.range.second.repr() +
                       "], подрезан до " + format_fixed(safe.clamped, 0));
        servo.emplace_back(joint, safe.servo);
    }
    return servo;
}

JointTable<double> servo_to_joint_angles(const JointTable<Number>& servo_angles) {
    const Calibration& cal = calibration();
    JointTable<double> angles;
    angles.reserve(servo_angles.size());
    for (const auto& [joint, servo] : servo_angles) {
        const double zero = zero_of(cal, joint);
        angles.emplace_back(joint, (servo.as_double() - zero) / sign_of(joint));
    }
    return angles;
}

JointTable<double> servo_to_joint_angles(const std::vector<Number>& servo_angles) {
    JointTable<Number> keyed;
    keyed.reserve(servo_angles.size());
    for (std::size_t i = 0; i < servo_angles.size(); ++i) keyed.emplace_back(static_cast<int>(i), servo_angles[i]);
    return servo_to_joint_angles(keyed);
}

}  // namespace manipulator_sdk::kinematics
