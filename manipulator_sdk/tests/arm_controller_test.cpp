#include "manipulator_sdk/arm_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "board_sim_client.h"
#include "calibration_fixture.h"
#include "manipulator_sdk/serial_port.h"
#include "timing.h"

namespace msdk = manipulator_sdk;
using msdk::testing_support::messages_of;
using msdk::testing_support::seconds_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Lines taken from `incoming` until one satisfies `done` or `timeout_s` passes; the default is
// far beyond what any line here takes to come.
std::vector<std::string> drain_until(msdk::LineQueue& queue,
                                     const std::function<bool(const std::string&)>& done,
                                     double timeout_s = 30.0) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = queue.get(0.05);
        if (!line) continue;
        lines.push_back(*line);
        if (done(*line)) break;
    }
    return lines;
}

// Built-in tables (joint 1 limited to 80..100) and a controller connected to a simulated board.
class ControllerTest : public msdk::testing_support::CalibrationTest {
protected:
    void SetUp() override {
        CalibrationTest::SetUp();
        connect_started = std::chrono::steady_clock::now();
        controller.connect(board.device());
        drain_until(controller.incoming(), [](const std::string& line) { return line == "READY"; });
    }

    test_support::BoardSim board;
    msdk::ArmController controller;
    std::chrono::steady_clock::time_point connect_started;
};

using ArmControllerOffline = msdk::testing_support::CalibrationTest;

// What the board has received once `line` is among it, or when `timeout_s` seconds have passed;
// the default is far beyond what a line takes to reach the board.
std::vector<std::string> received_through(const test_support::BoardSim& board, const std::string& line,
                                          double timeout_s = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto received = board.received();
    while (std::find(received.begin(), received.end(), line) == received.end() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received = board.received();
    }
    return received;
}

}  // namespace

TEST_F(ArmControllerOffline, CommandsWithoutAPortRefuseAfterTheWarning) {
    msdk::ArmController controller;
    EXPECT_FALSE(controller.is_connected());
    try {
        controller.send("GET");
        FAIL() << "sent without a port";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Не подключено");
    }
    EXPECT_THROW(controller.get_positions(5.0), std::runtime_error);
    EXPECT_THAT(messages_of([&] { EXPECT_THROW(controller.set_joint(1, 120), std::runtime_error); }),
                HasSubstr("подрезан до 100"));
    EXPECT_EQ(controller.incoming().get_nowait(),
              "WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100");
    // disconnect without a connection, twice, has no thread to wait for: together the two calls
    // take less than one call would wait for two threads that never end (1 s each).
    EXPECT_LT(seconds_of([&] {
                  controller.disconnect();
                  controller.disconnect();
              }),
              2.0);
}

TEST_F(ArmControllerOffline, AngleThatNoServoAngleHoldsIsRefusedBeforeTheSend) {
    // Open bounds let an angle through the clamp that no servo angle holds.
    load(R"({"joint_safe_range_deg": {"1": [-Infinity, Infinity], "2": ["-inf", 100]}})");
    msdk::ArmController controller;
    struct Case {
        int joint;
        double angle;
        bool refused;  // else it reaches the send, which has no port
    };
    const Case cases[] = {
        {1, 1e300, true}, {1, -1e10, true}, {2, -5e9, true}, {1, 95.5, false}, {2, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.joint) + " " + std::to_string(c.angle));
        messages_of([&] {
            if (c.refused)
                EXPECT_THROW(controller.set_joint(c.joint, c.angle), std::domain_error);
            else
                EXPECT_THROW(controller.set_joint(c.joint, c.angle), std::runtime_error);
        });
    }
}

TEST_F(ControllerTest, NaNOrInfiniteAngleIsRefusedAndNothingReachesTheBoard) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double angle : {std::nan(""), inf, -inf}) {
        SCOPED_TRACE(angle);
        EXPECT_EQ(messages_of([&] {
                      try {
                          controller.set_joint(1, angle);
                          ADD_FAILURE() << "sent";
                      } catch (const std::invalid_argument& e) {
                          EXPECT_THAT(e.what(), HasSubstr("не является конечным числом"));
                      }
                  }),
                  "");
    }
    // The frame sent after the refusals is the first the board receives.
    controller.home();
    EXPECT_THAT(board.wait_received(1), ElementsAre("HOME*84\n"));
    std::vector<std::string> lines;
    while (auto line = controller.incoming().get_nowait()) lines.push_back(*line);
    EXPECT_THAT(lines, ::testing::Each(::testing::Not(::testing::StartsWith("WARN"))));
}

