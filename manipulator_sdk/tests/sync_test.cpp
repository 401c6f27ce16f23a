#include "manipulator_sdk/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "manipulator_sdk/arm_controller.h"

namespace msdk = manipulator_sdk;

TEST(BlockingQueue, FullQueueDropsItsOldestItems) {
    msdk::BlockingQueue<int> queue(3);
    for (int item = 1; item <= 5; ++item) queue.put(item);
    EXPECT_EQ(queue.size(), 3u);
    for (int expected : {3, 4, 5}) EXPECT_EQ(queue.get_nowait(), expected);
    EXPECT_TRUE(queue.empty());
}

TEST(BlockingQueue, UnboundedByDefault) {
    msdk::BlockingQueue<int> queue;
    for (int item = 0; item < 100'000; ++item) queue.put(item);
    EXPECT_EQ(queue.size(), 100'000u);
    EXPECT_EQ(queue.get_nowait(), 0);
}

// A reader that falls behind a flooding board finds the newest lines, and memory stays bounded.
TEST(BlockingQueue, ControllerKeepsTheNewestReceivedLines) {
    msdk::ArmController controller;
    const std::size_t extra = 7;
    for (std::size_t n = 0; n < msdk::RECEIVED_LINES_KEPT + extra; ++n)
        controller.incoming().put("POS " + std::to_string(n));
    EXPECT_EQ(controller.incoming().size(), msdk::RECEIVED_LINES_KEPT);
    EXPECT_EQ(controller.incoming().get_nowait(), "POS " + std::to_string(extra));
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
