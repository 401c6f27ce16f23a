// The simulated board behaves as the tests of the library and the desk expect of the firmware.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "board_sim_client.h"
#include "manipulator_sdk/protocol.h"
#include "manipulator_sdk/serial_port.h"

namespace msdk = manipulator_sdk;
using test_support::BoardSim;
using namespace std::chrono_literals;

namespace {

// The next line without its line end; what came of it (possibly nothing) when it is not whole
// within `timeout`, which is far beyond what a line takes to come.
std::string next_line(msdk::SerialPort& port, std::chrono::milliseconds timeout = 30s) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        line += port.read_line();
        if (!line.empty() && line.back() == '\n') return line.substr(0, line.find_last_not_of("\r\n") + 1);
    }
    return line;
}

std::string ask(msdk::SerialPort& port, const std::string& command) {
    port.write_all(msdk::frame(command) + "\n");
    return next_line(port);
}

std::vector<int> positions(msdk::SerialPort& port) {
    std::istringstream report(ask(port, "GET"));
    std::string word;
    report >> word;
    EXPECT_EQ(word, "POS");
    std::vector<int> angles;
    for (int angle; report >> angle;) angles.push_back(angle);
    return angles;
}

// A simulated board and a port on it, the greeting read.
struct Connected {
    explicit Connected(const std::vector<std::string>& flags = {}) : sim(flags), port(sim.device()) {}
    BoardSim sim;
    msdk::SerialPort port;
};

}  // namespace

