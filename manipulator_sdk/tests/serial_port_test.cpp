#include "manipulator_sdk/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_sim_client.h"

namespace msdk = manipulator_sdk;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads until a whole line comes (a time-out yields what came so far, which may be nothing);
// every non-empty piece, in order.
std::vector<std::string> read_pieces(msdk::SerialPort& port, double timeout_s = 2.0) {
    std::vector<std::string> pieces;
    const auto start = Clock::now();
    while (seconds_since(start) < timeout_s) {
        auto piece = port.read_line();
        if (piece.empty()) continue;
        pieces.push_back(piece);
        if (piece.back() == '\n') break;
    }
    return pieces;
}

// The next whole line, pieces joined.
std::string read_reply(msdk::SerialPort& port) {
    std::string line;
    for (const auto& piece : read_pieces(port)) line += piece;
    return line;
}

void send_command(msdk::SerialPort& port, const std::string& text) {
    port.write_all(msdk::frame(text) + "\n");
}

// A port on a fresh simulated board, its greeting already read.
struct Board {
    explicit Board(const std::vector<std::string>& flags = {}, msdk::SerialTimeouts timeouts = {})
        : sim(flags), port(sim.device(), msdk::BAUD_RATE, timeouts) {}
    test_support::BoardSim sim;
    msdk::SerialPort port;
};

}  // namespace

TEST(SerialPort, PollTimeoutRoundsUpAndNeverGoesNegative) {
    const Clock::time_point now{std::chrono::seconds(1000)};
    struct Case {
        Clock::duration left;
        int ms;
    };
    const Case cases[] = {
        {100ms, 100}, {1us, 1}, {100ms + 1ns, 101}, {0ns, 0}, {-5ms, 0}, {std::chrono::hours(24 * 30), 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::chrono::duration<double>(c.left).count());
        EXPECT_EQ(msdk::detail::poll_timeout_ms(now + c.left, now), c.ms);
    }
}

TEST(SerialPort, ExchangesFramedCommandsWithTheBoard) {
    test_support::BoardSim sim;
    msdk::SerialPort port(sim.device());
    EXPECT_EQ(read_reply(port), "READY\r\n");

    send_command(port, "GET");
    EXPECT_EQ(read_reply(port), "POS 90 90 90 90 90\r\n");
    // Two replies that arrive together still come out one line at a time.
    port.write_all("HOME*84\nSTOP*66\n");
    EXPECT_EQ(read_reply(port), "OK HOME\r\n");
    EXPECT_EQ(read_reply(port), "OK STOP\r\n");

    const std::vector<std::string> on_the_wire{"GET*21\n", "HOME*84\n", "STOP*66\n"};
    EXPECT_EQ(sim.wait_received(3), on_the_wire);
}

TEST(SerialPort, AnIdleReadEndsEmptyAfterTheReadTimeout) {
    Board board;
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    const auto start = Clock::now();
    EXPECT_EQ(board.port.read_line(), "");
    const double took = seconds_since(start);
    EXPECT_GT(took, 0.09);
    EXPECT_LT(took, 1.0);
}

TEST(SerialPort, APauseInsideALineSplitsIt) {
    Board board;
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    board.sim.control("split");
    send_command(board.port, "GET");
    const std::vector<std::string> pieces{"POS 90 90", " 90 90 90\r\n"};
    EXPECT_EQ(read_pieces(board.port), pieces);
}

TEST(SerialPort, AStreamWithoutLineFeedsComesInBoundedPieces) {
    int device = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    ASSERT_EQ(grantpt(device), 0);
    ASSERT_EQ(unlockpt(device), 0);
    msdk::SerialPort port(ptsname(device));
    const std::string stream(msdk::SerialPort::MAX_LINE_BYTES + 1000, 'x');
    auto writer = std::async(std::launch::async, [&] {
        for (std::size_t sent = 0; sent < stream.size();) {
            ssize_t n = ::write(device, stream.data() + sent, stream.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    });
    const std::string first = port.read_line();
    writer.get();
    EXPECT_EQ(first.size(), msdk::SerialPort::MAX_LINE_BYTES);
    EXPECT_EQ(first + port.read_line(), stream);
    port.close();
    ::close(device);
}

TEST(SerialPort, OpenErrorsNameTheDeviceAndTheSystemsReason) {
    test_support::BoardSim sim;
    struct Case {
        std::string path;
        int baud;
        int error;
    };
    const Case cases[] = {
        {"/dev/no-such-serial-port", msdk::BAUD_RATE, ENOENT},
        {"/dev/null", msdk::BAUD_RATE, ENOTTY},
        {sim.device(), 12345, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            msdk::SerialPort port(c.path, c.baud);
            ADD_FAILURE() << "opened";
        } catch (const msdk::SerialError& e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.code().value(), c.error);
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(c.error)), std::string::npos) << what;
        }
    }
}

