/*
 * Checks a fixed-size queue for its exact capacity and first-in, first-out order on one thread,
 * then repeats the order check with one pushing and one popping thread.
 */
#include "common/SpscQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(SpscQueue, holds_capacity_less_one_entries_and_drops_the_newest_when_full)
{
    SpscQueue<int, 8> queue;
    // A size of 8 holds 7 entries, so 0 to 6 fit and the eighth push is refused.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(queue.push(i)) << i;
    EXPECT_FALSE(queue.push(99));
    EXPECT_EQ(queue.getNumReady(), 7);

    int taken[8] = {};
    ASSERT_EQ(queue.pop(taken, 3), 3);
    EXPECT_EQ((std::vector<int>(taken, taken + 3)), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(queue.push(7)) << "a pop frees room";

    std::vector<int> rest;
    queue.popAll([&rest](int entry) { rest.push_back(entry); });
    EXPECT_EQ(rest, (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(queue.pop(taken, 8), 0);
}

TEST(SpscQueue, one_writer_and_one_reader_on_two_threads_see_every_entry_in_order)
{
    SpscQueue<int, 64> queue;
    constexpr int count = 20000;
    std::thread writer(
        [&queue]
        {
            // The counter advances only after a successful push, so a full queue makes the writer
            // retry the same number instead of skipping it.
            for (int i = 0; i < count;)
                if (queue.push(i))
                    ++i;
        });

    std::vector<int> seen;
    seen.reserve(count);
    while (static_cast<int>(seen.size()) < count)
        queue.popAll([&seen](int entry) { seen.push_back(entry); });
    writer.join();

    for (int i = 0; i < count; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}
