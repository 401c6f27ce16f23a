/*
 * Converts between the arm's four joint angles and an end pose (x, y, z and phi, the summed
 * direction of the last three links), and between joint angles and the whole angles sent to
 * servos, all from a Calibration. Each public function has a twin without a Calibration that uses
 * loaded(). The pose functions read the prepared link lengths. joint_angles_to_servo reads the
 * prepared per-joint zero, sign and bounds, and sends any unusual joint to checked_servo_angle;
 * servo_to_joint_angles looks joints up in the calibration's tables by key. Errors are thrown from
 * cold helpers, while a cut angle is only reported through send_message.
 */
#include "manipulator_sdk/kinematics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "joint_table.h"
#include "loaded_calibration.h"
#include "send_message.h"

namespace manipulator_sdk::kinematics {
namespace {

double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

// Shared by zero_of and checked_servo_angle, so a missing zero angle reads the same from either
// path.
std::out_of_range no_zero_angle(int joint) {
    return std::out_of_range("нет нулевого угла для сустава " + std::to_string(joint));
}

// Zero angle of `joint`, looked up by key in the calibration's zero table; std::out_of_range when
// the table has no such joint.
double zero_of(const Calibration& cal, int joint) {
    if (const auto* zero = find_joint(cal.zero_deg(), joint)) return zero->as_double();
    throw no_zero_angle(joint);
}

// Sign of `joint`, the divisor servo_to_joint_angles uses to undo zero + sign * theta;
// std::out_of_range when absent.
int sign_of(const Calibration& cal, int joint) {
    if (const auto* sign = find_joint(cal.signs(), joint)) return *sign;
    throw std::out_of_range("нет знака для сустава " + std::to_string(joint));
}

// The errors are built out of line, so that the conversions around them stay small enough to
// inline.
[[noreturn]] [[gnu::cold, gnu::noinline]] void throw_not_finite(int joint, double angle) {
    throw std::invalid_argument("сустав " + std::to_string(joint) + ": угол " + format_real(angle) +
                                " не является конечным числом, команда не отправлена");
}

[[noreturn]] [[gnu::cold, gnu::noinline]] void throw_not_whole(int joint, double clamped) {
    throw std::domain_error("сустав " + std::to_string(joint) + ": угол " + format_real(clamped) +
                            " не приводится к целому");
}

[[noreturn]] [[gnu::cold, gnu::noinline]] void throw_not_finite_pose(double x, double y, double z,
                                                                     Number phi) {
    throw std::invalid_argument("Точка (" + format_real(x) + ", " + format_real(y) + ", " + format_real(z) +
                                ") при phi=" + phi.repr() +
                                "°: координаты и phi должны быть конечными числами");
}

[[noreturn]] [[gnu::cold, gnu::noinline]] void throw_unreachable(double x, double y, double z, Number phi,
                                                                 double d, double reach_min,
                                                                 double reach_max) {
    throw Unreachable("Точка (" + format_fixed(x, 2) + ", " + format_fixed(y, 2) + ", " + format_fixed(z, 2) +
                      ") при phi=" + phi.repr() + "° недостижима: расстояние до кисти " + format_fixed(d, 2) +
                      " вне диапазона [" + format_fixed(reach_min, 2) + ", " + format_fixed(reach_max, 2) +
                      "]");
}

[[gnu::cold, gnu::noinline]] void warn_cut(int joint, double angle, const SafeRange& range, double clamped) {
    send_message("kinematics: сустав " + std::to_string(joint) + " — расчётный угол " +
                 format_fixed(angle, 1) + " вне безопасного диапазона [" + range.first.repr() + ", " +
                 range.second.repr() + "], подрезан до " + format_fixed(clamped, 0));
}

// The whole servo angle (halves to the even neighbour) of an angle already clamped into `joint`'s
// safe range, or std::domain_error when no int holds it.
int whole_servo_angle(int joint, double clamped) {
    // Written as a negated less-than so that NaN, which fails every comparison, also throws. A
    // value just under INT_MAX, as 2147483646.7, rounds to at most INT_MAX and still fits the
    // cast.
    if (!(std::fabs(clamped) < 2147483647.0)) throw_not_whole(joint, clamped);
    return static_cast<int>(round_half_even(clamped));
}

// An angle clamped between two bounds, as SafeServoAngle has it without the range.
struct ClampedAngle {
    double clamped;
    int servo;
    // True only when clamping moved the angle by more than half a degree, so a cut that rounding
    // alone would undo goes unreported.
    bool cut;
};

// The clamp rule of clamp_servo_angle() between bounds given as doubles.
[[gnu::always_inline]] inline ClampedAngle clamp_between(int joint, double angle, double lo, double hi,
                                                         ServoRounding rounding) {
    // Without this check the clamp would quietly turn NaN into the high bound, since std::min and
    // std::max keep their first argument when a comparison with NaN is false.
    if (!std::isfinite(angle)) throw_not_finite(joint, angle);
    // An upside-down range (low above high) yields the low bound for every angle.
    const double clamped = rounding == ServoRounding::AfterClamp
                               ? std::max(lo, std::min(hi, angle))
                               : std::trunc(std::max(lo, std::min(hi, std::nearbyint(angle))));
    // Under AfterClamp the raw angle is clamped and rounded later in whole_servo_angle: 200 in [0,
    // 180] gives 180, cut. Otherwise nearbyint rounds first, then the clamp and trunc follow: 95.6
    // becomes 96, 0.4 away, so not cut.
    return {clamped, whole_servo_angle(joint, clamped), std::fabs(clamped - angle) > 0.5};
}

// joint_angles_to_servo() for one joint, every check in its order.
[[gnu::noinline]] int checked_servo_angle(int joint, double theta, const detail::PreparedJoint& ready) {
    if (!ready.has_zero) throw no_zero_angle(joint);
    const double angle = ready.zero + ready.sign * theta;
    const ClampedAngle safe = clamp_between(joint, angle, ready.low, ready.high, ServoRounding::AfterClamp);
    // The clamped servo angle is still returned after the warning.
    if (safe.cut) warn_cut(joint, angle, ready.range, safe.clamped);
    return safe.servo;
}

}  // namespace

SafeServoAngle clamp_servo_angle(int joint, double angle, const SafeRange& range, ServoRounding rounding) {
    const auto [clamped, servo, cut] =
        clamp_between(joint, angle, range.first.as_double(), range.second.as_double(), rounding);
    return {range, clamped, servo, cut};
}

SafeServoAngle clamp_to_safe_range(const Calibration& cal, int joint, double angle, ServoRounding rounding) {
    return clamp_servo_angle(joint, angle, cal.safe_range(joint), rounding);
}

SafeServoAngle clamp_to_safe_range(int joint, double angle, ServoRounding rounding) {
    return clamp_to_safe_range(loaded(), joint, angle, rounding);
}

// Angles are measured from the vertical and add up along the chain, so alpha1 to alpha3 are the
// absolute directions of links l1 to l3; sin gives each its horizontal share and cos its vertical
// one, above the fixed height l0. With every theta 0, r is 0, z is l0 + l1 + l2 + l3 and phi is 0.
Pose forward_kinematics(const Calibration& cal, double theta0, double theta1, double theta2, double theta3) {
    const detail::PreparedLinks& links = cal.prepared().links;
    const double l0 = links.l0, l1 = links.l1, l2 = links.l2, l3 = links.l3;
    const double alpha1 = radians(theta1);
    const double alpha2 = alpha1 + radians(theta2);
    const double alpha3 = alpha2 + radians(theta3);
    // Horizontal reach along the column's direction; negative when the chain leans back past the axis.
    const double r = l1 * std::sin(alpha1) + l2 * std::sin(alpha2) + l3 * std::sin(alpha3);
    const double z = l0 + l1 * std::cos(alpha1) + l2 * std::cos(alpha2) + l3 * std::cos(alpha3);
    const double t0 = radians(theta0);
    return {r * std::cos(t0), r * std::sin(t0), z, degrees(alpha3)};
}

Pose forward_kinematics(double theta0, double theta1, double theta2, double theta3) {
    return forward_kinematics(loaded(), theta0, theta1, theta2, theta3);
}

// Steps back l3 from the target along phi to the wrist, solves the triangle of l1 and l2 from the
// shoulder at height l0 to that wrist by the law of cosines, and gives theta3 whatever remains of
// phi, so theta1 + theta2 + theta3 equals phi as in forward_kinematics.
JointAngles inverse_kinematics(const Calibration& cal, double x, double y, double z, Number phi,
                               bool elbow_up) {
    const double phi_deg = phi;
    // NaN passes every reach test and ends in NaN joint angles; an infinity is no place either.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(phi_deg))
        throw_not_finite_pose(x, y, z, phi);
    const detail::PreparedLinks& links = cal.prepared().links;
    // A target on the vertical axis leaves the column at 0; x = 0, y = 5 gives 90 degrees.
    const double theta0 = x == 0.0 && y == 0.0 ? 0.0 : degrees(std::atan2(y, x));
    // The column always turns toward the target, so the reach in the arm plane is never negative.
    const double r = std::hypot(x, y);
    const double phi_rad = radians(phi_deg);
    const double r_w = r - links.l3 * std::sin(phi_rad);
    const double z_w = z - links.l0 - links.l3 * std::cos(phi_rad);
    // Shoulder-to-wrist distance; both bounds are inclusive.
    const double d = std::hypot(r_w, z_w);
    if (d > links.reach_max || d < links.reach_min)
        throw_unreachable(x, y, z, phi, d, links.reach_min, links.reach_max);
    // Rounding at the edges of the reach must not leave the arc cosine's domain.
    const double c2 =
        std::max(-1.0, std::min(1.0, (d * d - links.l1_squared - links.l2_squared) / links.l1_l2_twice));
    // elbow_up picks the positive of the two mirror-image elbow angles.
    const double theta2 = elbow_up ? std::acos(c2) : -std::acos(c2);
    // gamma is the shoulder-to-wrist direction from the vertical and psi the angle between that
    // line and link l1, so their difference is l1's direction.
    const double gamma = std::atan2(r_w, z_w);
    const double psi = std::atan2(links.l2 * std::sin(theta2), links.l1 + links.l2 * std::cos(theta2));
    const double theta1 = gamma - psi;
    const double theta3 = phi_rad - (theta1 + theta2);
    // theta0 is already in degrees.
    return {theta0, degrees(theta1), degrees(theta2), degrees(theta3)};
}

JointAngles inverse_kinematics(double x, double y, double z, Number phi, bool elbow_up) {
    return inverse_kinematics(loaded(), x, y, z, phi, elbow_up);
}

ServoAngles joint_angles_to_servo(const Calibration& cal, double theta0, double theta1, double theta2,
                                  double theta3) {
    const double thetas[ARM_JOINTS] = {theta0, theta1, theta2, theta3};
    ServoAngles servo;
    for (int joint = 0; joint < ARM_JOINTS; ++joint) {
        const detail::PreparedJoint& ready = cal.prepared().joints[static_cast<std::size_t>(joint)];
        // Zero 90, sign -1 and theta 30 give 60.
        const double angle = ready.zero + ready.sign * thetas[joint];
        const double clamped = std::max(ready.low, std::min(ready.high, angle));
        // One test for the common case, an angle inside its range; anything else (no zero angle,
        // not finite, beyond an int, cut) takes the checks one by one.
        const bool plain =
            ready.has_zero && std::fabs(clamped) < 2147483647.0 && std::fabs(clamped - angle) <= 0.5;
        // A NaN angle clamps to the high bound but fails the cut test, as NaN compares false, so
        // it reaches checked_servo_angle, which throws.
        servo[static_cast<std::size_t>(joint)] = {joint,
                                                  plain ? static_cast<int>(round_half_even(clamped))
                                                        : checked_servo_angle(joint, thetas[joint], ready)};
    }
    return servo;
}

ServoAngles joint_angles_to_servo(double theta0, double theta1, double theta2, double theta3) {
    return joint_angles_to_servo(loaded(), theta0, theta1, theta2, theta3);
}

// Undoes the servo mapping per joint as (servo - zero) / sign: servo 60, zero 90, sign -1 gives
// 30. The output keeps the input's order.
JointTable<double> servo_to_joint_angles(const Calibration& cal, const JointTable<Number>& servo_angles) {
    JointTable<double> angles;
    angles.reserve(servo_angles.size());
    for (const auto& [joint, servo] : servo_angles) {
        const double zero = zero_of(cal, joint);
        angles.emplace_back(joint, (servo.as_double() - zero) / sign_of(cal, joint));
    }
    return angles;
}

JointTable<double> servo_to_joint_angles(const JointTable<Number>& servo_angles) {
    return servo_to_joint_angles(loaded(), servo_angles);
}

// Keys the values by position, the first being joint 0.
JointTable<double> servo_to_joint_angles(const Calibration& cal, const std::vector<Number>& servo_angles) {
    JointTable<Number> keyed;
    keyed.reserve(servo_angles.size());
    for (std::size_t i = 0; i < servo_angles.size(); ++i)
        keyed.emplace_back(static_cast<int>(i), servo_angles[i]);
    return servo_to_joint_angles(cal, keyed);
}

JointTable<double> servo_to_joint_angles(const std::vector<Number>& servo_angles) {
    return servo_to_joint_angles(loaded(), servo_angles);
}

}  // namespace manipulator_sdk::kinematics
