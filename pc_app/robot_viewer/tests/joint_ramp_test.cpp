// The emulator's ramp and targets, without a window.

#include "joint_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace robot_viewer {
namespace {

using manipulator_sdk::STEP_DELAY_S;

// The angles of `joint` after each of `ticks` frames of exactly one tick.
std::vector<double> angles_per_tick(JointRamp& ramp, int joint, int ticks) {
    // Each call advances by exactly STEP_DELAY_S, so each element of the result is the angle after
    // one more tick.
    std::vector<double> angles;
    for (int i = 0; i < ticks; ++i) {
        ramp.advance(STEP_DELAY_S);
        angles.push_back(ramp.current_angle(joint));
    }
    return angles;
}

TEST(JointRampTargets, StartAtHome) {
    JointRamp ramp;
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(ramp.current_angle(j), 90.0);
        EXPECT_EQ(ramp.target_angle(j), 90.0);
    }
    // A fresh ramp has no stored time, so its first advance starts counting from zero.
    EXPECT_EQ(ramp.accum_s(), 0.0);
}

TEST(JointRampTargets, ClampIntoServoRangeAndIgnoreOtherJoints) {
    struct Case {
        int joint;
        double angle;
        double expected_target_of_joint_2;
    };
    // Each case starts from a fresh ramp. Values below 0 or above 180 are clamped, including
    // infinity to 180. NaN and the indices 5 and -1 leave joint 2's target at 90, and the other
    // joints must stay at 90 in every case.
    const Case cases[] = {
        {2, -15.0, 0.0},
        {2, 250.0, 180.0},
        {2, 0.0, 0.0},
        {2, 180.0, 180.0},
        {2, 37.84, 37.84},
        {5, 120.0, 90.0},
        {-1, 120.0, 90.0},
        {2, std::numeric_limits<double>::quiet_NaN(), 90.0},
        {2, std::numeric_limits<double>::infinity(), 180.0},
    };
    for (const Case& c : cases) {
        JointRamp ramp;
        ramp.set_target(c.joint, c.angle);
        EXPECT_EQ(ramp.target_angle(2), c.expected_target_of_joint_2)
            << "joint " << c.joint << " angle " << c.angle;
        for (int j : {0, 1, 3, 4}) EXPECT_EQ(ramp.target_angle(j), 90.0);
    }
}

TEST(JointRampTargets, HomeSetsEveryJointTo90) {
    JointRamp ramp;
    for (int j = 0; j < 5; ++j) ramp.set_target(j, 10.0 * j);
    ramp.set_targets_home();
    for (int j = 0; j < 5; ++j) EXPECT_EQ(ramp.target_angle(j), 90.0);
}

TEST(JointRampTicks, ReachTargetsTwoDegreesPerTickAndLandExactly) {
    struct Case {
        double from, to;
        std::vector<double> expected;
    };
    // Each tick moves 2 degrees toward the target, and the last step is shorter so the joint lands
    // exactly on it. For example, 41 → 37.5 goes 39, then 37.5 rather than 37, then stays there.
    const Case cases[] = {
        {90.0, 100.0, {92, 94, 96, 98, 100, 100}},
        {90.0, 91.0, {91, 91}},
        {90.0, 80.0, {88, 86, 84, 82, 80, 80}},
        {41.0, 37.5, {39, 37.5, 37.5}},
    };
    for (const Case& c : cases) {
        JointRamp ramp;
        ramp.set_target(1, c.from);
        // 100 s is far longer than any swing, so joint 1 lands on c.from before the ramp toward
        // c.to begins.
        ramp.advance(100.0);
        ASSERT_EQ(ramp.current_angle(1), c.from);
        ramp.set_target(1, c.to);
        EXPECT_EQ(angles_per_tick(ramp, 1, static_cast<int>(c.expected.size())), c.expected)
            << c.from << " -> " << c.to;
    }
}

TEST(JointRampTicks, FullSwingTakesNinetyTicks) {
    JointRamp ramp;
    ramp.set_target(0, 0.0);
    ramp.advance(1.0);
    ASSERT_EQ(ramp.current_angle(0), 0.0);
    ramp.set_target(0, 180.0);
    const std::vector<double> angles = angles_per_tick(ramp, 0, 90);
    // 0 → 180 at 2 degrees per tick takes 90 ticks: the 89th tick (index 88) gives 178, and the
    // 90th gives 180.
    EXPECT_EQ(angles[88], 178.0);
    EXPECT_EQ(angles[89], 180.0);
}

TEST(JointRampTicks, AllJointsMoveInTheSameTicks) {
    JointRamp ramp;
    ramp.set_target(0, 100.0);
    ramp.set_target(4, 80.0);
    // advance returns a bit mask of the joints that moved in this call. Here that is joints 0 and
    // 4, and joint 2, already at its target, is not set.
    EXPECT_EQ(ramp.advance(STEP_DELAY_S), (1u << 0) | (1u << 4));
    EXPECT_EQ(ramp.current_angle(0), 92.0);
    EXPECT_EQ(ramp.current_angle(4), 88.0);
    EXPECT_EQ(ramp.current_angle(2), 90.0);
}

TEST(JointRampTicks, LongFrameRunsWholeTicksAndKeepsTheRemainder) {
    JointRamp ramp;
    ramp.set_target(3, 150.0);
    // A tick of 0.012 s fits 8 times into 0.1 s. Joint 3 therefore moves 8 × 2 = 16 degrees (90 →
    // 106), and 0.1 - 8 × 0.012 = 0.004 s stays stored.
    EXPECT_EQ(ramp.advance(0.1), 1u << 3);
    EXPECT_EQ(ramp.current_angle(3), 106.0);  // 8 ticks
    EXPECT_NEAR(ramp.accum_s(), 0.004, 1e-12);
}

TEST(JointRampTicks, ShortFramesAddUpToTicks) {
    JointRamp ramp;
    ramp.set_target(1, 100.0);
    // Two frames of 0.005 s add up to 0.010 s, less than a tick. The third brings the total to
    // 0.015 s, so it runs one tick.
    EXPECT_EQ(ramp.advance(0.005), 0u);
    EXPECT_EQ(ramp.advance(0.005), 0u);
    EXPECT_EQ(ramp.advance(0.005), 1u << 1);
    EXPECT_EQ(ramp.current_angle(1), 92.0);
}

TEST(JointRampTicks, IdleTimeIsNotStoredUp) {
    JointRamp ramp;
    // While every joint is at its target, the stored time stays below one tick instead of growing.
    for (int frame = 0; frame < 625; ++frame) {  // 10 s of 16 ms frames, nothing to move
        EXPECT_EQ(ramp.advance(0.016), 0u);
        ASSERT_LT(ramp.accum_s(), STEP_DELAY_S);
    }
    ramp.set_target(2, 120.0);
    // Less than 12 ms was stored, plus a 16 ms frame, gives under 28 ms, which is room for at most
    // 2 ticks. Joint 2 therefore ends at 92 or 94.
    ramp.advance(0.016);
    // At most two ticks fit into one 16 ms frame plus a remainder below one tick.
    EXPECT_GE(ramp.current_angle(2), 92.0);
    EXPECT_LE(ramp.current_angle(2), 94.0);
}

}  // namespace
}  // namespace robot_viewer
