/*
 * Tests the arm's conversions: forward kinematics from four joint angles to a pose (x, y, z and
 * the tip angle phi), inverse kinematics back for either elbow, joint angles to clamped and
 * rounded servo angles, and servo angles back to joint angles. Every test works on the fixture's
 * own Calibration and may change its links, zero angles, safe ranges or signs through setters
 * before calling the free functions. The helpers below compare results within a tolerance, send a
 * pose through the inverse and then the forward conversion, and capture the clamp lines a
 * conversion prints. Seeded random tests check round trips, and check that the inverse refuses a
 * pose exactly when an independently computed wrist distance leaves [|l1 - l2|, l1 + l2].
 */
#include "manipulator_sdk/kinematics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "message_capture.h"

namespace msdk = manipulator_sdk;
namespace kin = manipulator_sdk::kinematics;
using msdk::Number;
using msdk::testing_support::messages_of;

namespace {

// The conversions with a calibration of their own, built in unless a test sets other values: the
// calibration loaded from the file is never touched here.
class Kinematics : public ::testing::Test {
protected:
    // Arguments go in the order base, shoulder to elbow, elbow to wrist, wrist to tip. Only later
    // calls in the same test see the new arm.
    void set_links(double l0, double l1, double l2, double l3) { cal.set_link_lengths({l0, l1, l2, l3}); }

    // Each TEST_F builds a fresh fixture, so a setter called in one test never reaches another.
    // The tests expect the defaults to give links 1.8, 2.6, 1.9 and 1.3, which puts the wrist
    // reach at [0.70, 4.50].
    kin::Calibration cal;
};

// One tolerance covers the lengths and phi, although phi is in degrees.
void expect_pose_near(const kin::Pose& actual, const kin::Pose& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.phi, expected.phi, tolerance);
}

void expect_angles_near(const kin::JointAngles& actual, const kin::JointAngles& expected, double tolerance) {
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(actual[j], expected[j], tolerance) << "theta" << j;
}

// Unpacks the array into the four-argument form that kin takes.
kin::Pose forward(const kin::Calibration& cal, const kin::JointAngles& theta) {
    return kin::forward_kinematics(cal, theta[0], theta[1], theta[2], theta[3]);
}

// The pose that the joint angles found for `pose` lead back to.
kin::Pose round_trip(const kin::Calibration& cal, const kin::Pose& pose, bool elbow_up) {
    // A correct inverse gives back the same pose within tolerance, whichever elbow is chosen.
    return forward(cal, kin::inverse_kinematics(cal, pose.x, pose.y, pose.z, pose.phi, elbow_up));
}

// The distance from the shoulder joint to the wrist point of a pose, worked out here on its own.
double wrist_distance(const kin::Calibration& cal, const kin::Pose& pose) {
    // The wrist lies l3 back from the tip, along a direction phi degrees from vertical. Worked
    // example: straight up with the default links, phi = 0, r_w = 0 and z_w = 7.6 - 1.8 - 1.3 =
    // 4.5, which is l1 + l2.
    const double l0 = cal.link_lengths().l0_base, l3 = cal.link_lengths().l3_wrist_tip;
    const double phi = pose.phi * std::numbers::pi / 180.0;
    // The radial distance is never negative, so a tip behind the column counts as in front of it;
    // the random test below flips phi for that case.
    const double r_w = std::sqrt(pose.x * pose.x + pose.y * pose.y) - l3 * std::sin(phi);
    const double z_w = pose.z - l0 - l3 * std::cos(phi);
    return std::sqrt(r_w * r_w + z_w * z_w);
}

// Joint angles, the servo angles that joint_angles_to_servo() gives for them and the lines it sends.
struct ServoCase {
    // The printed field holds the exact text messages_of captures. It is empty when no joint is
    // cut.
    const char* name;
    kin::JointAngles theta;
    std::array<int, 4> servo;
    std::string printed;
};

void expect_servo_angles(const kin::Calibration& cal, std::span<const ServoCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kin::JointTable<int> servo;
        // The assignment happens inside the lambda so that the result outlives the capture.
        EXPECT_EQ(messages_of([&] {
                      servo = kin::joint_angles_to_servo(cal, c.theta[0], c.theta[1], c.theta[2], c.theta[3]);
                  }),
                  c.printed);
        // The expected table lists joints 0 to 3 in order, so a wrong order fails just as a wrong
        // value does.
        EXPECT_EQ(servo,
                  (kin::JointTable<int>{{0, c.servo[0]}, {1, c.servo[1]}, {2, c.servo[2]}, {3, c.servo[3]}}));
    }
}