TEST_F(ControllerTest, CommandTextWithALineFeedIsRefusedAndNothingReachesTheBoard) {
    EXPECT_THROW(controller.send("SET 1 175\nGET"), std::invalid_argument);
    // The frame sent after the refusal is the first the board receives.
    controller.home();
    EXPECT_THAT(board.wait_received(1), ElementsAre("HOME*84\n"));
}

TEST_F(ArmControllerOffline, OpenErrorPassesOutAndChangesNothing) {
    msdk::ArmController controller;
    try {
        controller.connect("/dev/nonexistent-board");
        FAIL() << "opened";
    } catch (const msdk::SerialError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/dev/nonexistent-board"));
    }
    EXPECT_FALSE(controller.is_connected());
}

TEST_F(ControllerTest, SetJointClampsWarnsAndReturnsItsFrame) {
    struct Case {
        int joint;
        double angle;
        const char* frame;
        const char* console;  // nullptr: nothing printed
    };
    const Case cases[] = {
        {1, 120, "SET 1 100*56",
         "ArmController: сустав 1 — угол 120.0 вне безопасного диапазона [80, 100], подрезан до 100\n"},
        {1, 100.5, "SET 1 100*56", nullptr},
        {0, 90.5, "SET 0 90*27", nullptr},
        {4, 200, nullptr,
         "ArmController: сустав 4 — угол 200.0 вне безопасного диапазона [0, 180], подрезан до 180\n"},
        {7, 90, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        std::optional<std::string> framed;
        const std::string printed = messages_of([&] { framed = controller.set_joint(c.joint, c.angle); });
        ASSERT_TRUE(framed);
        if (c.frame) {
            EXPECT_EQ(*framed, c.frame);
        }
        EXPECT_EQ(printed, c.console ? c.console : "");
    }
    EXPECT_EQ(controller.set_joint(0, 91.5), msdk::frame("SET 0 92"));
    // The calibration's own reals print as such; the queued line stays the same.
    load(R"({"joint_safe_range_deg": {"1": [80, 100]}})");
    EXPECT_THAT(messages_of([&] { controller.set_joint(1, 120); }), HasSubstr("[80.0, 100.0]"));

    // The warnings are queued before set_joint returns; the board's replies may come meanwhile.
    std::vector<std::string> warnings;
    while (auto line = controller.incoming().get_nowait()) warnings.push_back(*line);
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](const std::string& line) { return line.rfind("WARN", 0) != 0; }),
                   warnings.end());
    EXPECT_THAT(warnings, ElementsAre("WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100",
                                      "WARN сустав 4: 200 вне диапазона [0,180], подрезан до 180",
                                      "WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100"));
}

TEST_F(ControllerTest, FramesReachTheWireByteForByte) {
    controller.release();
    controller.release(0);
    controller.hold(3);
    controller.home();
    controller.set_joint(2, 90);
    EXPECT_THAT(board.wait_received(5),
                ElementsAre("RELEASE*5D\n", "RELEASE 0*DB\n", "HOLD 3*A8\n", "HOME*84\n", "SET 2 90*0B\n"));
    // The emergency stop goes twice, so that a line cut short before it cannot swallow it.
    controller.stop();
    const auto received = board.wait_received(7);
    EXPECT_THAT(std::vector(received.begin() + 5, received.end()), ElementsAre("STOP*66\n", "STOP*66\n"));
}

TEST_F(ControllerTest, GetPositionsTakesTheFirstWholeReport) {
    auto positions = controller.get_positions();
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->size(), 5u);

    board.control("silent on");
    // The reports come once the request has reached the board, so after get_positions has
    // dropped earlier ones; the time-out is far beyond what they take to come.
    std::thread sayer([&] {
        board.wait_received(2, 30.0);
        board.control("say POS ?");
        board.control("say POS 90 x 90 90 90");
        board.control("say POS 10 20");
    });
    auto answer = controller.get_positions(30.0);
    sayer.join();
    EXPECT_EQ(answer, (std::vector<int>{10, 20}));

    // Nothing acceptable: no value, and not before the time-out. The upper limit, far beyond the
    // time-out, only shows that the call gives up at all.
    double elapsed = seconds_of([&] { EXPECT_FALSE(controller.get_positions(0.3)); });
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 10.0);
}

// A report that came before the request answers an earlier question: the call waits for the one
// that the board sends after its GET.
TEST_F(ControllerTest, GetPositionsDiscardsReportsThatCameBeforeItsRequest) {
    board.control("silent on");
    board.control("say POS 1 2 3 4 5");
    const auto seen =
        drain_until(controller.incoming(), [](const std::string& line) { return line == "POS 1 2 3 4 5"; });
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "POS 1 2 3 4 5");
    const std::size_t sent = board.received().size();
    std::thread sayer([&] {
        board.wait_received(sent + 1, 30.0);
        board.control("say POS 10 20 30 40 50");
    });
    const auto answer = controller.get_positions(30.0);
    sayer.join();
    EXPECT_EQ(answer, (std::vector<int>{10, 20, 30, 40, 50}));
}

