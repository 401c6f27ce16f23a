#include "manipulator_sdk/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/messages.h"
#include "message_capture.h"
#include "temp_dir.h"

namespace msdk = manipulator_sdk;
namespace kin = manipulator_sdk::kinematics;
using msdk::testing_support::messages_of;
using msdk::testing_support::read_text;
using msdk::testing_support::TempDir;

namespace {

// What reached the file descriptor of `stream` while `action` ran, read as soon as it returned:
// nothing is flushed on the way, so what a print left in a buffer does not show.
template <typename F>
std::string reached_the_descriptor(std::FILE* stream, F&& action) {
    TempDir dir;
    const std::string path = dir.file("console");
    std::fflush(stream);
    const int saved = ::dup(fileno(stream));
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fileno(stream));
    ::close(file);
    action();
    std::string text = read_text(path);
    // Whatever the action left in the buffer goes to the file, not to the test's own output.
    std::fflush(stream);
    ::dup2(saved, fileno(stream));
    ::close(saved);
    return text;
}

}  // namespace

TEST(Console, LineIsOutWholeWhenTheCallReturns) {
    struct Case {
        const char* name;
        std::FILE* stream;
        void (*print)();
        std::string expected;
    };
    const Case cases[] = {
        {"one piece", stdout, [] { msdk::print_line("kinematics: сустав 1"); }, "kinematics: сустав 1\n"},
        {"pieces of every kind", stdout,
         [] { msdk::print_line("a", std::string("b"), std::string_view("c"), "", "d"); }, "abcd\n"},
        {"empty line", stdout, [] { msdk::print_line(""); }, "\n"},
        {"standard error", stderr, [] { msdk::print_error_line("desk: ", "failed"); }, "desk: failed\n"},
        // What the stream held goes out first, so the order of the output is the order of the prints.
        {"after text printf held", stdout,
         [] {
             std::printf("held ");
             msdk::print_line("line");
         },
         "held line\n"},
        {"after text std::cout held", stdout,
         [] {
             std::cout << "held ";
             msdk::print_line("line");
         },
         "held line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reached_the_descriptor(c.stream, c.print), c.expected);
    }
}

TEST(Console, StandardErrorLineLeavesStandardOutputAlone) {
    std::string on_output;
    const std::string on_error = reached_the_descriptor(stderr, [&] {
        on_output = reached_the_descriptor(
            stdout, [] { msdk::print_error_line("manipulator_desk: ", "script ended"); });
    });
    EXPECT_EQ(on_output, "");
    EXPECT_EQ(on_error, "manipulator_desk: script ended\n");
}

// Lines printed from several threads at once come out whole, each once.
TEST(Console, LinesFromSeveralThreadsDoNotInterleave) {
    constexpr int THREADS = 4;
    constexpr int LINES = 500;
    const std::string printed = reached_the_descriptor(stdout, [] {
        std::vector<std::thread> threads;
        threads.reserve(THREADS);
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                const std::string name = "thread " + std::to_string(t);
                for (int n = 0; n < LINES; ++n)
                    msdk::print_line(name, " line ", std::to_string(n), " of ", std::to_string(LINES),
                                     " end");
            });
        }
        for (auto& thread : threads) thread.join();
    });
    std::set<std::string> expected;
    for (int t = 0; t < THREADS; ++t)
        for (int n = 0; n < LINES; ++n)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(n) + " of " +
                            std::to_string(LINES) + " end");
    std::multiset<std::string> lines;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

namespace {

// A clamp line of the kinematics: the built-in joint 1 turned to 120 is cut to 100.
const std::string CLAMP_LINE =
    "kinematics: сустав 1 — расчётный угол 120.0 вне безопасного диапазона [80, 100], подрезан до 100";

void send_clamp_line() { kin::joint_angles_to_servo(kin::Calibration(), 0, 30, 0, 0); }

std::vector<std::string> g_handled;  // what handle_line() was given, on the test's own thread only

void handle_line(std::string_view line) noexcept { g_handled.emplace_back(line); }

}  // namespace

TEST(MessageHandler, DefaultPrintsTheLibrarysLinesOnStandardOutputByteForByte) {
    EXPECT_EQ(reached_the_descriptor(stdout, send_clamp_line), CLAMP_LINE + "\n");
    EXPECT_EQ(reached_the_descriptor(stdout, [] { msdk::default_message_handler("a line"); }), "a line\n");
}