// Returns "(reachable)" instead of throwing, so a mismatch shows up as a readable string
// difference. Exceptions other than Unreachable still propagate.
std::string unreachable_text(const kin::Calibration& cal, double x, double y, double z, Number phi) {
    try {
        kin::inverse_kinematics(cal, x, y, z, phi);
    } catch (const kin::Unreachable& e) {
        return e.what();
    }
    return "(reachable)";
}

}  // namespace

// As the cases show, theta0 turns the column from x toward y, and a positive theta1 leans the arm
// toward the column's heading. phi is theta1 + theta2 + theta3 with no reduction: 90 + 90 + 270
// gives 450.
TEST_F(Kinematics, ForwardFollowsTheArmsConventions) {
    // All angles are zero, so the expected pose is exact and the tolerance is 0.
    const double straight_up = 1.8 + 2.6 + 1.9 + 1.3;
    struct Case {
        const char* name;
        kin::JointAngles theta;
        kin::Pose pose;
        double tolerance;
    };
    const Case cases[] = {
        {"bent toward x", {0, 10, 60, 110}, {2.2369, 0, 3.7103, 180}, 1e-4},
        {"straight up", {0, 0, 0, 0}, {0, 0, straight_up, 0}, 0},
        {"column turned from x toward y", {90, 90, 0, 0}, {0, 5.8, 1.8, 90}, 1e-12},
        {"leaning back past the axis", {0, -90, 0, 0}, {-5.8, 0, 1.8, -90}, 1e-12},
        {"phi not reduced", {0, 90, 90, 270}, {3.9, 0, -0.1, 450}, 1e-12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_pose_near(forward(cal, c.theta), c.pose, c.tolerance);
    }
    // With theta0 = 0 the y part has no rounding residue at all, so the comparison is exact.
    EXPECT_EQ(forward(cal, {0, 10, 60, 110}).y, 0.0);
}

TEST_F(Kinematics, InverseGivesBothElbowsOfOnePose) {
    const kin::Pose pose = forward(cal, {0, 10, 60, 110});
    const auto up = kin::inverse_kinematics(cal, pose.x, pose.y, pose.z, pose.phi);
    // Elbow down mirrors the elbow angle to -60. Shoulder and wrist change so that phi stays the
    // same: 59.736 - 60 + 180.264 = 180.
    const auto down = kin::inverse_kinematics(cal, pose.x, pose.y, pose.z, pose.phi, false);
    expect_angles_near(up, {0, 10, 60, 110}, 1e-6);
    expect_angles_near(down, {0, 59.736, -60, 180.264}, 1e-3);
    expect_pose_near(forward(cal, down), pose, 1e-9);
}

TEST_F(Kinematics, ColumnTurnsTowardTheTarget) {
    // Long links make the targets below reachable, so only the column angle is under test.
    set_links(1.8, 100, 100, 1.3);
    EXPECT_EQ(kin::inverse_kinematics(cal, 0, 0, 50, 180.0)[0], 0.0);
    // A negative zero x must not turn the column to 180 when the target lies on the axis.
    EXPECT_EQ(kin::inverse_kinematics(cal, -0.0, 0, 50, 180.0)[0], 0.0);
    // The heading of (-90, 40) is 180 - atan(40/90), about 180 - 23.96 = 156.04.
    EXPECT_NEAR(kin::inverse_kinematics(cal, -90, 40, 120, 180.0)[0], 156.04, 0.01);
    EXPECT_NEAR(kin::inverse_kinematics(cal, 0, -50, 60, 180.0)[0], -90, 1e-12);
}

TEST_F(Kinematics, UnreachablePosesNameTheWristDistance) {
    struct Case {
        kin::Pose pose;
        Number phi;
        const char* text;
    };
    // Worked example for the first case: phi = 180 gives r_w = 130 and z_w = 90 - 1.8 + 1.3 =
    // 89.5, so sqrt(16900 + 8010.25) = 157.83. phi prints as 180.0 for a real and as 180 for an
    // integer Number.
    const Case cases[] = {
        {{130, 0, 90, 180},
         180.0,
         "Точка (130.00, 0.00, 90.00) при phi=180.0° недостижима: расстояние до кисти 157.83 вне диапазона "
         "[0.70, 4.50]"},
        {{130, 0, 90, 180},
         180,
         "Точка (130.00, 0.00, 90.00) при phi=180° недостижима: расстояние до кисти 157.83 вне диапазона "
         "[0.70, 4.50]"},
        {{0, 120, 100, 165},
         165.0,
         "Точка (0.00, 120.00, 100.00) при phi=165.0° недостижима: расстояние до кисти 155.60 вне диапазона "
         "[0.70, 4.50]"},
        {{-90, 40, 120, 180},
         180.0,
         "Точка (-90.00, 40.00, 120.00) при phi=180.0° недостижима: расстояние до кисти 154.86 вне диапазона "
         "[0.70, 4.50]"},
        {{150, 0, 1.8, 90},
         90.0,
         "Точка (150.00, 0.00, 1.80) при phi=90.0° недостижима: расстояние до кисти 148.70 вне диапазона "
         "[0.70, 4.50]"},
    };
    for (const auto& c : cases) EXPECT_EQ(unreachable_text(cal, c.pose.x, c.pose.y, c.pose.z, c.phi), c.text);
    // Unreachable is caught as std::invalid_argument, so it must derive from it.
    EXPECT_THROW(kin::inverse_kinematics(cal, 130, 0, 90, 180.0), std::invalid_argument);

    // With 200 units of reach, the same poses become reachable for both elbows.
    set_links(1.8, 100, 100, 1.3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool elbow_up : {true, false}) expect_pose_near(round_trip(cal, c.pose, elbow_up), c.pose, 1e-6);
    }
}

