#include "manipulator_sdk/program_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "calibration_fixture.h"
#include "fake_clock.h"
#include "fake_controller.h"
#include "manipulator_sdk/script_api.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::FakeClock;
using msdk::testing_support::FakeController;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using namespace std::chrono_literals;

namespace {

// Built-in tables (joints 1 to 3 limited to 80..100), a fake controller, a player with a
// recording angle callback, both on a fake clock: every schedule below is exact.
class PlayerTest : public msdk::testing_support::CalibrationTest {
protected:
    FakeClock clock;
    FakeController controller{clock};
    msdk::Event stop;
    std::vector<std::pair<int, double>> reported_angles;
    msdk::ProgramPlayer player{
        controller, stop,
        [this](int joint, msdk::Number angle) { reported_angles.emplace_back(joint, angle); },
        clock.player_clock()};
};

}  // namespace

TEST(TravelEstimate, LargestMoveAtTheRampSpeed) {
    msdk::AngleMap home = msdk::home_angles();
    EXPECT_NEAR(msdk::travel_seconds(home, {{0, 0}}), 0.594, 1e-9);
    EXPECT_NEAR(msdk::travel_seconds(home, {{0, 0}, {1, 180}, {2, 90}}), 0.594, 1e-9);
    EXPECT_NEAR(msdk::travel_seconds({{0, 0}}, {{0, 180}}), 1.188, 1e-9);
    EXPECT_NEAR(msdk::travel_seconds({}, {{3, 0}}), 0.594, 1e-9);   // a joint the start lacks counts as 90
    EXPECT_EQ(msdk::travel_seconds(home, {{7, 0}, {-1, 0}}), 0.0);  // only joints 0 to 4 count
    EXPECT_EQ(msdk::travel_seconds(home, {}), 0.0);
}

TEST_F(PlayerTest, EmptyProgramOnlySettlesInFiveMillisecondSlices) {
    player.run({});
    EXPECT_EQ(controller.commands_sent(), 0u);
    EXPECT_EQ(clock.elapsed(), 350ms);
    EXPECT_THAT(clock.sleeps(), SizeIs(70));
    EXPECT_THAT(clock.sleeps(), Each(5ms));
}

TEST_F(PlayerTest, StopSetBeforeRunSendsNothing) {
    stop.set();
    player.run({msdk::Wait{10}, msdk::MoveJoint{{{0, 10}}}, msdk::Gripper{60}});
    EXPECT_EQ(clock.elapsed(), 0ms);
    EXPECT_TRUE(controller.calls().empty());
    EXPECT_TRUE(reported_angles.empty());
    EXPECT_EQ(player.current_servo(), msdk::home_angles());
}

TEST_F(PlayerTest, KeptAnglesAndCallbackGetTheRequestedAngleWhileTheTargetIsClamped) {
    // The fake reports what it is sent unclamped (120), so only a target clamped to 100 would
    // not arrive; report 100 instead and the step must arrive at its first request.
    controller.reported = std::vector<int>{90, 100, 90, 90, 90};
    player.run({msdk::MoveJoint{{{1, 120}}}});
    EXPECT_THAT(controller.calls(), ElementsAre("set_joint 1 120", "get_positions 0.4"));
    EXPECT_THAT(reported_angles, ElementsAre(std::pair{1, 120.0}));
    EXPECT_EQ(player.current_servo()[1].second, msdk::Number(120));
    EXPECT_EQ(clock.elapsed(), 400ms + 350ms);  // settle and final settle; the deadline would be 1.896 s
}