TEST(BoardSim, AnswersEveryCommand) {
    // On a clock that stands still the joints stay where the reports below expect them.
    Connected board({"--clock=manual"});
    ASSERT_EQ(next_line(board.port), "READY");
    struct Case {
        std::string sent;  // without the line feed
        std::string reply;
    };
    const Case cases[] = {
        {"GET*21", "POS 90 90 90 90 90"},
        {msdk::frame("SET 1 92"), "OK SET 1 92"},
        {msdk::frame("SET 4 200"), "OK SET 4 180"},
        {"HOME*84", "OK HOME"},
        {"STOP*66", "OK STOP"},
        {"HOLD*96", "OK HOLD"},
        {"HOLD 3*A8", "OK HOLD"},
        {"RELEASE*5D", "OK RELEASE"},
        {"RELEASE 0*DB", "OK RELEASE"},
        {"GET", "POS 90 90 90 90 90"},
        {"GET*21\r", "POS 90 90 90 90 90"},
        {"GET*22", "ERR CRC"},
        {"XET*21", "ERR CRC"},
        {msdk::frame("SET 5 90"), "ERR CMD"},
        {msdk::frame("SET 1 x"), "ERR CMD"},
        {msdk::frame("JUMP"), "ERR CMD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        board.port.write_all(c.sent + "\n");
        EXPECT_EQ(next_line(board.port), c.reply);
    }
}

TEST(BoardSim, RampsTowardTheCommandStopsAndGoesHome) {
    // The board's clock moves only when the test says so.
    Connected board({"--clock=manual"});
    ASSERT_EQ(next_line(board.port), "READY");
    ASSERT_EQ(ask(board.port, "SET 0 180"), "OK SET 0 180");
    ASSERT_EQ(ask(board.port, "SET 2 10"), "OK SET 2 10");
    // 2 degrees every 12 ms toward each command.
    board.sim.control("tick 16");
    const std::vector<int> moving{90 + 32, 90, 90 - 32, 90, 90};
    EXPECT_EQ(positions(board.port), moving);
    ASSERT_EQ(ask(board.port, "STOP"), "OK STOP");
    board.sim.control("tick 10");
    EXPECT_EQ(positions(board.port), moving);

    ASSERT_EQ(ask(board.port, "HOME"), "OK HOME");
    board.sim.control("tick 15");
    EXPECT_EQ(positions(board.port), (std::vector<int>{92, 90, 88, 90, 90}));
    board.sim.control("tick");
    EXPECT_EQ(positions(board.port), std::vector<int>(5, 90));
}

TEST(BoardSim, SwitchesChangeWhatItSends) {
    Connected board;
    ASSERT_EQ(next_line(board.port), "READY");

    board.sim.control("unknown on");
    EXPECT_EQ(ask(board.port, "GET"), "POS 90 90 90 90 90 ?");
    board.sim.control("unknown off");
    EXPECT_EQ(ask(board.port, "GET"), "POS 90 90 90 90 90");

    board.sim.control("say ERR overheat");
    EXPECT_EQ(next_line(board.port), "ERR overheat");

    board.sim.control("garbage");
    EXPECT_EQ(next_line(board.port), "\x01\xff\xfe garbage \xc3\x28 \xe2\x82 \x80");

    // Once the board has read the request it has answered it, if at all: a line said after that
    // comes after any answer.
    board.sim.control("silent on");
    board.port.write_all("GET*21\n");
    ASSERT_EQ(board.sim.wait_received(3).size(), 3u);
    board.sim.control("say quiet");
    EXPECT_EQ(next_line(board.port), "quiet");
    board.sim.control("silent off");
    EXPECT_EQ(ask(board.port, "GET"), "POS 90 90 90 90 90");

    EXPECT_THROW(board.sim.control("dance"), std::runtime_error);
    EXPECT_THROW(board.sim.control("silent maybe"), std::runtime_error);
    EXPECT_THROW(board.sim.control("rest"), std::runtime_error);  // nothing held
    EXPECT_THROW(board.sim.control("tick"), std::runtime_error);  // the clock is the real one
    EXPECT_THROW(board.sim.control("clock slow"), std::runtime_error);
}

TEST(BoardSim, StartFlagsApplyBeforeTheFirstClient) {
    Connected silent({"--silent", "--say=HELLO"});
    EXPECT_EQ(next_line(silent.port), "HELLO");

    // The rest of a split line waits for the command: the read time-out ends the first piece.
    Connected split({"--split"});
    EXPECT_EQ(split.port.read_line(), "RE");
    split.sim.control("rest");
    EXPECT_EQ(next_line(split.port), "ADY");
}

TEST(BoardSim, ServesClientsOneAfterAnotherAndLogsWhatItReceived) {
    BoardSim sim;
    {
        msdk::SerialPort port(sim.device());
        EXPECT_EQ(next_line(port), "READY");
        port.write_all("GET*21\n");
        EXPECT_EQ(next_line(port), "POS 90 90 90 90 90");
    }
    msdk::SerialPort port(sim.device());
    port.write_all("SET \xc3\xa9 90*F5\n");
    EXPECT_EQ(next_line(port), "ERR CMD");
    const std::vector<std::string> received{"GET*21\n", "SET \xc3\xa9 90*F5\n"};
    EXPECT_EQ(sim.received(), received);
}

TEST(BoardSim, StalledItReadsNothingUntilItResumes) {
    Connected board({"--stall"});
    ASSERT_EQ(next_line(board.port), "READY");
    // Nothing is read: the device fills up, and the write times out.
    try {
        board.port.write_all(std::string(1 << 20, 'x'));
        ADD_FAILURE() << "a megabyte went into a board that reads nothing";
    } catch (const msdk::SerialError& e) {
        EXPECT_EQ(e.code().value(), ETIMEDOUT);
    }
    EXPECT_TRUE(board.sim.received().empty());
    board.sim.control("stall off");
    board.port.write_all("\nGET*21\n");
    EXPECT_EQ(next_line(board.port), "ERR CMD");
    EXPECT_EQ(next_line(board.port), "POS 90 90 90 90 90");
    const auto received = board.sim.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].find_first_not_of('x'), received[0].size() - 1);  // the part written, and "\n"
    EXPECT_EQ(received[1], "GET*21\n");
}
