#include "manipulator_sdk/sync.h"

#include <gtest/gtest.h>

#include <string>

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
