// The player against the simulated board, for the timing that a real board gives: the ramp of
// 2 degrees every 12 ms, position reports over the serial line.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board_sim_client.h"
#include "calibration_fixture.h"
#include "timing.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::seconds_of;

namespace {

class PlayerOnBoard : public msdk::testing_support::CalibrationTest {
protected:
    void SetUp() override {
        CalibrationTest::SetUp();
        controller.connect(board.device());
    }

    test_support::BoardSim board;
    msdk::ArmController controller;
    msdk::Event stop;
    msdk::ProgramPlayer player{controller, stop};
};

}  // namespace

TEST_F(PlayerOnBoard, NinetyDegreeMoveArrivesThenSettles) {
    player.sync_from_hardware();
    double elapsed = seconds_of([&] { player.run({msdk::MoveJoint{{{0, 0}}}}); });
    // The ramp takes 0.54 s, then the 0.4 s settle and the 0.35 s final settle.
    EXPECT_GT(elapsed, 0.54 + 0.4 + 0.35 - 0.1);
    EXPECT_LT(elapsed, 2.688 + 0.75);  // within the arrival deadline
    EXPECT_EQ(controller.get_positions(), (std::vector<int>{0, 90, 90, 90, 90}));
}

TEST_F(PlayerOnBoard, StopDuringTheArrivalWaitEndsTheRunWithinAPositionRequest) {
    board.control("silent on");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.set();
    });
    double elapsed = seconds_of([&] { player.run({msdk::MoveJoint{{{0, 0}}}, msdk::Gripper{60}}); });
    stopper.join();
    EXPECT_LT(elapsed, 0.3 + 0.4 + 0.2);
    auto received = board.received();
    EXPECT_EQ(std::count(received.begin(), received.end(), msdk::frame("SET 4 60") + "\n"), 0);
}

TEST_F(PlayerOnBoard, ScriptObjectOnALostConnectionFailsWithNotConnected) {
    msdk::ScriptAPI arm(player);
    arm.hold(3);
    ASSERT_EQ(board.wait_received(1), std::vector<std::string>{"HOLD 3*A8\n"});
    controller.disconnect();
    try {
        arm.set_joint(0, 60);
        FAIL() << "moved without a connection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Не подключено");
    }
}