TEST_F(PlayerTest, ArrivalToleranceIsTwoDegrees) {
    struct Case {
        int reported;
        bool arrives;
    };
    for (auto [reported, arrives] : {Case{88, true}, Case{92, true}, Case{87, false}, Case{93, false}}) {
        SCOPED_TRACE(reported);
        FakeClock time;
        FakeController board(time);
        board.reported = std::vector<int>{reported, 90, 90, 90, 90};
        msdk::ProgramPlayer p(board, stop, {}, time.player_clock());
        // Target 90 from 90: no travel, so the deadline is 1.5 s.
        p.run({msdk::MoveJoint{{{0, 90}}}});
        const auto requests = board.calls().size() - 1;
        if (arrives) {
            // Arrived at the first request; the settle and the final settle follow.
            EXPECT_EQ(requests, 1u);
            EXPECT_EQ(time.elapsed(), 400ms + 350ms);
        } else {
            // A request every 50 ms until the deadline, then the settle and the final settle.
            EXPECT_EQ(requests, 30u);
            EXPECT_EQ(time.elapsed(), 1500ms + 400ms + 350ms);
        }
    }
}

TEST_F(PlayerTest, SilentControllerWaitsTheDeadlineThenAsLongAgain) {
    controller.silent = true;
    player.run({msdk::MoveJoint{{}}});
    // Four 0.4 s requests pass the 1.5 s deadline, then 1.5 s more, the 0.4 s settle and the
    // 0.35 s final settle.
    EXPECT_EQ(controller.calls().size(), 4u);
    EXPECT_EQ(clock.elapsed(), 1600ms + 1500ms + 400ms + 350ms);
}

TEST_F(PlayerTest, ControllerThatGivesUpAtOnceIsAskedAsOftenAsASilentOne) {
    controller.gone = true;
    msdk::Event ended;
    std::thread run([&] {
        player.run({msdk::MoveJoint{{}}});
        ended.set();
    });
    // On the fake clock the run ends at once, unless it asks without pause for ever.
    if (!ended.wait(10.0)) stop.set();
    run.join();
    EXPECT_EQ(controller.calls().size(), 4u);
    EXPECT_EQ(clock.elapsed(), 1600ms + 1500ms + 400ms + 350ms);
}

TEST_F(PlayerTest, WaitsOfNoTimeAndWaitsForever) {
    struct Case {
        double seconds;
        FakeClock::Duration lasts;  // the final settle included
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0123, 15ms + 350ms},  // whole slices
        {0, 350ms},
        {-1, 350ms},
        {std::numeric_limits<double>::quiet_NaN(), 350ms},
        // Beyond a century: until the stop, never a time past the clock's range.
        {1e300, 1000s},
        {inf, 1000s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        FakeClock time;
        FakeController board(time);
        msdk::Event stopped;
        time.at(1000s, [&] { stopped.set(); });
        msdk::ProgramPlayer(board, stopped, {}, time.player_clock()).run({msdk::Wait{c.seconds}});
        EXPECT_EQ(time.elapsed(), c.lasts);
    }
}

