#include "Internals.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

juce::var randomPattern(std::mt19937& random, int notes)
{
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    juce::Array<juce::var> events;
    events.ensureStorageAllocated(notes);
    for (int i = 0; i < notes; ++i)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty("beat", integer(0, 63) / 16.0);
        e->setProperty("dur", integer(1, 48) / 16.0);
        e->setProperty("note", integer(30, 90));
        e->setProperty("ch", integer(1, 16));
        e->setProperty("vel", integer(1, 127));
        events.add(juce::var(e));
    }
    auto* pattern = new juce::DynamicObject();
    pattern->setProperty("lengthBeats", integer(1, 16) * 0.25);
    pattern->setProperty("freeRun", integer(0, 1) == 1);
    pattern->setProperty("events", events);
    return juce::var(pattern);
}

// Renders blocks on its own thread as an audio thread would, never sleeping, through a
// host that plays, jumps and stops; keeps track of the notes the output leaves on.
class RenderThread
{
public:
    explicit RenderThread(GroovePlayer& g) : groove(g)
    {
        midi.ensureSize(256 * 1024); // room for any flush, so rendering itself allocates nothing
        worker = std::thread([this] { run(); });
    }

    ~RenderThread()
    {
        if (worker.joinable())
            finish();
    }

    // Renders until one whole block has been rendered after this call, then stops.
    void finish()
    {
        finishRequested = true;
        worker.join();
    }

    std::atomic<bool> finishRequested{false};
    std::atomic<long> rendered{0};
    std::atomic<long> skipped{0};

    // Read after finish().
    std::bitset<GroovePlayer::numKeys> leftOn;
    Clock::duration longestCall{};        // wall time, rendering and any preemption included
    Clock::duration longestSkippedCall{}; // a call that found the lock busy
    Clock::duration longestSkipRun{};     // from the first skip of a run to the next rendered block

private:
    void run()
    {
        constexpr int samples = 512;
        constexpr double rate = 48000.0;
        double ppq = 0.0;
        long block = 0;
        Clock::time_point firstSkip{};
        bool skipping = false;

        for (;;)
        {
            const bool last = finishRequested.load();
            const bool hostPlaying = (block / 300) % 3 != 2; // plays for a while, then stops
            if (block % 97 == 0)
                ppq = static_cast<double>(block % 5); // the host jumps now and then

            const auto before = Clock::now();
            const bool done = groove.renderBlock(midi, samples, rate, 120.0, ppq, hostPlaying);
            const auto after = Clock::now();
            longestCall = std::max(longestCall, after - before);

            if (done)
            {
                ++rendered;
                if (skipping)
                    longestSkipRun = std::max(longestSkipRun, after - firstSkip);
                skipping = false;
            }
            else
            {
                ++skipped;
                longestSkippedCall = std::max(longestSkippedCall, after - before);
                if (!skipping)
                    firstSkip = before;
                skipping = true;
            }

            for (const auto metadata : midi)
            {
                const auto* d = metadata.data;
                const size_t key = static_cast<size_t>((d[0] & 0x0F) * 128 + d[1]);
                if ((d[0] & 0xF0) == 0x90 && d[2] > 0)
                    leftOn.set(key);
                else
                    leftOn.reset(key);
            }
            midi.clear();

            if (hostPlaying)
                ppq += samples / rate * 2.0;
            ++block;
            if (last && done)
                return;
        }
    }

    GroovePlayer& groove;
    juce::MidiBuffer midi;
    std::thread worker;
};
} // namespace

TEST(GrooveStress, replacing_and_stopping_ten_thousand_times_while_blocks_render_leaves_no_note_on)
{
    GroovePlayer groove;
    RenderThread audio(groove);

    std::mt19937 random(11);
    std::vector<juce::var> patterns;
    for (int i = 0; i < 64; ++i)
        patterns.push_back(randomPattern(random, std::uniform_int_distribution<int>(0, 16)(random)));

    for (int i = 0; i < 10000; ++i)
    {
        if (i % 3 == 2)
            groove.stop();
        else
            groove.setPattern(patterns[static_cast<size_t>(i) % patterns.size()]);
    }
    groove.stop();
    audio.finish();

    EXPECT_TRUE(audio.leftOn.none()) << audio.leftOn.count() << " notes left on after the final stop";
    EXPECT_TRUE(GrooveInternals::sounding(groove).none());
    EXPECT_GT(audio.rendered.load(), 0);

    std::cout << "[ figures  ] blocks rendered " << audio.rendered << ", skipped on a busy lock "
              << audio.skipped << ", longest renderBlock " << microseconds(audio.longestCall)
              << " us (one that skipped " << microseconds(audio.longestSkippedCall)
              << " us), longest run of skips " << microseconds(audio.longestSkipRun) << " us\n";
}

TEST(GrooveStress, a_huge_pattern_is_read_while_blocks_go_on_rendering)
{
    // 100,000 notes, read and sorted on the message thread before the lock is taken: the audio
    // thread keeps rendering all along and at most misses the blocks that meet the swap.
    std::mt19937 random(5);
    const auto huge = randomPattern(random, 100000);
    const auto small = randomPattern(random, 8);

    GroovePlayer groove;
    groove.setPattern(small);
    RenderThread audio(groove);
    while (audio.rendered.load() < 10)
        std::this_thread::yield();

    Clock::duration shortestInstall = Clock::duration::max();
    long leastRenderedDuringInstall = std::numeric_limits<long>::max();
    for (int i = 0; i < 3; ++i)
    {
        const long renderedBefore = audio.rendered.load();
        const auto start = Clock::now();
        groove.setPattern(huge);
        const auto installed = Clock::now() - start;
        leastRenderedDuringInstall =
            std::min(leastRenderedDuringInstall, audio.rendered.load() - renderedBefore);
        shortestInstall = std::min(shortestInstall, installed);

        groove.setPattern(small); // frees the huge list here, on this thread
        const long renderedAfter = audio.rendered.load();
        while (audio.rendered.load() < renderedAfter + 10)
            std::this_thread::yield();
    }
    groove.stop();
    audio.finish();

    // Had the reading been done under the lock, no block could have been rendered meanwhile.
    EXPECT_GT(leastRenderedDuringInstall, 0);
    EXPECT_TRUE(audio.leftOn.none());

    std::cout << "[ figures  ] installing 100,000 notes took at least "
              << microseconds(shortestInstall) / 1000.0 << " ms, with at least " << leastRenderedDuringInstall
              << " blocks rendered meanwhile; longest renderBlock " << microseconds(audio.longestCall)
              << " us (one that skipped " << microseconds(audio.longestSkippedCall)
              << " us), longest run of skipped blocks " << microseconds(audio.longestSkipRun)
              << " us (skipped " << audio.skipped << " of " << audio.rendered + audio.skipped << ")\n";
}