TEST_F(Kinematics, ReachBoundsAreStrictWithoutTolerance) {
    // Lengths exact in binary, so that the wrist distances below are exact too: reach [2, 4].
    set_links(2, 3, 1, 1);
    struct Case {
        double z;
        bool reachable;
    };
    const Case cases[] = {{7, true}, {7.001, false}, {5, true}, {4.999, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        if (c.reachable) {
            expect_pose_near(round_trip(cal, {0, 0, c.z, 0}, true), {0, 0, c.z, 0}, 1e-9);
        } else {
            EXPECT_THROW(kin::inverse_kinematics(cal, 0, 0, c.z, 0.0), kin::Unreachable);
        }
    }
    // z = 4.5 gives a wrist distance of 1.5, below the low bound of 2.
    EXPECT_EQ(unreachable_text(cal, 0, 0, 4.5, 0),
              "Точка (0.00, 0.00, 4.50) при phi=0° недостижима: расстояние до кисти 1.50 вне диапазона "
              "[2.00, 4.00]");
}

TEST_F(Kinematics, EveryPoseOfTheArmIsReachedAgainForRandomArms) {
    // A fixed seed makes a failing arm and its angles repeatable from the trace.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> angle(-180, 180), base(0.5, 3), link(0.5, 5), tip(0.2, 2);
    for (int arm = 0; arm < 20; ++arm) {
        set_links(base(rng), link(rng), link(rng), tip(rng));
        for (int i = 0; i < 500; ++i) {
            const kin::JointAngles theta = {angle(rng), angle(rng), angle(rng), angle(rng)};
            kin::Pose pose = forward(cal, theta);
            SCOPED_TRACE(::testing::Message() << "arm " << arm << " angles " << theta[0] << ", " << theta[1]
                                              << ", " << theta[2] << ", " << theta[3]);
            // The inverse always turns the column toward the tip; a chain leaning back past the axis
            // is the same arm seen from the other side, where link 3 tilts the other way.
            const double t0 = theta[0] * std::numbers::pi / 180.0;
            // A negative projection of the tip onto the column's heading means the tip lies behind
            // the axis.
            if (pose.x * std::cos(t0) + pose.y * std::sin(t0) < 0) pose.phi = -pose.phi;
            for (bool elbow_up : {true, false}) expect_pose_near(round_trip(cal, pose, elbow_up), pose, 1e-6);
        }
    }
}

// The poses are drawn from a box around the base that holds both reachable and unreachable points.
// The expected outcome comes from wrist_distance, not from the code under test.
TEST_F(Kinematics, OutOfReachExactlyWhenTheWristDistanceLeavesTheRange) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> base(0.5, 3), link(0.5, 5), tip(0.2, 2), phi(-400, 400);
    int reached = 0, refused = 0;
    for (int arm = 0; arm < 20; ++arm) {
        set_links(base(rng), link(rng), link(rng), tip(rng));
        const kin::LinkLengths& links = cal.link_lengths();
        const double l1 = links.l1_shoulder_elbow, l2 = links.l2_elbow_wrist;
        const double span = l1 + l2 + links.l3_wrist_tip;
        std::uniform_real_distribution<double> coordinate(-span, span),
            height(links.l0_base - span, links.l0_base + span);
        for (int i = 0; i < 500; ++i) {
            const kin::Pose pose = {coordinate(rng), coordinate(rng), height(rng), phi(rng)};
            const double d = wrist_distance(cal, pose);
            const double low = std::fabs(l1 - l2), high = l1 + l2;
            // Within 1e-9 of a bound, the two computations may round to opposite sides, so these
            // poses are skipped.
            if (std::fabs(d - low) < 1e-9 || std::fabs(d - high) < 1e-9) continue;  // rounding decides there
            SCOPED_TRACE(::testing::Message() << "arm " << arm << " pose " << pose.x << ", " << pose.y << ", "
                                              << pose.z << ", " << pose.phi);
            if (d < low || d > high) {
                ++refused;
                EXPECT_THROW(kin::inverse_kinematics(cal, pose.x, pose.y, pose.z, pose.phi),
                             kin::Unreachable);
            } else {
                ++reached;
                for (bool elbow_up : {true, false})
                    expect_pose_near(round_trip(cal, pose, elbow_up), pose, 1e-6);
            }
        }
    }
    // Both counts must be large, or the sampling would leave one branch barely tested.
    EXPECT_GT(reached, 1000);
    EXPECT_GT(refused, 1000);
}