TEST(MessageHandler, ASetHandlerTakesWholeLinesUntilTheDefaultIsBack) {
    g_handled.clear();
    const msdk::MessageHandler previous = msdk::set_message_handler(handle_line);
    EXPECT_EQ(previous, &msdk::default_message_handler);
    EXPECT_EQ(reached_the_descriptor(stdout, send_clamp_line), "");
    EXPECT_EQ(g_handled, std::vector<std::string>{CLAMP_LINE});

    EXPECT_EQ(msdk::set_message_handler(nullptr), &handle_line);
    EXPECT_EQ(reached_the_descriptor(stdout, send_clamp_line), CLAMP_LINE + "\n");
    EXPECT_EQ(g_handled.size(), 1u);
    EXPECT_EQ(msdk::set_message_handler(nullptr), &msdk::default_message_handler);
}

// The handler is called on every thread that warns, several at once.
TEST(MessageHandler, LinesFromSeveralThreadsReachTheHandlerWholeEachOnce) {
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    const std::string caught = messages_of([] {
        std::vector<std::thread> threads;
        threads.reserve(THREADS);
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([] {
                for (int n = 0; n < LINES; ++n) send_clamp_line();
            });
        for (auto& thread : threads) thread.join();
    });
    std::multiset<std::string> lines;
    std::istringstream in(caught);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    EXPECT_EQ(lines.size(), std::size_t{THREADS * LINES});
    EXPECT_EQ(lines.count(CLAMP_LINE), std::size_t{THREADS * LINES});
}

// A program whose thread must not wait on the standard output posts the library's lines.
TEST(MessageHandler, PostedLinesReachTheStandardOutputByteForByteInOrder) {
    const msdk::MessageHandler previous = msdk::set_message_handler(msdk::posted_message_handler);
    const std::string printed = reached_the_descriptor(stdout, [] {
        std::printf("held ");
        for (int n = 0; n < 3; ++n) send_clamp_line();
        msdk::post_line("a", std::string("b"), std::string_view("c"));
        EXPECT_TRUE(msdk::flush_posted_lines(30.0));
    });
    msdk::set_message_handler(previous);
    EXPECT_EQ(printed, "held " + CLAMP_LINE + "\n" + CLAMP_LINE + "\n" + CLAMP_LINE + "\nabc\n");
}

// Nobody reads the standard output (a full pipe, a terminal paused with Ctrl+S): warning after
// warning returns at once, what the pipe cannot take is dropped and counted, and a bounded flush
// ends. In a child process, whose standard output is such a pipe.
TEST(MessageHandler, PostedLinesNeverWaitOnAStandardOutputThatNobodyReads) {
    constexpr int WARNINGS = 20000;
    int output[2], report[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        msdk::set_message_handler(msdk::posted_message_handler);
        for (int n = 0; n < WARNINGS; ++n) send_clamp_line();
        const bool flushed = msdk::flush_posted_lines(0.05);
        const std::string counts = std::to_string(msdk::posted_lines_dropped(stdout)) + " " +
                                   std::to_string(static_cast<int>(flushed));
        [[maybe_unused]] auto told = ::write(report[1], counts.data(), counts.size());
        ::_exit(0);
    }
    ::close(report[1]);
    // The child's answer, or nothing when it hangs: the read end of its output is held open and
    // never read, so a warning that waits on it waits for ever.
    std::string counts;
    pollfd answer{report[0], POLLIN, 0};
    if (::poll(&answer, 1, 30000) == 1) {
        char buffer[64];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got > 0) counts.assign(buffer, static_cast<std::size_t>(got));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (int fd : {output[0], output[1], report[0]}) ::close(fd);
    ASSERT_FALSE(counts.empty()) << "the warnings hung on the standard output";
    std::istringstream in(counts);
    std::uint64_t dropped = 0;
    int flushed = 1;
    in >> dropped >> flushed;
    // The pipe and the queue take a few hundred lines at most.
    EXPECT_GT(dropped, std::uint64_t{WARNINGS / 2});
    EXPECT_LT(dropped, std::uint64_t{WARNINGS});
    EXPECT_EQ(flushed, 0);
}
