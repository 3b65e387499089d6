// The direct port's sample clock, with the hand-over moments written out: blocks keep the host's
// spacing whatever its rhythm of calls, due times never go back, never come sooner than the
// margin after a hand-over, and a lead the host built up is given back.

#include "direct/PortClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSamples = 256;
constexpr double blockMs = blockSamples * 1000.0 / rate; // 5.333 ms

struct Placed
{
    double nowMs;
    PortClock::Block block;
};

// Places `count` blocks handed over at the moments `when(k)` returns.
std::vector<Placed> placeBlocks(int count, const std::function<double(int)>& when, int samples = blockSamples)
{
    PortClock clock;
    std::vector<Placed> placed;
    for (int k = 0; k < count; ++k)
    {
        const double now = when(k);
        placed.push_back({now, clock.place(now, samples, rate)});
    }
    return placed;
}

// What must hold whatever the host does.
void expectSound(const std::vector<Placed>& placed)
{
    for (size_t k = 0; k < placed.size(); ++k)
    {
        SCOPED_TRACE(k);
        const auto& b = placed[k].block;
        EXPECT_GE(b.startMs, placed[k].nowMs + PortClock::marginMs - 1e-9) << "due sooner than the margin";
        EXPECT_LE(b.startMs, placed[k].nowMs + PortClock::marginMs + PortClock::maxLeadMs + 1e-9);
        EXPECT_GE(b.endMs, b.startMs);
        if (k > 0)
        {
            EXPECT_GE(b.startMs, placed[k - 1].block.endMs - 1e-9)
                << "a block starts before the last one ended";
        }
    }
}

double latestLead(const std::vector<Placed>& placed)
{
    const auto& last = placed.back();
    return last.block.startMs - (last.nowMs + PortClock::marginMs);
}
} // namespace

TEST(PortClock, blocks_in_real_time_are_due_the_margin_after_hand_over_at_the_hosts_spacing)
{
    const auto placed = placeBlocks(2000, [](int k) { return 1000.0 + k * blockMs; });
    expectSound(placed);
    for (size_t k = 0; k < placed.size(); ++k)
    {
        EXPECT_NEAR(placed[k].block.startMs, placed[k].nowMs + 2.0, 1e-6) << k;
        EXPECT_NEAR(placed[k].block.msPerSample, 1000.0 / rate, 1e-12) << k;
    }
    EXPECT_NEAR(placed[5].block.dueMs(128), placed[5].nowMs + 2.0 + 128 * 1000.0 / rate, 1e-6);
}