// With zero angle 90, the servo angle is 90 + theta. Joint 0 is held in [0, 180] and joints 1 and
// 2 in [80, 100]. 100.5 rounds to the even 100 inside the range, so nothing is reported. 100.6 is
// cut and reported to one decimal.
TEST_F(Kinematics, JointAnglesToServoClampsRoundsAndReports) {
    const ServoCase cases[] = {
        {"home", {0, 0, 0, 0}, {90, 90, 90, 90}, ""},
        {"shoulder past its range",
         {0, 30, 0, 0},
         {90, 100, 90, 90},
         "kinematics: сустав 1 — расчётный угол 120.0 вне безопасного диапазона [80, 100], подрезан до "
         "100\n"},
        {"cut of exactly half a degree", {0, 10.5, 0, 0}, {90, 100, 90, 90}, ""},
        {"cut over half a degree",
         {0, 10.6, 0, 0},
         {90, 100, 90, 90},
         "kinematics: сустав 1 — расчётный угол 100.6 вне безопасного диапазона [80, 100], подрезан до "
         "100\n"},
        {"halves to the even neighbour", {0.5, 1.5, -0.5, 0}, {90, 92, 90, 90}, ""},
        {"column behind the axis",
         {156.04, 0, 0, 0},
         {180, 90, 90, 90},
         "kinematics: сустав 0 — расчётный угол 246.0 вне безопасного диапазона [0, 180], подрезан до 180\n"},
        {"column past -90",
         {-100, 0, 0, 0},
         {0, 90, 90, 90},
         "kinematics: сустав 0 — расчётный угол -10.0 вне безопасного диапазона [0, 180], подрезан до 0\n"},
        {"joints reported in order",
         {0, -30, 30, 0},
         {90, 80, 100, 90},
         "kinematics: сустав 1 — расчётный угол 60.0 вне безопасного диапазона [80, 100], подрезан до 80\n"
         "kinematics: сустав 2 — расчётный угол 120.0 вне безопасного диапазона [80, 100], подрезан до "
         "100\n"},
    };
    expect_servo_angles(cal, cases);
}