TEST_F(PlayerTest, StopEndsTheRunAtTheNextLookAtTheEvent) {
    struct Case {
        const char* during;
        msdk::Program program;
        bool silent;
        FakeClock::Duration stop_at, ends_at;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // The event is looked at between two 5 ms slices of a sleep.
        {"a wait", {msdk::Wait{10}, msdk::Gripper{60}}, false, 100ms, 100ms, {}},
        {"a blended step",
         {msdk::MoveJoint{{{0, 0}}, true}, msdk::Gripper{60}},
         false,
         100ms,
         100ms,
         {"set_joint 0 0"}},
        {"the settle",
         {msdk::Gripper{60}, msdk::Gripper{10}},
         false,
         200ms,
         200ms,
         {"set_joint 4 60", "get_positions 0.4"}},
        // A position request runs to its end.
        {"a position request",
         {msdk::MoveJoint{{{0, 0}}}, msdk::Gripper{60}},
         true,
         300ms,
         400ms,
         {"set_joint 0 0", "get_positions 0.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        FakeClock time;
        FakeController board(time);
        board.silent = c.silent;
        msdk::Event stopped;
        time.at(c.stop_at, [&] { stopped.set(); });
        msdk::ProgramPlayer(board, stopped, {}, time.player_clock()).run(c.program);
        EXPECT_EQ(time.elapsed(), c.ends_at);
        EXPECT_EQ(board.calls(), c.calls);
    }
}

TEST_F(PlayerTest, SyncFromHardwareMergesAShortReply) {
    controller.reported = std::vector<int>{10, 20};
    player.set_current_servo({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    EXPECT_EQ(player.sync_from_hardware(), (msdk::AngleMap{{0, 10}, {1, 20}, {2, 3}, {3, 4}, {4, 5}}));
    EXPECT_THAT(controller.calls(), ElementsAre("get_positions 1"));

    controller.silent = true;
    controller.reported.reset();
    auto before = player.current_servo();
    EXPECT_EQ(player.sync_from_hardware(), before);  // no reply keeps the kept angles
}

TEST_F(PlayerTest, UnreachablePoseFailsBeforeItsStepSendsAnything) {
    EXPECT_THROW(player.run({msdk::Gripper{60}, msdk::MovePTP{130, 0, 90}, msdk::Gripper{10}}),
                 msdk::kinematics::Unreachable);
    EXPECT_EQ(controller.commands_sent(), 1u);
    EXPECT_EQ(player.current_servo()[4].second, msdk::Number(60));
}

TEST_F(PlayerTest, TargetThatNoServoAngleHoldsEndsTheRun) {
    // An open range lets through an angle that no servo angle holds.
    load(R"({"joint_safe_range_deg": {"0": [-Infinity, Infinity]}})");
    EXPECT_THROW(player.run({msdk::MoveJoint{{{0, 90}}}, msdk::MoveJoint{{{0, 1e300}}}, msdk::Gripper{10}}),
                 std::domain_error);
    EXPECT_THAT(controller.calls(), ElementsAre("set_joint 0 90", "get_positions 0.4"));
}

TEST_F(PlayerTest, StepWithANaNOrInfiniteValueEndsTheRunBeforeItMovesAnyJoint) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    load_links(1.8, 2.6, 1.9, 1.3);
    struct Case {
        const char* name;
        msdk::Step step;
    };
    const Case cases[] = {
        {"joint angle NaN after a good one", msdk::MoveJoint{{{0, 95}, {1, nan}}}},
        {"blended joint angle NaN", msdk::MoveJoint{{{2, 95}, {3, nan}}, true}},
        {"joint angle infinite", msdk::MoveJoint{{{0, 95}, {1, -inf}}}},
        {"gripper NaN", msdk::Gripper{nan}},
        {"gripper infinite", msdk::Gripper{inf}},
        {"point x NaN", msdk::MovePTP{nan, 0, 5}},
        {"point phi NaN", msdk::MovePTP{2.2369, 0, 3.7103, nan}},
        {"point z infinite", msdk::MovePTP{2.2369, 0, inf}},
        {"line x NaN", msdk::MoveLine{nan, 0, 5}},
        {"line phi NaN", msdk::MoveLine{0, 0, 6.6, nan}},
        {"line spacing NaN", msdk::MoveLine{0, 0, 6.6, 0, nan}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent_before = controller.commands_sent();
        EXPECT_THROW(player.run({msdk::Gripper{60}, c.step, msdk::Gripper{10}}), std::invalid_argument);
        EXPECT_EQ(controller.commands_sent(), sent_before + 1);  // the first gripper step only
        EXPECT_EQ(controller.calls().back(), "get_positions 0.4");
    }
}

TEST_F(PlayerTest, PointToPointSendsJointsZeroToThreeInOrder) {
    load_links(1.8, 2.6, 1.9, 1.3);
    // Built-in ranges clamp joints 1..3; the straight-up pose needs none of that.
    player.run({msdk::MovePTP{0, 0, 7.6, 0}});
    EXPECT_THAT(controller.calls(), ElementsAre("set_joint 0 90", "set_joint 1 90", "set_joint 2 90",
                                                "set_joint 3 90", "get_positions 0.4"));
}

TEST_F(PlayerTest, StraightLines) {
    // Zero spacing fails before anything is sent.
    EXPECT_THROW(player.run({msdk::MoveLine{1, 0, 7, 180.0, 0}}), msdk::DivisionByZero);
    EXPECT_EQ(controller.commands_sent(), 0u);

    // A line to where the arm already is, or with a negative spacing: only the end point.
    player.run({msdk::MoveLine{0, 0, 7.6, 0}});
    EXPECT_EQ(controller.commands_sent(), 4u);
    player.run({msdk::MoveLine{0, 0, 7.6, 0, -1.0}});
    EXPECT_EQ(controller.commands_sent(), 8u);

    // Nothing reachable: nothing sent, no error, the run goes on.
    player.run({msdk::MoveLine{500, 0, 0}, msdk::Gripper{60}});
    EXPECT_EQ(controller.commands_sent(), 9u);
}

TEST_F(PlayerTest, LineOfLengthOneHasTwoPointsTheFirstBlended) {
    load("{\"joint_safe_range_deg\": {\"0\": [0, 180], \"1\": [0, 180], \"2\": [0, 180], \"3\": [0, 180]}}");
    // From straight up, move the tip down by 1.0 along z with the default 0.4 spacing.
    player.run({msdk::MoveLine{0, 0, 6.6, 0}});
    auto calls = controller.calls();
    // Two points of four joints each; only the last point checks arrival.
    EXPECT_EQ(controller.commands_sent(), 8u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_positions 0.4"), 1);
    EXPECT_EQ(calls.back(), "get_positions 0.4");
}

TEST_F(PlayerTest, ScriptObjectWhileStopped) {
    msdk::ScriptAPI arm(player);
    stop.set();
    player.set_current_servo({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    arm.set_joint(0, 10);
    arm.move_to(0, 0, 7.6);
    arm.move_line(0, 0, 7.6);
    arm.gripper(60);
    arm.wait(10);
    EXPECT_EQ(clock.elapsed(), 0ms);
    EXPECT_TRUE(controller.calls().empty());
    EXPECT_TRUE(reported_angles.empty());

    arm.home();
    arm.hold();
    arm.hold(3);
    arm.release();
    arm.release(0);
    EXPECT_EQ(clock.elapsed(), 0ms);
    EXPECT_THAT(controller.calls(), ElementsAre("home", "hold", "hold 3", "release", "release 0"));
    EXPECT_EQ(player.current_servo(), msdk::home_angles());
    EXPECT_TRUE(reported_angles.empty());
}

TEST_F(PlayerTest, ScriptObjectHomeWaitsTheHomeSettleOrUntilTheStop) {
    msdk::ScriptAPI arm(player);
    arm.home();
    EXPECT_EQ(clock.elapsed(), 2500ms);
    clock.at(2500ms + 100ms, [&] { stop.set(); });
    arm.home();
    EXPECT_EQ(clock.elapsed(), 2500ms + 100ms);
    EXPECT_THAT(controller.calls(), ElementsAre("home", "home"));
}

TEST_F(PlayerTest, ScriptObjectWaitOfZeroLastsTheFinalSettle) {
    msdk::ScriptAPI arm(player);
    arm.wait(-1);
    EXPECT_EQ(clock.elapsed(), 350ms);
}

// A script may move the arm from several threads at once, against the rule of one thread at a
// time: the calls take turns, so the kept angles stay whole, every call reaches the controller,
// and each home or motion runs undisturbed from its command to its last pause (the fake clock,
// which only one thread may use at a time, would break otherwise).
TEST_F(PlayerTest, CallsFromSeveralThreadsTakeTurns) {
    msdk::ScriptAPI arm(player);
    constexpr int THREADS = 4, ROUNDS = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                arm.home();
                arm.set_joint(t, 80 + round % 20);
                arm.hold(t);
                const auto synced = player.sync_from_hardware();
                EXPECT_THAT(synced, SizeIs(5));
                player.set_current_servo(player.current_servo());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto calls = controller.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "home"), THREADS * ROUNDS);
    EXPECT_EQ(controller.commands_sent(), std::size_t{THREADS * ROUNDS});
    EXPECT_THAT(player.current_servo(), SizeIs(5));
}