TEST(SerialPort, IsExclusiveUntilClosed) {
    test_support::BoardSim sim;
    msdk::SerialPort first(sim.device());
    try {
        msdk::SerialPort second(sim.device());
        ADD_FAILURE() << "opened twice";
    } catch (const msdk::SerialError& e) {
        EXPECT_EQ(e.code().value(), EBUSY);
    }
    first.close();
    first.close();
    msdk::SerialPort again(sim.device());
    send_command(again, "GET");
    EXPECT_EQ(read_reply(again), "POS 90 90 90 90 90\r\n");
}

TEST(SerialPort, AVanishedDeviceFailsReadsAndWrites) {
    Board board;
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    board.sim.control("vanish");
    EXPECT_THROW(board.port.read_line(), msdk::SerialError);
    EXPECT_THROW(send_command(board.port, "GET"), msdk::SerialError);
}

TEST(SerialPort, AStalledWriteTimesOutAfterAboutASecond) {
    Board board({"--stall"});
    const std::string flood(1 << 20, 'x');
    const auto start = Clock::now();
    try {
        board.port.write_all(flood);
        ADD_FAILURE() << "a megabyte went into a board that reads nothing";
    } catch (const msdk::SerialError& e) {
        EXPECT_EQ(e.code().value(), ETIMEDOUT);
    }
    const double took = seconds_since(start);
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 5.0);
}

// With time-outs far longer than the test, only wake() or close() can end the blocked call.
TEST(SerialPort, WakeEndsAnIdleReadAtOnceAndLeavesThePortUsable) {
    Board board({}, {.read_s = 30.0, .write_s = 30.0});
    ASSERT_EQ(board.port.read_line(), "READY\r\n");

    auto read = std::async(std::launch::async, [&] { return board.port.read_line(); });
    std::this_thread::sleep_for(50ms);
    const auto woken = Clock::now();
    board.port.wake();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_LT(seconds_since(woken), 1.0);
    EXPECT_EQ(read.get(), "");

    // A wake with no read running ends the next one.
    board.port.wake();
    EXPECT_EQ(board.port.read_line(), "");
    send_command(board.port, "GET");
    EXPECT_EQ(board.port.read_line(), "POS 90 90 90 90 90\r\n");
}

TEST(SerialPort, CloseFailsBlockedAndLaterCallsPromptly) {
    Board board({"--stall"}, {.read_s = 30.0, .write_s = 30.0});
    ASSERT_EQ(board.port.read_line(), "READY\r\n");

    auto read = std::async(std::launch::async, [&] { board.port.read_line(); });
    auto write = std::async(std::launch::async, [&] { board.port.write_all(std::string(1 << 20, 'x')); });
    std::this_thread::sleep_for(100ms);
    const auto closed = Clock::now();
    std::thread([&] { board.port.close(); }).join();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    EXPECT_LT(seconds_since(closed), 1.0);
    for (auto* call : {&read, &write}) {
        try {
            call->get();
            ADD_FAILURE() << "a call on a closed port succeeded";
        } catch (const msdk::SerialError& e) {
            EXPECT_EQ(e.code().value(), EBADF);
            EXPECT_EQ(e.path(), board.sim.device());
        }
    }
    EXPECT_THROW(board.port.read_line(), msdk::SerialError);
    EXPECT_THROW(board.port.write_all("GET*21\n"), msdk::SerialError);
    board.port.wake();
    board.port.close();
}

TEST(SerialPort, AClosedPortNeverReadsThroughItsReusedDescriptorNumber) {
    Board old_board;
    old_board.port.close();
    // The system hands the freed descriptor number to the next open.
    test_support::BoardSim sim;
    msdk::SerialPort port(sim.device());
    EXPECT_THROW(old_board.port.read_line(), msdk::SerialError);
    EXPECT_THROW(old_board.port.write_all("GET*21\n"), msdk::SerialError);
    EXPECT_EQ(read_reply(port), "READY\r\n");
    EXPECT_TRUE(sim.received().empty());
}
