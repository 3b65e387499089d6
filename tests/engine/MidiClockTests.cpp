// The keyboard's MIDI clock on the host's timeline: 24 pulses per quarter note whatever the time
// signature, each within one sample of its place, and the start, stop, position and continue
// messages a keyboard's rhythms follow.

#include "ProcessorHarness.h"
#include "engine/MidiClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;

// One message the clock wrote, at its sample on the whole timeline.
struct Timed
{
    double sample = 0.0; // the block's first sample on the timeline + the position in the block
    std::vector<int> bytes;
};

// A host playing from `startPpq` through a tempo map (bpm as a function of the quarter note the
// block starts at; the host changes tempo only between blocks), in blocks whose sizes `nextSize`
// gives. Keeps, for every pulse, where it ideally belongs.
class Host
{
public:
    std::function<double(double ppq)> tempoAt = [](double) { return 120.0; };
    std::function<int()> nextSize = [] { return 512; };

    // Plays until the host's position reaches `untilPpq`; returns every message written.
    std::vector<Timed> play(MidiClock& clock, double untilPpq)
    {
        std::vector<Timed> out;
        while (ppq < untilPpq)
            block(clock, true, out);
        return out;
    }

    std::vector<Timed> stoppedBlock(MidiClock& clock)
    {
        std::vector<Timed> out;
        block(clock, false, out);
        return out;
    }

    // Where quarter note q ideally sits on the timeline, in samples (from the blocks played).
    double idealSample(double q) const
    {
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
            if (b->ppq <= q + 1e-12)
                return b->sample + (q - b->ppq) * rate * 60.0 / b->bpm;
        return 0.0;
    }

    double ppq = 0.0;
    double sample = 0.0;

private:
    struct Block
    {
        double sample, ppq, bpm;
    };

    void block(MidiClock& clock, bool playing, std::vector<Timed>& out)
    {
        const int size = nextSize();
        const double bpm = tempoAt(ppq);
        juce::MidiBuffer midi;
        clock.renderBlock(midi, size, rate, bpm, ppq, playing);
        for (const auto& m : toMessages(midi))
            out.push_back({sample + m.sample, m.bytes});
        if (playing)
        {
            blocks.push_back({sample, ppq, bpm});
            ppq += size / (rate * 60.0 / bpm);
        }
        sample += size;
    }

    std::vector<Block> blocks;
};

std::vector<Timed> pulsesOf(const std::vector<Timed>& messages)
{
    std::vector<Timed> pulses;
    for (const auto& m : messages)
        if (m.bytes == std::vector<int>{0xF8})
            pulses.push_back(m);
    return pulses;
}

std::vector<std::vector<int>> nonPulses(const std::vector<Timed>& messages)
{
    std::vector<std::vector<int>> out;
    for (const auto& m : messages)
        if (m.bytes != std::vector<int>{0xF8})
            out.push_back(m.bytes);
    return out;
}

// Pulses placed from quarter `from` up to, not including, quarter `to`. A pulse goes at the
// sample at or just before its place, so one on `from` may sit up to a sample before it.
long pulsesBetween(const Host& host, const std::vector<Timed>& messages, double from, double to)
{
    const double first = host.idealSample(from) - 1.0, last = host.idealSample(to) - 1.0;
    const auto pulses = pulsesOf(messages);
    return std::count_if(pulses.begin(), pulses.end(),
                         [&](const Timed& p) { return p.sample > first && p.sample <= last; });
}

using Sequence = std::vector<std::vector<int>>;
} // namespace

TEST(MidiClock, pulses_per_bar_are_exact_and_each_within_a_sample_of_its_place)
{
    struct Case
    {
        const char* name;
        double quartersPerBar; // 4/4: 4; 6/8: six eighths, 3 quarters
        std::function<double(double)> tempo;
        std::function<int()> sizes;
    };
    std::mt19937 random(7);
    const auto fixed = [] { return 512; };
    const auto split = [&random] { return std::uniform_int_distribution<int>(1, 64)(random); };
    const auto at = [](double bpm) { return [bpm](double) { return bpm; }; };
    const auto change = [](double ppq) { return ppq < 16.0 ? 120.0 : ppq < 28.0 ? 60.0 : 240.0; };
    const Case cases[] = {
        {"4/4 at 60", 4.0, at(60.0), fixed},
        {"4/4 at 120", 4.0, at(120.0), fixed},
        {"4/4 at 240", 4.0, at(240.0), fixed},
        {"6/8 at 60", 3.0, at(60.0), fixed},
        {"6/8 at 120", 3.0, at(120.0), fixed},
        {"6/8 at 240", 3.0, at(240.0), fixed},
        {"4/4 through 120, 60 and 240", 4.0, change, fixed},
        {"6/8 through 120, 60 and 240", 3.0, change, fixed},
        {"4/4 at 120 in blocks of 1 to 64 samples", 4.0, at(120.0), split},
        {"6/8 through tempo changes in blocks of 1 to 64 samples", 3.0, change, split},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiClock clock;
        Host host;
        host.tempoAt = c.tempo;
        host.nextSize = c.sizes;
        const int bars = 12;
        const auto messages = host.play(clock, bars * c.quartersPerBar);
        const auto pulses = pulsesOf(messages);

        // Each bar, from its first sample (a pulse on the bar line belongs to the bar), gets its
        // quarters' 24 pulses each: 96 in 4/4, 72 in 6/8.
        for (int bar = 0; bar < bars; ++bar)
            EXPECT_EQ(pulsesBetween(host, messages, bar * c.quartersPerBar, (bar + 1) * c.quartersPerBar),
                      static_cast<long>(c.quartersPerBar * 24))
                << "bar " << bar;
        for (size_t k = 0; k < pulses.size(); ++k)
        {
            const double ideal = host.idealSample(static_cast<double>(k) / 24.0);
            ASSERT_LE(std::abs(pulses[k].sample - ideal), 1.0) << "pulse " << k;
        }
        EXPECT_EQ(nonPulses(messages), (Sequence{{0xF2, 0, 0}, {0xFA}}));
    }
}