TEST_F(ControllerTest, GetPositionsBeyondTheClocksRangeWaitsForTheReport) {
    board.control("silent on");
    for (const double timeout : {1e10, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        const std::size_t sent = board.received().size();
        std::optional<std::vector<int>> answer;
        msdk::Event returned;
        std::thread asker([&] {
            answer = controller.get_positions(timeout);
            returned.set();
        });
        // Once the request is on the board, a report is no longer dropped as an earlier one.
        board.wait_received(sent + 1, 30.0);
        EXPECT_FALSE(returned.wait(0.2));
        board.control("say POS 10 20 30 40 50");
        EXPECT_TRUE(returned.wait(30.0));
        asker.join();
        EXPECT_EQ(answer, (std::vector<int>{10, 20, 30, 40, 50}));
    }
}

TEST_F(ControllerTest, GetPositionsRefusesANaNTimeOutAndSendsNothing) {
    EXPECT_THROW(controller.get_positions(std::nan("")), std::invalid_argument);
    controller.home();
    EXPECT_THAT(board.wait_received(1), ElementsAre("HOME*84\n"));
}

TEST_F(ControllerTest, ReceivedLinesAreDecodedTrimmedAndSplitByPauses) {
    // Counted from the connect or a later line (the greeting), never from before the connect.
    const double since_rx = controller.seconds_since_rx();
    EXPECT_LE(since_rx,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - connect_started).count());
    board.control("garbage");
    auto lines =
        drain_until(controller.incoming(), [](const std::string& l) { return l.find("garbage") != l.npos; });
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), HasSubstr("\xEF\xBF\xBD"));  // U+FFFD

    // The board holds the rest of the line back until told: only the read time-out can end the
    // first piece.
    board.control("split");
    board.control("say POS 1 2 3 4 5");
    lines = drain_until(controller.incoming(), [](const std::string& l) { return l.starts_with("POS 1"); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "POS 1");
    board.control("rest");
    EXPECT_THAT(drain_until(controller.incoming(), [](const std::string&) { return true; }),
                ElementsAre("2 3 4 5"));
}

TEST_F(ControllerTest, ConnectWhileConnectedKeepsTheConnection) {
    try {
        controller.connect(board.device());
        FAIL() << "connected twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Уже подключено");
    }
    EXPECT_TRUE(controller.is_connected());
    EXPECT_TRUE(controller.get_positions());
}

TEST_F(ControllerTest, VanishedBoardSetsConnectionLost) {
    board.control("vanish");
    EXPECT_TRUE(controller.connection_lost().wait(30.0));
    EXPECT_TRUE(controller.is_connected());  // until the owner disconnects
    // A link that can no longer write takes no more frames.
    for (const auto& command :
         std::vector<std::function<void()>>{[&] { controller.send("GET"); }, [&] { controller.stop(); }}) {
        try {
            command();
            ADD_FAILURE() << "a lost link took a frame";
        } catch (const msdk::NotConnected& e) {
            EXPECT_STREQ(e.what(), "Не подключено");
        }
    }
    // A limit far beyond the two 1 s waits for the threads: it only shows that disconnect does
    // not hang on the vanished device.
    EXPECT_LT(seconds_of([&] { controller.disconnect(); }), 10.0);
    EXPECT_FALSE(controller.is_connected());
}

TEST_F(ControllerTest, AStalledBoardHoldsTheSenderBackUntilTheLinkIsLost) {
    // A fast line, so that the writer fills the stalled device at once and the test takes little
    // more than the write time-out.
    controller.disconnect();
    msdk::ArmController fast(4'000'000);
    fast.connect(board.device());
    board.control("stall on");
    // Far more than the queue and the device together hold.
    constexpr int FLOOD = 200'000;
    int sent = 0;
    try {
        for (; sent < FLOOD; ++sent) fast.send("GET");
        ADD_FAILURE() << "every frame was taken by a board that reads nothing";
    } catch (const msdk::NotConnected& e) {
        // The sender waited for room until the write time-out marked the link lost.
        EXPECT_STREQ(e.what(), "Не подключено");
        EXPECT_TRUE(fast.connection_lost().wait(30.0));
    }
    fast.disconnect();
}