TEST(PortClock, host_patterns_keep_order_margin_and_spacing)
{
    struct Case
    {
        const char* name;
        std::function<double(int)> when;
        bool exactSpacing; // every block exactly one block after the previous one
    };
    const Case cases[] = {
        {"back to back, 0.8 s of audio in 8 ms", [](int k) { return 1000.0 + k * 0.05; }, true},
        {"bunches of 8 then a pause", [](int k) { return 1000.0 + (k / 8) * 8 * blockMs + (k % 8) * 0.02; },
         true},
        {"ten times real time", [](int k) { return 1000.0 + k * blockMs / 10.0; }, false},
        {"jitter of up to 3 ms", [](int k) { return 1000.0 + k * blockMs + ((k * 7919) % 13) * 0.25; },
         false},
        {"a pause of 300 ms every 100 blocks", [](int k) { return 1000.0 + k * blockMs + (k / 100) * 300.0; },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto placed = placeBlocks(150, c.when); // 0.8 s: within the lead a host may take
        expectSound(placed);
        for (size_t k = 1; c.exactSpacing && k < placed.size(); ++k)
        {
            ASSERT_NEAR(placed[k].block.startMs - placed[0].block.startMs, static_cast<double>(k) * blockMs,
                        1e-6)
                << k;
        }
    }
}

TEST(PortClock, a_host_far_ahead_is_followed_at_most_a_second_ahead_and_never_backwards)
{
    // A 60 s export in 0.6 s: the port's time runs faster once the lead is a second.
    const int blocks = static_cast<int>(60.0 / (blockMs / 1000.0));
    const auto placed = placeBlocks(blocks, [](int k) { return 1000.0 + k * 0.0001 * blockMs * 10; });
    expectSound(placed);
    EXPECT_LE(latestLead(placed), PortClock::maxLeadMs + 1e-6);
    EXPECT_GT(latestLead(placed), PortClock::maxLeadMs - 10.0);
}

TEST(PortClock, a_late_block_anchors_again_and_the_lead_it_leaves_is_given_back)
{
    // Real time, with one block 20 ms late at 1 s: the blocks after it come on time, so they are
    // 20 ms ahead of their hand-over; within a few seconds the margin is back to 2 ms.
    const auto when = [](int k)
    {
        const double onTime = 1000.0 + k * blockMs;
        return k == 188 ? onTime + 20.0 : onTime;
    };
    const auto placed = placeBlocks(188 * 5, when);
    expectSound(placed);
    EXPECT_NEAR(placed[188].block.startMs, placed[188].nowMs + 2.0, 1e-6) << "anchored at the late block";
    EXPECT_NEAR(placed[189].block.startMs - (placed[189].nowMs + 2.0), 20.0, 0.2)
        << "the next ones are ahead";
    EXPECT_LT(latestLead(placed), 0.5) << "given back within 4 s";

    // Given back gently: no block is shortened by more than the catch-up share.
    for (size_t k = 1; k < placed.size(); ++k)
        EXPECT_GE(placed[k].block.msPerSample, (1.0 - PortClock::catchUpShare) * 1000.0 / rate - 1e-12) << k;
}

TEST(PortClock, a_reset_or_a_pause_anchors_the_next_block_at_its_hand_over)
{
    PortClock clock;
    clock.place(1000.0, blockSamples, rate);
    const auto ahead = clock.place(1000.1, blockSamples, rate);
    EXPECT_NEAR(ahead.startMs, 1002.0 + blockMs, 1e-9);
    const auto afterPause = clock.place(5000.0, blockSamples, rate);
    EXPECT_NEAR(afterPause.startMs, 5002.0, 1e-9);
    clock.reset();
    EXPECT_NEAR(clock.place(5000.5, blockSamples, rate).startMs, 5002.5, 1e-9);
}

TEST(PortClock, positions_beyond_the_block_are_due_at_its_end_and_an_empty_block_takes_no_time)
{
    PortClock clock;
    const auto block = clock.place(1000.0, blockSamples, rate);
    EXPECT_NEAR(block.dueMs(-5), block.startMs, 1e-9);
    EXPECT_NEAR(block.dueMs(100000), block.endMs, 1e-9);
    const auto empty = clock.place(1000.0, 0, rate);
    EXPECT_NEAR(empty.startMs, block.endMs, 1e-9);
    EXPECT_NEAR(empty.endMs, empty.startMs, 1e-9);
    const auto noRate = clock.place(1000.0, blockSamples, 0.0);
    EXPECT_NEAR(noRate.dueMs(200), noRate.startMs, 1e-9);
}

// Blocks that hand nothing over are skipped, not placed: the clock is carried over them without
// the time. Whatever the host did meanwhile, the next block placed keeps the margin, the lead's
// cap and the order; in real time it lands where placing every block would have put it.
TEST(PortClock, skipped_blocks_are_carried_over_and_the_next_block_placed_keeps_the_rules)
{
    struct Case
    {
        const char* what;
        int skipped;
        double nowAfterSkips; // the hand-over of the block placed after the skipped ones
        double expectedStart;
    };
    // The first block is handed over at 1000 ms and due at 1002; the skipped blocks follow it.
    const auto carried = [](int skipped) { return 1002.0 + (skipped + 1) * blockMs; };
    const Case cases[] = {
        {"in real time", 100, 1000.0 + 101 * blockMs, carried(100)},
        {"slightly ahead", 100, 1000.0 + 101 * blockMs - 3.0, carried(100)},
        {"the host fell behind meanwhile", 100, 1000.0 + 101 * blockMs + 50.0, 1002.0 + 101 * blockMs + 50.0},
        {"back to back, within the lead", 100, 1000.5, carried(100)},
        {"back to back, beyond the lead", 300, 1000.5, 1000.5 + PortClock::marginMs + PortClock::maxLeadMs},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PortClock clock;
        const auto first = clock.place(1000.0, blockSamples, rate);
        for (int k = 0; k < c.skipped; ++k)
            clock.skip(blockSamples, rate);
        const auto next = clock.place(c.nowAfterSkips, blockSamples, rate);
        EXPECT_NEAR(next.startMs, c.expectedStart, 1e-6);
        EXPECT_GE(next.startMs, first.endMs);
        EXPECT_GE(next.startMs, c.nowAfterSkips + PortClock::marginMs - 1e-9);
        EXPECT_LE(next.startMs, c.nowAfterSkips + PortClock::marginMs + PortClock::maxLeadMs + 1e-9);
    }

    // Nothing placed yet: skipping does not anchor; the first block placed anchors at its hand-over.
    PortClock fresh;
    fresh.skip(blockSamples, rate);
    EXPECT_NEAR(fresh.place(3000.0, blockSamples, rate).startMs, 3002.0, 1e-9);
}
