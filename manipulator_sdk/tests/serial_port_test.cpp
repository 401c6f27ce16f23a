#include "manipulator_sdk/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "as_ordinary_user.h"
#include "board_sim_client.h"
#include "manipulator_sdk/arm_controller.h"

namespace msdk = manipulator_sdk;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A limit far beyond what any step here takes; it only keeps a fault from hanging a test.
constexpr auto GENEROUS = 30s;

// Reads until a whole line comes (a time-out yields what came so far, which may be nothing);
// every non-empty piece, in order.
std::vector<std::string> read_pieces(msdk::SerialPort& port, double timeout_s = 30.0) {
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

// The next piece that is not empty (or nothing after `timeout_s`).
std::string next_piece(msdk::SerialPort& port, double timeout_s = 30.0) {
    const auto start = Clock::now();
    std::string piece;
    while (piece.empty() && seconds_since(start) < timeout_s) piece = port.read_line();
    return piece;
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
        {100ms, 100}, {1us, 1},  {100ms + 1ns, 101},
        {0ns, 0},     {-5ms, 0}, {std::chrono::hours(24 * 30), 2147483647},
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
    // A write time-out that never ends anything: the read must end on its own time-out.
    Board board({}, {.read_s = 0.1, .write_s = 3600});
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    const auto start = Clock::now();
    auto read = std::async(std::launch::async, [&] { return board.port.read_line(); });
    const bool ended = read.wait_for(GENEROUS) == std::future_status::ready;
    if (!ended) board.port.wake();
    ASSERT_TRUE(ended);
    const double took = seconds_since(start);
    EXPECT_EQ(read.get(), "");
    // Not before the time-out: no byte came.
    EXPECT_GE(took, 0.1);
}

TEST(SerialPort, APauseInsideALineSplitsIt) {
    Board board;
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    // The board holds the rest of the line back until told: the read time-out ends the piece.
    board.sim.control("split");
    send_command(board.port, "GET");
    EXPECT_EQ(next_piece(board.port), "POS 90 90");
    board.sim.control("rest");
    EXPECT_EQ(next_piece(board.port), " 90 90 90\r\n");
}

TEST(SerialPort, AStreamWithoutLineFeedsComesInBoundedPiecesOfWholeCharacters) {
    constexpr std::size_t MOST = msdk::SerialPort::MAX_LINE_BYTES;
    // The line feed lies further on than one read of the port can reach from below the bound.
    const std::size_t beyond = MOST + 10000;
    auto repeated = [](std::string_view text, std::size_t bytes) {
        std::string stream;
        while (stream.size() < bytes) stream += text;
        return stream;
    };
    struct Case {
        std::string stream;
        std::size_t first_piece;
    };
    const Case cases[] = {
        {std::string(beyond, 'x') + "\n", MOST},
        // Two-byte letters after one byte: the bound falls inside a letter.
        {"x" + repeated("я", beyond) + "\n", MOST - 1},
        // A four-byte character whose last byte lies beyond the bound.
        {std::string(MOST - 3, 'x') + "😀" + std::string(10000, 'x') + "\n", MOST - 3},
        // Bytes that are not UTF-8 are parted at the bound.
        {std::string(beyond, '\x80') + "\n", MOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_piece);
        int device = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(device, 0);
        ASSERT_EQ(grantpt(device), 0);
        ASSERT_EQ(unlockpt(device), 0);
        // A read time-out that no pause of the writer reaches: only the size ends a piece.
        msdk::SerialPort port(ptsname(device), msdk::BAUD_RATE, {.read_s = 3600, .write_s = 1.0});
        auto writer = std::async(std::launch::async, [&] {
            for (std::size_t sent = 0; sent < c.stream.size();) {
                ssize_t n = ::write(device, c.stream.data() + sent, c.stream.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
        });
        const std::string first = port.read_line();
        EXPECT_EQ(first.size(), c.first_piece);
        EXPECT_EQ(first + port.read_line(), c.stream);  // the rest, up to the line feed
        writer.get();
        port.close();
        ::close(device);
    }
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

// A desk or script killed while it holds the port, its board still attached, leaves the port
// free for the next program of any user.
TEST(SerialPort, AKilledHolderLeavesThePortFree) {
    test_support::BoardSim sim;
    ASSERT_EQ(::chmod(sim.device().c_str(), 0666), 0);
    if (!test_support::ordinary_user_reaches(sim.device()))
        GTEST_SKIP() << "an ordinary user cannot reach " << sim.device() << " on this machine";
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        try {
            msdk::SerialPort port(sim.device());
            [[maybe_unused]] auto told = ::write(opened[1], "x", 1);
            for (;;) ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(opened[1]);
    char byte = 0;
    const bool holds = ::read(opened[0], &byte, 1) == 1;
    ::close(opened[0]);
    const auto open_port = [&] { msdk::SerialPort port(sim.device()); };
    const std::string while_held = test_support::error_as_ordinary_user(open_port);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(holds) << "the holder could not open the port";
    EXPECT_NE(while_held.find(std::strerror(EBUSY)), std::string::npos) << while_held;
    EXPECT_EQ(test_support::error_as_ordinary_user(open_port), "");
}

// A program may lose a standard stream's descriptor for a while (a script of the desk closes
// one); the port must not take its place, or what the program prints would reach the board.
TEST(SerialPort, NeverTakesTheDescriptorOfAStandardStream) {
    test_support::BoardSim sim;
    const int saved_stdin = ::dup(0);
    ASSERT_GE(saved_stdin, 0);
    ::close(0);
    std::optional<msdk::SerialPort> port;
    try {
        port.emplace(sim.device());
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const bool stdin_taken = ::fcntl(0, F_GETFD) != -1;
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    EXPECT_FALSE(stdin_taken) << "the port was opened on descriptor 0";
    ASSERT_TRUE(port);
    EXPECT_EQ(read_reply(*port), "READY\r\n");
    send_command(*port, "GET");
    EXPECT_EQ(read_reply(*port), "POS 90 90 90 90 90\r\n");
}

TEST(SerialPort, ReleaseFreesTheDeviceBeforeTheClose) {
    test_support::BoardSim sim;
    msdk::SerialPort first(sim.device());
    first.release();
    EXPECT_THROW(first.read_line(), msdk::SerialError);
    msdk::SerialPort second(sim.device());
    // The first port's close, coming late, leaves the second one's traffic alone.
    send_command(second, "GET");
    first.close();
    EXPECT_EQ(read_reply(second), "POS 90 90 90 90 90\r\n");
}

TEST(SerialPort, AVanishedDeviceFailsReadsAndWrites) {
    Board board;
    ASSERT_EQ(read_reply(board.port), "READY\r\n");
    board.sim.control("vanish");
    EXPECT_THROW(board.port.read_line(), msdk::SerialError);
    EXPECT_THROW(send_command(board.port, "GET"), msdk::SerialError);
}

TEST(SerialPort, AStalledWriteTimesOutAfterItsTimeOut) {
    // A read time-out that never ends anything: the write must end on its own time-out.
    Board board({"--stall"}, {.read_s = 3600, .write_s = 1.0});
    const std::string flood(1 << 20, 'x');
    const auto start = Clock::now();
    auto write = std::async(std::launch::async, [&] { board.port.write_all(flood); });
    const bool ended = write.wait_for(GENEROUS) == std::future_status::ready;
    if (!ended) board.port.close();
    ASSERT_TRUE(ended);
    const double took = seconds_since(start);
    try {
        write.get();
        ADD_FAILURE() << "a megabyte went into a board that reads nothing";
    } catch (const msdk::SerialError& e) {
        EXPECT_EQ(e.code().value(), ETIMEDOUT);
    }
    // Not before the time-out: the board never read.
    EXPECT_GE(took, 1.0);
}

TEST(SerialPort, DiscardOutputDropsWhatTheDriverHoldsUnsent) {
    Board board({"--stall"});
    // More than the board's side of the terminal takes in by itself, less than the driver holds.
    const std::string frame_line = msdk::frame("HOLD 1") + "\n";
    std::string backlog;
    while (backlog.size() < 8192) backlog += frame_line;
    board.port.write_all(backlog);
    board.port.discard_output();
    board.port.write_all(msdk::detail::emergency_stop_bytes());
    board.sim.control("stall off");
    std::vector<std::string> received = board.sim.received();
    for (const auto start = Clock::now();
         (received.empty() || received.back() != "STOP*66\n") && Clock::now() - start < GENEROUS;
         received = board.sim.received())
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "STOP*66\n");
    EXPECT_LT(static_cast<std::size_t>(std::count(received.begin(), received.end(), frame_line)),
              backlog.size() / frame_line.size());
    // Besides whole frames, at most the line that the discard cut short, which the board refuses.
    for (const std::string& line : received) {
        if (line != frame_line && line != "STOP*66\n") {
            EXPECT_FALSE(msdk::detail::firmware_check_frame(line.substr(0, line.size() - 1))) << line;
        }
    }
}

// With time-outs far longer than the test, only wake() or close() can end the blocked call.
constexpr msdk::SerialTimeouts NEVER{.read_s = 3600, .write_s = 3600};

TEST(SerialPort, WakeEndsAnIdleReadAndLeavesThePortUsable) {
    Board board({}, NEVER);
    ASSERT_EQ(board.port.read_line(), "READY\r\n");

    auto read = std::async(std::launch::async, [&] { return board.port.read_line(); });
    // Most likely the read is blocked by now; a wake before it starts ends it all the same.
    std::this_thread::sleep_for(50ms);
    board.port.wake();
    const bool ended = read.wait_for(GENEROUS) == std::future_status::ready;
    if (!ended) board.port.close();
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.get(), "");

    // A wake with no read running ends the next one.
    board.port.wake();
    EXPECT_EQ(board.port.read_line(), "");
    send_command(board.port, "GET");
    EXPECT_EQ(board.port.read_line(), "POS 90 90 90 90 90\r\n");
}

TEST(SerialPort, CloseFailsBlockedAndLaterCalls) {
    Board board({"--stall"}, NEVER);
    ASSERT_EQ(board.port.read_line(), "READY\r\n");

    auto read = std::async(std::launch::async, [&] { board.port.read_line(); });
    auto write = std::async(std::launch::async, [&] { board.port.write_all(std::string(1 << 20, 'x')); });
    // Most likely both calls are blocked by now; a close before they start fails them all the same.
    std::this_thread::sleep_for(100ms);
    std::thread([&] { board.port.close(); }).join();
    ASSERT_EQ(read.wait_for(GENEROUS), std::future_status::ready);
    ASSERT_EQ(write.wait_for(GENEROUS), std::future_status::ready);
    // Failed by the close, not ended by a time-out.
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