TEST(MidiClock, start_continue_stop_and_position_follow_the_host)
{
    const Sequence startAtZero{{0xF2, 0x00, 0x00}, {0xFA}};
    {
        SCOPED_TRACE("start at zero: position 0, Start, and the first pulse on the first sample");
        MidiClock clock;
        Host host;
        const auto messages = host.play(clock, 0.01);
        EXPECT_EQ(nonPulses(messages), startAtZero);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[2].bytes, (std::vector<int>{0xF8}));
        EXPECT_EQ(messages[2].sample, 0.0);
    }
    {
        SCOPED_TRACE("start mid-song at quarter 10.3: the next sixteenth (42), Continue, pulses from 10.5");
        MidiClock clock;
        Host host;
        host.ppq = 10.3;
        const auto messages = host.play(clock, 12.0);
        EXPECT_EQ(nonPulses(messages), (Sequence{{0xF2, 42, 0}, {0xFB}}));
        const auto pulses = pulsesOf(messages);
        ASSERT_FALSE(pulses.empty());
        EXPECT_NEAR(pulses.front().sample, host.idealSample(10.5), 1.0);
        EXPECT_EQ(pulsesBetween(host, messages, 10.0, 12.0), 36); // from 10.5: one and a half quarters
    }
    {
        SCOPED_TRACE("start at bar 300: the position needs both bytes");
        MidiClock clock;
        Host host;
        host.ppq = 1196.0; // sixteenth 4784 = 37 * 128 + 48
        EXPECT_EQ(nonPulses(host.play(clock, 1196.1)), (Sequence{{0xF2, 48, 37}, {0xFB}}));
    }
    {
        SCOPED_TRACE("a loop from quarter 8 back to 4 while playing: Stop, position 16, Continue");
        MidiClock clock;
        Host host;
        host.play(clock, 8.0);
        host.ppq = 4.0;
        const auto messages = host.play(clock, 4.5);
        EXPECT_EQ(nonPulses(messages), (Sequence{{0xFC}, {0xF2, 16, 0}, {0xFB}}));
        EXPECT_EQ(pulsesBetween(host, messages, 4.0, 4.5), 12);
        EXPECT_EQ(messages[3].bytes, (std::vector<int>{0xF8}));
    }
    {
        SCOPED_TRACE("a stop: Stop once, then nothing while stopped; playing again continues");
        MidiClock clock;
        Host host;
        host.play(clock, 2.0);
        EXPECT_EQ(nonPulses(host.stoppedBlock(clock)), (Sequence{{0xFC}}));
        EXPECT_TRUE(host.stoppedBlock(clock).empty());
        EXPECT_TRUE(host.stoppedBlock(clock).empty());
        host.ppq = 2.0; // the host goes on from quarter 2
        EXPECT_EQ(nonPulses(host.play(clock, 2.5)), (Sequence{{0xF2, 8, 0}, {0xFB}}));
    }
    {
        SCOPED_TRACE("stopped from the start: nothing at all");
        MidiClock clock;
        Host host;
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(host.stoppedBlock(clock).empty());
    }
    {
        SCOPED_TRACE("the port got Stop elsewhere: position and Continue, no Stop of its own");
        MidiClock clock;
        Host host;
        host.play(clock, 1.0);
        clock.restart();
        host.ppq = 1.0;
        EXPECT_EQ(nonPulses(host.play(clock, 1.5)), (Sequence{{0xF2, 4, 0}, {0xFB}}));
    }
    {
        SCOPED_TRACE("a count-in before the song: Start now, the first pulse at quarter 0");
        MidiClock clock;
        Host host;
        host.ppq = -1.0;
        const auto messages = host.play(clock, 0.5);
        EXPECT_EQ(nonPulses(messages), startAtZero);
        EXPECT_NEAR(pulsesOf(messages).front().sample, host.idealSample(0.0), 1.0);
        EXPECT_EQ(pulsesBetween(host, messages, -1.0, 0.5), 12);
    }
}