TEST_F(Kinematics, JointAnglesToServoUsesTheCalibrationsTables) {
    // Reals, as the calibration file gives them.
    cal.set_zero_deg({{0, 90.0}, {1, 87.5}, {2, 90.0}, {3, 90.0}});
    // The range [100.0, 80.0] is reversed: an angle below it, 70, is cut to its first bound, 100.
    // Joint 3 has no entry and falls back to the integer range 0 to 180.
    cal.set_safe_ranges({{0, {0.0, 180.0}}, {1, {80.0, 100.0}}, {2, {100.0, 80.0}}});
    const ServoCase cases[] = {
        {"zero angle from the file, half to even", {0, 0, 10, 0}, {90, 88, 100, 90}, ""},
        {"bounds read as reals",
         {0, 32.5, 10, 0},
         {90, 100, 100, 90},
         "kinematics: сустав 1 — расчётный угол 120.0 вне безопасного диапазона [80.0, 100.0], подрезан до "
         "100\n"},
        {"upside-down range gives its low bound",
         {0, 0, -20, 0},
         {90, 88, 100, 90},
         "kinematics: сустав 2 — расчётный угол 70.0 вне безопасного диапазона [100.0, 80.0], подрезан до "
         "100\n"},
        {"unlisted joint held in 0 to 180",
         {0, 0, 10, 100},
         {90, 88, 100, 180},
         "kinematics: сустав 3 — расчётный угол 190.0 вне безопасного диапазона [0, 180], подрезан до 180\n"},
    };
    expect_servo_angles(cal, cases);
    EXPECT_EQ(cal.safe_range(3), kin::SafeRange(0, 180));
    // The fallback bounds are integers, which is why they print as 0 and 180 rather than 0.0 and
    // 180.0.
    EXPECT_TRUE(cal.safe_range(3).first.is_integer());
}

TEST_F(Kinematics, ConversionsNameAJointWithoutAZeroAngle) {
    // Only joint 0 has a zero angle, so the conversion fails at joint 1. The exception passes out
    // through messages_of.
    cal.set_zero_deg({{0, 90.0}});
    try {
        messages_of([&] { kin::joint_angles_to_servo(cal, 0, 0, 0, 0); });
        FAIL() << "converted joint 1 without a zero angle";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "нет нулевого угла для сустава 1");
    }
    // A table that names only joint 0 converts: 100 - 90 = 10.
    EXPECT_EQ(kin::servo_to_joint_angles(cal, kin::JointTable<Number>{{0, 100}}),
              (kin::JointTable<double>{{0, 10.0}}));
    // A vector stands for joints 0 to n - 1, so its second entry needs joint 1's zero.
    EXPECT_THROW(kin::servo_to_joint_angles(cal, std::vector<Number>{90, 90}), std::out_of_range);
}

TEST_F(Kinematics, AnAngleBeyondAnIntUnderAnOpenRangeIsAnErrorNotAServoAngle) {
    const double inf = std::numeric_limits<double>::infinity();
    cal.set_safe_ranges({{0, {-inf, inf}}});
    // -1000 + 90 = -910 lies within an open range. 1e300 fits in no int, so it throws domain_error
    // instead of producing a servo angle.
    EXPECT_EQ(kin::joint_angles_to_servo(cal, -1000, 0, 0, 0)[0].second, -910);
    EXPECT_THROW(kin::joint_angles_to_servo(cal, 1e300, 0, 0, 0), std::domain_error);
}

// A NaN passes every comparison of a clamp or a reach test and would reach the arm as one of the
// range's bounds; an infinity is no angle or place either. Both are refused, whatever the range.
TEST_F(Kinematics, NaNAndInfiniteAnglesAndPosesAreRefused) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        for (auto rounding : {kin::ServoRounding::AfterClamp, kin::ServoRounding::BeforeClampThenCut}) {
            // Joints 4 and 9 lie beyond the four arm joints, yet they still get the non-finite
            // message for every rounding order.
            for (int joint : {1, 4, 9}) {
                try {
                    kin::clamp_to_safe_range(cal, joint, bad, rounding);
                    ADD_FAILURE() << "clamped joint " << joint;
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()),
                              "сустав " + std::to_string(joint) + ": угол " + msdk::format_real(bad) +
                                  " не является конечным числом, команда не отправлена");
                }
            }
        }
        EXPECT_EQ(messages_of([&] {
                      // The conversion throws before any clamp line is printed.
                      EXPECT_THROW(kin::joint_angles_to_servo(cal, 0, bad, 0, 0), std::invalid_argument);
                  }),
                  "");  // no clamp line for what was never clamped

        // The pose of the first forward case, reachable with the default links. Each of its four
        // values is replaced in turn by the bad one.
        const double reachable[4] = {2.2369, 0, 3.7103, 180};
        for (int i = 0; i < 4; ++i) {
            double pose[4] = {reachable[0], reachable[1], reachable[2], reachable[3]};
            pose[i] = bad;
            try {
                kin::inverse_kinematics(cal, pose[0], pose[1], pose[2], pose[3]);
                ADD_FAILURE() << "solved with value " << i << " not finite";
            } catch (const kin::Unreachable&) {
                ADD_FAILURE() << "value " << i << " not finite taken as out of reach";
            } catch (const std::invalid_argument& e) {
                EXPECT_TRUE(std::string(e.what()).ends_with("координаты и phi должны быть конечными числами"))
                    << e.what();
            }
        }
    }
}