TEST_F(ControllerTest, StopGoesAheadOfEveryFrameStillWaiting) {
    // The sends of this thread are let past the queue's budget, so that seconds of frames wait
    // when STOP comes.
    controller.set_event_thread(std::this_thread::get_id());
    board.control("stall on");
    constexpr int WAITING = 3000;
    for (int k = 0; k < WAITING; ++k) controller.send("HOLD " + std::to_string(k));
    controller.stop();
    controller.home();
    board.control("stall off");
    const auto received = received_through(board, "HOME*84\n");
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "HOME*84\n");
    const auto stop = std::find(received.begin(), received.end(), "STOP*66\n");
    ASSERT_NE(stop, received.end());
    // Before STOP only what the writer had handed on; the frames still waiting never come.
    EXPECT_EQ(std::count(received.begin(), received.end(), msdk::frame("HOLD 2999") + "\n"), 0);
    EXPECT_TRUE(
        std::none_of(stop, received.end(), [](const std::string& line) { return line.starts_with("HOLD"); }));
    EXPECT_THAT(drain_until(controller.incoming(), [](const std::string& line) { return line == "OK STOP"; }),
                ::testing::Contains("OK STOP"));
}

TEST(EmergencyStop, ALineCutShortNeitherSwallowsItNorBecomesACommand) {
    // Whatever part of a frame went out before the discard cut it, the board carries out no part
    // of it, and STOP after it.
    for (const std::string text : {"RELEASE 3", "HOLD 0", "SET 1 120", "SET 1 82", "HOME", "GET"}) {
        const std::string line = msdk::frame(text) + "\n";
        for (std::size_t sent = 0; sent <= line.size(); ++sent) {
            SCOPED_TRACE(line.substr(0, sent));
            const std::string wire = line.substr(0, sent) + msdk::detail::emergency_stop_bytes();
            std::vector<std::string> carried_out;
            for (std::size_t start = 0, end; (end = wire.find('\n', start)) != std::string::npos;
                 start = end + 1)
                if (auto command = msdk::detail::firmware_check_frame(wire.substr(start, end - start)))
                    carried_out.push_back(*command);
            ASSERT_FALSE(carried_out.empty());
            EXPECT_EQ(carried_out.back(), "STOP");
            // A command text holding "*" is none that the board knows.
            for (const std::string& command : carried_out)
                EXPECT_TRUE(command == "STOP" || (command == text && sent == line.size()) ||
                            command.find('*') != std::string::npos)
                    << command;
        }
    }
}

TEST_F(ControllerTest, DisconnectOfAnIdleConnectionReturnsAndDropsQueuedFrames) {
    // The board never answers. disconnect waits for no answer, and at most 1 s for each of its
    // two threads: the limit, far beyond that, only shows that it returns.
    board.control("silent on");
    EXPECT_LT(seconds_of([&] { controller.disconnect(); }), 10.0);
    EXPECT_FALSE(controller.is_connected());
    EXPECT_THROW(controller.send("GET"), std::runtime_error);

    // Frames queued behind a stalled write are never written, not even after a new connect. They
    // are let past the queue's budget, which would otherwise hold this thread back.
    controller.connect(board.device());
    controller.set_event_thread(std::this_thread::get_id());
    board.control("stall on");
    for (int i = 0; i < 5000; ++i) controller.send("GET");
    controller.disconnect();
    board.control("stall off");
    controller.connect(board.device());
    controller.home();
    auto received = board.received();
    for (int tries = 0;
         tries < 3000 && std::find(received.begin(), received.end(), "HOME*84\n") == received.end();
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received = board.received();
    }
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "HOME*84\n");
    EXPECT_LT(std::count(received.begin(), received.end(), "GET*21\n"), 5000);
}

TEST(ArmControllerReconnect, ConnectsAgainRightAfterDisconnect) {
    // The closing thread of each connection may not have run yet when the next connect opens
    // the same device: the device must not be held by it.
    test_support::BoardSim board;
    msdk::ArmController controller;
    for (int round = 0; round < 300; ++round) {
        ASSERT_NO_THROW(controller.connect(board.device())) << "round " << round;
        controller.disconnect();
    }
    controller.connect(board.device());
    EXPECT_TRUE(controller.get_positions(30.0));
    controller.disconnect();
}

TEST(ArmControllerRace, OverlappingConnectsLeaveOneWinner) {
    for (int round = 0; round < 5; ++round) {
        test_support::BoardSim first, second;
        msdk::ArmController controller;
        std::atomic<int> refused = 0;
        auto attempt = [&](const std::string& device) {
            try {
                controller.connect(device);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Уже подключено");
                ++refused;
            }
        };
        std::thread a(attempt, first.device()), b(attempt, second.device());
        a.join();
        b.join();
        EXPECT_EQ(refused, 1);
        EXPECT_TRUE(controller.is_connected());
        EXPECT_TRUE(controller.get_positions());
        controller.disconnect();
    }
}
