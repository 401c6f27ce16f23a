#include "manipulator_sdk/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/serial_port.h"

namespace msdk = manipulator_sdk;

TEST(BlockingQueue, FullQueueDropsItsOldestItems) {
    msdk::BlockingQueue<int> queue(3);
    for (int item = 1; item <= 5; ++item) queue.put(item);
    EXPECT_EQ(queue.size(), 3u);
    for (int expected : {3, 4, 5}) EXPECT_EQ(queue.get_nowait(), expected);
    EXPECT_TRUE(queue.empty());
}

TEST(BlockingQueue, QueueOverItsByteBudgetDropsItsOldestLines) {
    msdk::LineQueue queue(100, 10);
    for (const char* line : {"abcd", "efgh", "ijkl"}) queue.put(line);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.bytes(), 8u);
    EXPECT_EQ(queue.get_nowait(), "efgh");
    EXPECT_EQ(queue.bytes(), 4u);

    // A line longer than the whole budget stays, alone, until it is taken or pushed out.
    queue.put(std::string(25, 'x'));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.bytes(), 25u);
    queue.put("mn");
    EXPECT_EQ(queue.get(0.0), "mn");
    EXPECT_EQ(queue.bytes(), 0u);

    queue.put("op");
    queue.clear();
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(BlockingQueue, UnboundedByDefault) {
    msdk::BlockingQueue<int> queue;
    for (int item = 0; item < 100'000; ++item) queue.put(item);
    EXPECT_EQ(queue.size(), 100'000u);
    EXPECT_EQ(queue.get_nowait(), 0);
}

// A reader that falls behind a flooding board finds the newest lines, and memory stays bounded,
// whether the board sends many short lines or a stream that never ends its line, which reaches
// `incoming` in pieces of the reader's longest line.
TEST(BlockingQueue, ControllerKeepsTheNewestReceivedLines) {
    struct Flood {
        std::size_t lines;
        std::size_t line_bytes;
    };
    for (const Flood flood : {Flood{msdk::RECEIVED_LINES_KEPT + 7, 12},
                              Flood{msdk::RECEIVED_BYTES_KEPT / msdk::SerialPort::MAX_LINE_BYTES + 7,
                                    msdk::SerialPort::MAX_LINE_BYTES}}) {
        SCOPED_TRACE(flood.line_bytes);
        msdk::ArmController controller;
        auto numbered = [&](std::size_t n) {
            std::string line = "POS " + std::to_string(n) + " ";
            return line + std::string(flood.line_bytes - line.size(), 'x');
        };
        for (std::size_t n = 0; n < flood.lines; ++n) controller.incoming().put(numbered(n));
        const std::size_t kept = controller.incoming().size();
        EXPECT_LE(kept, msdk::RECEIVED_LINES_KEPT);
        EXPECT_LE(controller.incoming().bytes(), msdk::RECEIVED_BYTES_KEPT);
        EXPECT_LT(kept, flood.lines);
        for (std::size_t n = flood.lines - kept; n < flood.lines; ++n)
            EXPECT_EQ(controller.incoming().get_nowait(), numbered(n));
    }
}

TEST(Deadline, SpansBeyondTheClocksRangeEndAtItsLastPointAndNaNIsNoTime) {
    using namespace std::chrono_literals;
    const msdk::SteadyClock::time_point now{1h};
    const auto END = msdk::SteadyClock::time_point::max();
    const double INF = std::numeric_limits<double>::infinity();
    const std::pair<double, msdk::SteadyClock::time_point> cases[] = {
        {1.5, now + 1500ms}, {3e9, now + std::chrono::seconds(3'000'000'000)},
        {0.0, now},          {-1.0, now},
        {std::nan(""), now}, {-INF, now},
        {1e10, END},         {INF, END},
        {1e300, END},
    };
    for (const auto& [seconds, deadline] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(msdk::deadline_after(now, seconds), deadline);
    }
    // Near the clock's end a short span reaches it too.
    EXPECT_EQ(msdk::deadline_after(END - 1s, 10.0), END);
}

namespace {

// Runs `wait` on a thread of its own, which must still be waiting a moment later and must end
// once `answer` has run.
void expect_wait_ends_only_on(const std::function<void()>& wait, const std::function<void()>& answer) {
    msdk::Event returned;
    std::thread waiter([&] {
        wait();
        returned.set();
    });
    EXPECT_FALSE(returned.wait(0.2));
    answer();
    EXPECT_TRUE(returned.wait(30.0));
    answer();  // a waiter that still waits ends now, so that join returns
    waiter.join();
}

}  // namespace

TEST(Deadline, WaitsBeyondTheClocksRangeLastUntilAnswered) {
    for (const double timeout : {1e10, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        msdk::Event event;
        bool flag = false;
        expect_wait_ends_only_on([&] { flag = event.wait(timeout); }, [&] { event.set(); });
        EXPECT_TRUE(flag);

        msdk::LineQueue queue;
        std::optional<std::string> line;
        expect_wait_ends_only_on([&] { line = queue.get(timeout); }, [&] { queue.put("POS 1 2 3 4 5"); });
        EXPECT_EQ(line, "POS 1 2 3 4 5");
    }
}

namespace {

// What the checks below throw to end a wait.
struct CutShort {};

// Runs `wait` on a thread of its own with a wait check that throws CutShort on its second run;
// tells whether the wait ended that way.
bool cut_short_by_check(const std::function<void()>& wait) {
    bool cut_short = false;
    std::thread([&] {
        int runs = 0;
        const msdk::WaitCheck check([&] {
            if (++runs == 2) throw CutShort{};
        });
        try {
            wait();
        } catch (const CutShort&) {
            cut_short = true;
        }
    }).join();
    return cut_short;
}

}  // namespace

TEST(WaitCheck, CheckThatThrowsEndsEveryWaitOfItsThread) {
    msdk::Event never_set;
    msdk::LineQueue never_filled;
    msdk::RecursiveTimedMutex held;
    const std::lock_guard holder(held);
    EXPECT_TRUE(cut_short_by_check([&] { never_set.wait(); }));
    EXPECT_TRUE(cut_short_by_check([&] { never_set.wait(1e10); }));
    EXPECT_TRUE(cut_short_by_check([&] { never_filled.get(); }));
    EXPECT_TRUE(cut_short_by_check([&] { (void)msdk::lock_checked(held); }));
}

TEST(WaitCheck, SuspendedChecksLetTheWaitRunWhole) {
    msdk::Event never_set;
    bool inner_ran = false;
    EXPECT_FALSE(cut_short_by_check([&] {
        const msdk::WaitCheck::Suspended whole;
        // A check installed within runs all the same.
        const msdk::WaitCheck inner([&] { inner_ran = true; });
        never_set.wait(0.15);
    }));
    EXPECT_TRUE(inner_ran);
}