TEST_F(Kinematics, AnInfiniteZeroAngleIsRefusedWhereItMakesAnAngle) {
    // The servo angle for joint 1 would be infinite, so the conversion must refuse it.
    cal.set_zero_deg({{0, 90.0}, {1, -std::numeric_limits<double>::infinity()}, {2, 90.0}, {3, 90.0}});
    EXPECT_THROW(kin::joint_angles_to_servo(cal, 0, 0, 0, 0), std::invalid_argument);
}

TEST_F(Kinematics, BothRoundingOrdersKeepTheirResults) {
    cal.set_safe_ranges({{1, {80.7, 100.5}}});
    struct Case {
        double angle;
        int after_clamp, before_clamp;
    };
    // Clamp then round: 80.7 -> 81, 100.5 -> 100 (halves to even). Round, clamp, cut: 80.7 -> 80.
    const Case cases[] = {{70, 81, 80},   {80.6, 81, 81},    {90.5, 90, 90},
                          {91.5, 92, 92}, {100.6, 100, 100}, {300, 100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        // Example, angle 70: clamping first gives 80.7, which rounds to 81. Rounding first gives
        // 70, which is clamped to 80.7 and then cut to 80.
        EXPECT_EQ(kin::clamp_to_safe_range(cal, 1, c.angle).servo, c.after_clamp);
        EXPECT_EQ(kin::clamp_to_safe_range(cal, 1, c.angle, kin::ServoRounding::BeforeClampThenCut).servo,
                  c.before_clamp);
    }
}

TEST_F(Kinematics, ServoToJointAnglesKeepsTheInputOrder) {
    EXPECT_EQ(kin::servo_to_joint_angles(cal, kin::JointTable<Number>{{0, 90}, {1, 90}, {2, 90}, {3, 90}}),
              (kin::JointTable<double>{{0, 0.0}, {1, 0.0}, {2, 0.0}, {3, 0.0}}));
    EXPECT_EQ(kin::servo_to_joint_angles(cal, std::vector<Number>{90, 100, 80, 90}),
              (kin::JointTable<double>{{0, 0.0}, {1, 10.0}, {2, -10.0}, {3, 0.0}}));
    // The result keeps the input's joint order (3, then 1), and 100.5 - 90 stays unrounded at
    // 10.5.
    EXPECT_EQ(kin::servo_to_joint_angles(cal, kin::JointTable<Number>{{3, 100.5}, {1, 80}}),
              (kin::JointTable<double>{{3, 10.5}, {1, -10.0}}));
    try {
        // The fifth entry stands for joint 4, which has no zero angle. The message names it.
        kin::servo_to_joint_angles(cal, std::vector<Number>{90, 90, 90, 90, 90});
        FAIL() << "converted joint 4";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("сустава 4"), std::string::npos) << e.what();
    }
    // Converting servo angles must leave the default signs at +1 for every joint.
    EXPECT_EQ(cal.signs(), (kin::JointTable<int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

TEST_F(Kinematics, SignsTurnJointAnglesTheOtherWay) {
    // The servo angle is zero + sign * theta, so joint 1 at 5 gives 90 - 5 = 85. The reverse
    // conversion divides the sign back out.
    cal.set_signs({1, -1, 1, -1});
    EXPECT_EQ(cal.signs(), (kin::JointTable<int>{{0, 1}, {1, -1}, {2, 1}, {3, -1}}));
    EXPECT_EQ(kin::JointTable<int>(kin::joint_angles_to_servo(cal, 5, 5, -5, -5)),
              (kin::JointTable<int>{{0, 95}, {1, 85}, {2, 85}, {3, 95}}));
    EXPECT_EQ(kin::servo_to_joint_angles(cal, std::vector<Number>{95, 85, 85, 95}),
              (kin::JointTable<double>{{0, 5.0}, {1, 5.0}, {2, -5.0}, {3, -5.0}}));
    // The clamp applies to the servo angle, after the sign: joint 1 at +20 is cut at its low bound.
    EXPECT_EQ(
        messages_of([&] { kin::joint_angles_to_servo(cal, 0, 20, 0, 0); }),
        "kinematics: сустав 1 — расчётный угол 70.0 вне безопасного диапазона [80, 100], подрезан до 80\n");
}
