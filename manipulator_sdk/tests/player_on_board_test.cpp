// The player against the simulated board, for the timing that a real board gives: the ramp of
// 2 degrees every 12 ms, position reports over the serial line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "board_sim_client.h"
#include "calibration_fixture.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/script_api.h"
#include "timing.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::seconds_of;
using namespace std::chrono_literals;

namespace {

// The board's controller, recording in order the position reports that its caller got.
class ReportRecorder : public msdk::Controller {
public:
    explicit ReportRecorder(msdk::Controller& board) : m_board(board) {}

    std::vector<std::optional<std::vector<int>>> reports;

    bool is_connected() const override { return m_board.is_connected(); }
    std::optional<std::string> set_joint(int joint, double angle) override {
        return m_board.set_joint(joint, angle);
    }
    void home() override { m_board.home(); }
    void stop() override { m_board.stop(); }
    void hold(std::optional<int> joint) override { m_board.hold(joint); }
    void release(std::optional<int> joint) override { m_board.release(joint); }
    std::string send(const std::string& line) override { return m_board.send(line); }
    std::optional<std::vector<int>> get_positions(double timeout_s) override {
        reports.push_back(m_board.get_positions(timeout_s));
        return reports.back();
    }
    double seconds_since_rx() const override { return m_board.seconds_since_rx(); }
    msdk::LineQueue& incoming() override { return m_board.incoming(); }

private:
    msdk::Controller& m_board;
};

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
    ReportRecorder recorder(controller);
    player.set_controller(recorder);
    double elapsed = seconds_of([&] { player.run({msdk::MoveJoint{{{0, 0}}}}); });
    // It cannot end sooner: the ramp's 44 steps of 12 ms to within 2 degrees of the target, then
    // the 0.4 s settle and the 0.35 s final settle.
    EXPECT_GE(elapsed, 44 * msdk::STEP_DELAY_S + 0.4 + 0.35);
    // The player asked until it got the first report within 2 degrees of the target and then no
    // more: the wait ended on the arrival, not on its 2.688 s deadline.
    auto arrived = [](const std::optional<std::vector<int>>& report) { return report && report->at(0) <= 2; };
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_TRUE(arrived(recorder.reports.back()));
    EXPECT_TRUE(std::none_of(recorder.reports.begin(), recorder.reports.end() - 1, arrived));
    EXPECT_EQ(controller.get_positions(), (std::vector<int>{0, 90, 90, 90, 90}));
}

TEST_F(PlayerOnBoard, StopDuringTheArrivalWaitEndsTheRunWithinAPositionRequest) {
    board.control("silent on");
    auto run = std::async(std::launch::async, [&] {
        player.run({msdk::MoveJoint{{{0, 0}}}, msdk::Gripper{60}});
    });
    // Stop once the first position request has reached the board (after the joint command);
    // limits far beyond what the steps take only keep a fault from hanging the test.
    const auto get = msdk::frame("GET") + "\n";
    auto requests = [&](const std::vector<std::string>& received) {
        return std::count(received.begin(), received.end(), get);
    };
    const auto requests_at_stop = requests(board.wait_received(2, 30.0));
    stop.set();
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    run.get();
    // The request that was running when the stop came was the last one, and the next step sent
    // nothing; the silent board would have had a request every 0.4 s up to the 2.688 s deadline.
    EXPECT_GE(requests_at_stop, 1);
    EXPECT_LE(requests(board.received()), requests_at_stop + 1);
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
