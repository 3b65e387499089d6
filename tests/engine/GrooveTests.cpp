// The groove player through a real processor on a scripted host timeline. Long (about 700
// lines) for its tables: each scenario is a list of blocks with the exact bytes they must give.

#include "Internals.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <numeric>
#include <random>

using namespace testing_support;

namespace
{
// A processor in a host whose play head the test sets before every block.
struct Host
{
    explicit Host(double sampleRate = 48000.0)
    {
        processor.setPlayHead(&head);
        processor.prepareToPlay(sampleRate, 4096);
    }

    void play(const juce::var& pattern) { processor.playGroove(pattern); }
    void play(const char* json) { play(juce::JSON::parse(json)); }
    void stop() { processor.stopGroove(); }

    std::vector<Message> playingBlock(double ppq, int samples, double bpm = 120.0)
    {
        head.set(bpm, ppq, true);
        return runBlock(processor, {}, samples);
    }

    // A stopped transport that reports no tempo, as the standalone application's player does.
    std::vector<Message> stoppedBlock(int samples)
    {
        head.set(std::nullopt, std::nullopt, false);
        return runBlock(processor, {}, samples);
    }

    KeyvaneProcessor processor;
    ScriptedPlayHead head;
};

//==============================================================================
// Scenarios: what the page does and the host plays, with the bytes the host receives.

struct Step
{
    enum Kind
    {
        playPattern,
        stopGroove,
        hostPlaying,
        hostStopped
    };

    Kind kind = hostPlaying;
    juce::var pattern;
    double ppq = 0.0;
    int samples = 0;
    double bpm = 120.0;
    std::vector<Message> expected;
};

Step play(const juce::var& pattern)
{
    return {Step::playPattern, pattern, 0.0, 0, 120.0, {}};
}

Step play(const char* json)
{
    return play(juce::JSON::parse(json));
}

Step stop()
{
    return {Step::stopGroove, {}, 0.0, 0, 120.0, {}};
}

Step host(double ppq, int samples, std::vector<Message> expected, double bpm = 120.0)
{
    return {Step::hostPlaying, {}, ppq, samples, bpm, std::move(expected)};
}

Step stopped(int samples, std::vector<Message> expected)
{
    return {Step::hostStopped, {}, 0.0, samples, 120.0, std::move(expected)};
}

struct Scenario
{
    const char* behaviour;
    std::vector<Step> steps;
    double sampleRate = 48000.0; // at 120 bpm one beat is 24000 samples
};

void runScenario(const Scenario& scenario)
{
    SCOPED_TRACE(scenario.behaviour);
    Host h(scenario.sampleRate);
    for (size_t i = 0; i < scenario.steps.size(); ++i)
    {
        const auto& step = scenario.steps[i];
        switch (step.kind)
        {
            case Step::playPattern:
                h.play(step.pattern);
                break;
            case Step::stopGroove:
                h.stop();
                break;
            case Step::hostPlaying:
                EXPECT_EQ(h.playingBlock(step.ppq, step.samples, step.bpm), step.expected) << "step " << i;
                break;
            case Step::hostStopped:
                EXPECT_EQ(h.stoppedBlock(step.samples), step.expected) << "step " << i;
                break;
        }
    }
}

juce::var arrayOf(std::initializer_list<juce::var> items)
{
    return juce::Array<juce::var>(items);
}
} // namespace

TEST(Groove, one_kick_loop_plays_on_the_host_timeline_to_the_sample)
{
    // 4 beats, note 36 velocity 110 for half a beat on channel 10; 120 bpm, 48 kHz, 512-sample
    // blocks from ppq 0: a block is 0.021333 beats, so beat 0.5 falls in the 24th block.
    Host h;
    h.play(R"({"lengthBeats": 4, "events": [{"beat": 0, "note": 36, "vel": 110, "dur": 0.5, "ch": 10}]})");

    struct Heard
    {
        int block;
        Message message;
        bool operator==(const Heard& o) const { return block == o.block && message == o.message; }
    };
    std::vector<Heard> heard;
    for (int block = 0; block < 400; ++block)
        for (const auto& m : h.playingBlock(block * 512 / 24000.0, 512))
            heard.push_back({block, m});

    // Beat 4 is sample 96000 (block 187, sample 256), beat 8 is sample 192000 (block 375, sample 0).
    const std::vector<Heard> expected = {
        {0, {0, {0x99, 0x24, 0x6E}}},     {23, {224, {0x89, 0x24, 0x00}}}, {187, {256, {0x99, 0x24, 0x6E}}},
        {210, {480, {0x89, 0x24, 0x00}}}, {375, {0, {0x99, 0x24, 0x6E}}},  {398, {224, {0x89, 0x24, 0x00}}},
    };
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(heard[i].block, expected[i].block) << i;
        EXPECT_EQ(heard[i].message, expected[i].message) << i;
    }
}

TEST(Groove, patterns_play_as_the_page_wrote_them_with_values_brought_into_range)
{
    const std::vector<Scenario> scenarios = {
        {"a beat past the loop end wraps into the loop (5 plays at 1)",
         {play(R"({"lengthBeats": 4, "events": [{"beat": 5}]})"),
          host(0, 96000, {{24000, {0x90, 0x3C, 0x64}}, {30000, {0x80, 0x3C, 0x00}}})}},
        {"a negative beat plays at the loop start",
         {play(R"({"lengthBeats": 4, "events": [{"beat": -2}]})"),
          host(0, 96000, {{0, {0x90, 0x3C, 0x64}}, {6000, {0x80, 0x3C, 0x00}}})}},
        {"a note longer than the loop ends 3.999 beats after it starts, before it starts again",
         {play(R"({"lengthBeats": 4, "events": [{"beat": 1, "dur": 10}]})"),
          host(0, 88200, {{22050, {0x90, 0x3C, 0x64}}}),
          host(4, 88200, {{22027, {0x80, 0x3C, 0x00}}, {22050, {0x90, 0x3C, 0x64}}})},
         44100.0},
        {"a note of no length lasts 0.01 beats",
         {play(R"({"lengthBeats": 4, "events": [{"beat": 1, "dur": 0}]})"),
          host(0, 88200, {{22050, {0x90, 0x3C, 0x64}}, {22270, {0x80, 0x3C, 0x00}}})},
         44100.0},
        {"two identical notes retrigger the key and a single note-off ends it",
         {play(R"({"events": [{"beat": 1, "dur": 0.5}, {"beat": 1, "dur": 0.5}]})"),
          host(0, 96000,
               {{24000, {0x90, 0x3C, 0x64}},
                {24000, {0x80, 0x3C, 0x00}},
                {24000, {0x90, 0x3C, 0x64}},
                {36000, {0x80, 0x3C, 0x00}}})}},
        {"a note-off less than 1e-9 beats after a note-on of the same key goes first",
         {play(R"({"events": [{"beat": 0.5, "dur": 0.5000000005, "note": 40}, {"beat": 1, "note": 40}]})"),
          host(0, 96000,
               {{12000, {0x90, 0x28, 0x64}},
                {24000, {0x80, 0x28, 0x00}},
                {24000, {0x90, 0x28, 0x64}},
                {30000, {0x80, 0x28, 0x00}}})}},
        {"a loop length of 0.1 is played as 0.25",
         {play(R"({"lengthBeats": 0.1, "events": [{"beat": 0.125, "dur": 0.0625}]})"),
          host(0, 24000,
               {{3000, {0x90, 0x3C, 0x64}},
                {4500, {0x80, 0x3C, 0x00}},
                {9000, {0x90, 0x3C, 0x64}},
                {10500, {0x80, 0x3C, 0x00}},
                {15000, {0x90, 0x3C, 0x64}},
                {16500, {0x80, 0x3C, 0x00}},
                {21000, {0x90, 0x3C, 0x64}},
                {22500, {0x80, 0x3C, 0x00}}})}},
        {"notes, velocities and channels are clamped",
         {play(R"({"events": [{"note": 200, "vel": 0, "ch": 20, "dur": 0.5},
                              {"beat": 1, "note": -5, "vel": 500, "ch": 0}]})"),
          host(0, 48000,
               {{0, {0x9F, 0x7F, 0x01}},
                {12000, {0x8F, 0x7F, 0x00}},
                {24000, {0x90, 0x00, 0x7F}},
                {30000, {0x80, 0x00, 0x00}}})}},
        {"missing keys and elements that are not objects take the defaults: a quarter-beat note 60 at 0 of 4",
         {play(R"({"events": [7, {}, {"beat": 3.5, "dur": 0.125}]})"), host(0, 96000,
                                                                            {{0, {0x90, 0x3C, 0x64}},
                                                                             {0, {0x80, 0x3C, 0x00}},
                                                                             {0, {0x90, 0x3C, 0x64}},
                                                                             {6000, {0x80, 0x3C, 0x00}},
                                                                             {84000, {0x90, 0x3C, 0x64}},
                                                                             {87000, {0x80, 0x3C, 0x00}}})}},
        {"text gives its leading number and null counts as 0",
         {play(R"({"events": [{"beat": "0.5", "note": "40.9", "vel": null, "dur": null}]})"),
          host(0, 24000, {{12000, {0x90, 0x28, 0x01}}, {12240, {0x80, 0x28, 0x00}}})}},
        {"numbers beyond the int range clamp like any other out-of-range value",
         {play(R"({"events": [{"beat": 1, "note": 1e12, "vel": -1e12, "ch": 1e300}]})"),
          host(0, 48000, {{24000, {0x9F, 0x7F, 0x01}}, {30000, {0x8F, 0x7F, 0x00}}})}},
        {"an infinite length takes the default, an infinite beat the start, a NaN length the shortest",
         {play(R"({"lengthBeats": "inf", "events": [{"beat": "inf", "dur": "nan", "note": 61},
                                                     {"beat": 5, "note": 62}]})"),
          host(0, 48000,
               {{0, {0x90, 0x3D, 0x64}},
                {240, {0x80, 0x3D, 0x00}},
                {24000, {0x90, 0x3E, 0x64}},
                {30000, {0x80, 0x3E, 0x00}}})}},
        {"events given as an object play nothing",
         {play(R"({"lengthBeats": 4, "events": {"beat": 0}})"), host(0, 96000, {})}},
    };

    for (const auto& scenario : scenarios)
        runScenario(scenario);
}

TEST(Groove, follows_the_host_and_the_page_through_jumps_stops_and_free_run)
{
    const char* longKick = R"({"events": [{"beat": 0, "note": 36, "dur": 2}]})";
    const Message kickOn{0, {0x90, 0x24, 0x64}};
    const Message kickOff{0, {0x80, 0x24, 0x00}};

    const std::vector<Scenario> scenarios = {
        {"the host looping from 8 back to 0 ends sounding notes first, then plays from beat 0",
         {play(R"({"events": [{"beat": 0, "note": 36, "dur": 0.5}, {"beat": 2, "note": 38, "dur": 3}]})"),
          host(4, 48000, {{0, {0x90, 0x24, 0x64}}, {12000, {0x80, 0x24, 0x00}}}),
          host(6, 48000, {{0, {0x90, 0x26, 0x64}}}),
          host(0, 24000, {{0, {0x80, 0x26, 0x00}}, {0, {0x90, 0x24, 0x64}}, {12000, {0x80, 0x24, 0x00}}})}},
        {"stopping ends sounding notes at the next block and nothing more is rendered",
         {play(longKick), host(0, 6000, {kickOn}), stop(), host(0.25, 6000, {kickOff}),
          host(0.5, 96000, {})}},
        {"a stop followed by a new pattern before the next block flushes nothing",
         {play(longKick), host(0, 6000, {kickOn}), stop(), play(R"({"events": [{"beat": 0.5, "note": 38}]})"),
          host(0.25, 12000, {{6000, {0x90, 0x26, 0x64}}}),
          host(0.75, 96000, {{0, {0x80, 0x26, 0x00}}, {90000, {0x90, 0x26, 0x64}}})}},
        {"a stop is carried out even by an empty block",
         {play(longKick), host(0, 6000, {kickOn}), stop(), host(0.25, 0, {kickOff}), host(0.25, 6000, {})}},
        {"a pattern that is a number plays nothing but keeps playing: old notes end at the next jump",
         {play(longKick), host(0, 6000, {kickOn}), play(juce::var(42)), host(0.25, 96000, {}),
          host(0, 6000, {kickOff})}},
        {"a pattern that is text plays nothing but keeps playing",
         {play(longKick), host(0, 6000, {kickOn}), play(juce::var("text")), host(0.25, 96000, {}),
          host(0, 6000, {kickOff})}},
        {"a pattern that is an array plays nothing but keeps playing",
         {play(longKick), host(0, 6000, {kickOn}), play(arrayOf({1, 2})), host(0.25, 96000, {}),
          host(0, 6000, {kickOff})}},
        {"the host stopping with free-run off ends sounding notes once, and playing again starts afresh",
         {play(longKick), host(0, 6000, {kickOn}), stopped(6000, {kickOff}), stopped(96000, {}),
          host(0, 6000, {kickOn})}},
        {"free-run plays from beat 0 at 120 bpm, then hands over to the host with a flush",
         {play(
              R"({"freeRun": true, "events": [{"beat": 0, "note": 36, "dur": 3}, {"beat": 1, "note": 38}]})"),
          stopped(24000, {kickOn}), stopped(24000, {{0, {0x90, 0x26, 0x64}}, {6000, {0x80, 0x26, 0x00}}}),
          host(9, 24000, {kickOff, {0, {0x90, 0x26, 0x64}}, {6000, {0x80, 0x26, 0x00}}})}},
        {"free-run keeps the last tempo the host reported",
         {play(R"({"freeRun": true, "events": [{"beat": 1, "note": 38}]})"), host(0, 48000, {}, 60.0),
          stopped(48000, {}), stopped(48000, {{0, {0x90, 0x26, 0x64}}, {12000, {0x80, 0x26, 0x00}}})}},
        {"a host position a hair before where the last block ended plays no event twice",
         {play(R"({"events": [{"beat": 0.9999999995, "note": 36}]})"),
          host(0, 24000, {{23999, {0x90, 0x24, 0x64}}}), host(1 - 1e-9, 6000, {})}},
        {"an event less than a millionth of a sample before a block's end plays at the next block's start",
         {play(R"({"events": [{"beat": 0.9999999999995, "note": 36}]})"), host(0, 24000, {}),
          host(1, 6000, {kickOn})}},
        {"a host position a hair after where the last block ended loses no event",
         {play(R"({"events": [{"beat": 1.0000000000005, "note": 36}]})"), host(0, 24000, {}),
          host(1 + 1e-12, 6000, {kickOn})}},
    };

    for (const auto& scenario : scenarios)
        runScenario(scenario);
}

TEST(Groove, a_busy_lock_skips_the_block_without_waiting_and_the_next_block_flushes)
{
    Host h;
    h.play(R"({"events": [{"beat": 0, "note": 36, "dur": 2}]})");
    EXPECT_EQ(h.playingBlock(0, 6000), (std::vector<Message>{{0, {0x90, 0x24, 0x64}}}));

    {
        const juce::SpinLock::ScopedLockType held(
            GrooveInternals::lock(ProcessorInternals::groove(h.processor)));
        juce::MidiBuffer midi;
        EXPECT_FALSE(
            ProcessorInternals::groove(h.processor).renderBlock(midi, 6000, 48000.0, 120.0, 0.25, true));
        EXPECT_TRUE(midi.isEmpty());
        EXPECT_TRUE(h.playingBlock(0.25, 6000).empty()); // processBlock returns: it never waits
    }

    // The skipped block leaves a gap on the host's timeline, which counts as a jump.
    EXPECT_EQ(h.playingBlock(0.5, 6000), (std::vector<Message>{{0, {0x80, 0x24, 0x00}}}));
}

TEST(Groove, a_sample_rate_of_zero_renders_nothing_but_still_flushes)
{
    GroovePlayer groove;
    groove.setPattern(juce::JSON::parse(R"({"events": [{"beat": 0, "note": 36, "dur": 2}]})"));
    juce::MidiBuffer midi;
    groove.renderBlock(midi, 512, 48000.0, 120.0, 0.0, true);
    EXPECT_EQ(toMessages(midi), (std::vector<Message>{{0, {0x90, 0x24, 0x64}}}));

    midi.clear();
    groove.renderBlock(midi, 512, 0.0, 120.0, 1.0, true);
    EXPECT_TRUE(midi.isEmpty());

    groove.stop();
    groove.renderBlock(midi, 512, 0.0, 120.0, 1.0, true);
    EXPECT_EQ(toMessages(midi), (std::vector<Message>{{0, {0x80, 0x24, 0x00}}}));
    EXPECT_TRUE(GrooveInternals::sounding(groove).none());
}

TEST(Groove, a_chain_of_events_each_closer_than_1e9_is_still_ordered_by_beat)
{
    // "Within 1e-9 beats" is not transitive; a sort that used it as its comparison could run
    // past the ends of the list. Thousands of events 0.4e-9 beats apart, in shuffled order.
    std::mt19937 random(7);
    juce::Array<juce::var> events;
    for (int i = 0; i < 5000; ++i)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty("beat", 1.0 + (i % 2500) * 0.4e-9);
        e->setProperty("dur", std::uniform_int_distribution<int>(0, 1)(random) ? 3.0 : 0.5);
        e->setProperty("note", 36 + i % 3);
        events.add(juce::var(e));
    }
    std::shuffle(events.begin(), events.end(), random);
    auto* pattern = new juce::DynamicObject();
    pattern->setProperty("events", events);

    GroovePlayer groove;
    groove.setPattern(juce::var(pattern));
    const auto sorted = GrooveInternals::events(groove);

    ASSERT_EQ(sorted.size(), 10000u);
    double highest = 0.0;
    for (const auto& e : sorted)
    {
        EXPECT_GE(e.beat, highest - 1e-9);
        highest = std::max(highest, e.beat);
    }
    // Each note-off group (at beats 1.5 and 0.0 of the next loop) lies apart from the note-ons.
    EXPECT_EQ(std::count_if(sorted.begin(), sorted.end(), [](const auto& e) { return e.isOn; }), 5000);
}

//==============================================================================
// The property: with the host playing on, every note lands in the block and at the sample that
// the pattern gives, however the blocks, the sample rate and the tempo vary.

namespace
{
// A note as the page writes it.
struct PageNote
{
    double beat, dur;
    int channel, note, velocity;
};

struct Pattern
{
    double length;
    std::vector<PageNote> notes;

    juce::var toVar() const
    {
        juce::Array<juce::var> list;
        for (const auto& n : notes)
        {
            auto* e = new juce::DynamicObject();
            e->setProperty("beat", n.beat);
            e->setProperty("dur", n.dur);
            e->setProperty("ch", n.channel);
            e->setProperty("note", n.note);
            e->setProperty("vel", n.velocity);
            list.add(juce::var(e));
        }
        auto* p = new juce::DynamicObject();
        p->setProperty("lengthBeats", length);
        p->setProperty("events", list);
        return juce::var(p);
    }
};

// One note-on or note-off of the loop. At equal beats note-offs come first, then the page's order.
template <typename Beat>
struct LoopEvent
{
    Beat beat;
    int channel, note, velocity;
    bool on;
    int order; // note-on of the page's i-th note: 2i, its note-off: 2i + 1

    bool operator<(const LoopEvent& o) const
    {
        return std::tie(beat, on, order) < std::tie(o.beat, o.on, o.order);
    }
};

// The block a host hands over: where it starts on its timeline, its tempo and its length.
struct HostBlock
{
    double ppq, bpm;
    int samples;
};

struct Heard
{
    size_t block;
    Message message;
    bool operator==(const Heard& o) const { return block == o.block && message == o.message; }
};

std::ostream& operator<<(std::ostream& os, const Heard& h)
{
    return os << "block " << h.block << " " << h.message;
}

// Turns each timed loop event into the bytes the host should hear: a note-on retriggers a key
// that is on, a note-off ends a key only if it is on.
class ExpectedNotes
{
public:
    template <typename Beat>
    void add(size_t block, int sample, const LoopEvent<Beat>& e)
    {
        const size_t key = static_cast<size_t>((e.channel - 1) * 128 + e.note);
        const int off = 0x80 + e.channel - 1;
        if (e.on)
        {
            if (on.test(key))
                heard.push_back({block, {sample, {off, e.note, 0}}});
            heard.push_back({block, {sample, {0x90 + e.channel - 1, e.note, e.velocity}}});
            on.set(key);
        }
        else if (on.test(key))
        {
            heard.push_back({block, {sample, {off, e.note, 0}}});
            on.reset(key);
        }
    }

    std::vector<Heard> heard;

private:
    std::bitset<GroovePlayer::numKeys> on;
};

void trackNotes(std::bitset<GroovePlayer::numKeys>& on, const std::vector<Message>& messages)
{
    for (const auto& m : messages)
    {
        const size_t key = static_cast<size_t>((m.bytes[0] & 0x0F) * 128 + m.bytes[1]);
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
            on.set(key);
        else
            on.reset(key);
    }
}

// Plays the blocks through a processor and compares every message with the expected ones;
// after every block the player's sounding set is what the output left on, and a stop leaves
// nothing on.
void playAndCompare(const Pattern& pattern, double sampleRate, const std::vector<HostBlock>& blocks,
                    const std::vector<Heard>& expected)
{
    Host h(sampleRate);
    h.play(pattern.toVar());
    std::vector<Heard> heard;
    std::bitset<GroovePlayer::numKeys> leftOn;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto messages = h.playingBlock(blocks[b].ppq, blocks[b].samples, blocks[b].bpm);
        for (const auto& m : messages)
            heard.push_back({b, m});
        trackNotes(leftOn, messages);
        ASSERT_EQ(GrooveInternals::sounding(ProcessorInternals::groove(h.processor)), leftOn)
            << "after block " << b;
    }

    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(heard[i], expected[i]) << "message " << i;

    h.stop();
    const auto& last = blocks.back();
    trackNotes(leftOn, h.playingBlock(last.ppq + 1.0, last.samples, last.bpm));
    EXPECT_TRUE(leftOn.none()) << "notes left on after the stop";
    EXPECT_TRUE(GrooveInternals::sounding(ProcessorInternals::groove(h.processor)).none());
}

int64_t floorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Tempos whose beat is a whole number of samples at this rate.
std::vector<int> wholeSampleTempos(int sampleRate)
{
    std::vector<int> tempos;
    for (int bpm = 40; bpm <= 300; ++bpm)
        if ((sampleRate * 60) % bpm == 0)
            tempos.push_back(bpm);
    return tempos;
}
} // namespace

TEST(Groove, every_note_lands_at_its_exact_sample_whatever_the_blocks_rate_and_tempo)
{
    // Patterns on a sixteenth-note grid (equal beats, retriggers and loop wraps are common) and
    // tempos whose beat is a whole number of samples, so that every time on the host's timeline
    // is an exact fraction: the expected schedule is computed in integers, free of rounding.
    const int rates[] = {44100, 48000, 96000};
    int checked = 0;

    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        const int sampleRate = rates[seed % 3];
        const auto tempoChoices = wholeSampleTempos(sampleRate);

        // Three tempos for this run; time is counted in units of 1 / (16 * lcm of their beats
        // in samples), so that block starts and sixteenths are whole numbers of units.
        std::vector<int> tempos;
        int64_t lcm = 1;
        do
        {
            tempos.clear();
            lcm = 1;
            for (int i = 0; i < 3; ++i)
            {
                tempos.push_back(tempoChoices[static_cast<size_t>(integer(0, int(tempoChoices.size()) - 1))]);
                lcm = std::lcm(lcm, int64_t(sampleRate) * 60 / tempos.back());
            }
        } while (lcm > 100'000'000);
        const int64_t unitsPerBeat = 16 * lcm;
        const int64_t unitsPerSixteenth = lcm;

        // The host's timeline: block starts in units, exact.
        struct ExactBlock
        {
            int64_t start, samplesPerBeat;
            int samples;
        };
        std::vector<ExactBlock> exact;
        std::vector<HostBlock> blocks;
        int64_t position = integer(-32, 800) * unitsPerSixteenth;
        int tempo = tempos[0];
        const int count = integer(50, 250);
        for (int b = 0; b < count; ++b)
        {
            if (integer(0, 9) == 0)
                tempo = tempos[static_cast<size_t>(integer(0, 2))];
            const int64_t samplesPerBeat = int64_t(sampleRate) * 60 / tempo;
            const int samples = integer(0, 3) == 0 ? integer(1, 64) : integer(1, 4096);
            exact.push_back({position, samplesPerBeat, samples});
            blocks.push_back({double(position) / double(unitsPerBeat), double(tempo), samples});
            position += samples * (unitsPerBeat / samplesPerBeat);
        }
        const int64_t timelineEnd = position;

        // The pattern, in sixteenths: lengths of whole quarter beats, notes shorter than the loop.
        Pattern pattern;
        const int lengthSixteenths = 4 * integer(1, 32);
        pattern.length = lengthSixteenths / 16.0;
        std::vector<LoopEvent<int64_t>> loop;
        const int notes = integer(0, 24);
        for (int i = 0; i < notes; ++i)
        {
            const int beat = integer(-4, 2 * lengthSixteenths);
            const int dur = integer(1, lengthSixteenths - 1);
            PageNote n{beat / 16.0, dur / 16.0, integer(1, 2), integer(36, 40), integer(1, 127)};
            pattern.notes.push_back(n);

            const int start = beat > 0 ? beat % lengthSixteenths : 0;
            loop.push_back({start * unitsPerSixteenth, n.channel, n.note, n.velocity, true, 2 * i});
            loop.push_back({(start + dur) % lengthSixteenths * unitsPerSixteenth, n.channel, n.note, 0, false,
                            2 * i + 1});
        }
        std::sort(loop.begin(), loop.end());

        ExpectedNotes expected;
        const int64_t loopUnits = lengthSixteenths * unitsPerSixteenth;
        size_t b = 0;
        for (int64_t k = floorDiv(exact.front().start, loopUnits); k * loopUnits < timelineEnd; ++k)
            for (const auto& e : loop)
            {
                const int64_t t = e.beat + k * loopUnits;
                if (t < exact.front().start || t >= timelineEnd)
                    continue;
                while (b + 1 < exact.size() && t >= exact[b + 1].start)
                    ++b;
                const int64_t sample = (t - exact[b].start) * exact[b].samplesPerBeat / unitsPerBeat;
                expected.add(b, static_cast<int>(sample), e);
            }

        playAndCompare(pattern, sampleRate, blocks, expected.heard);
        if (HasFatalFailure())
            return;
        checked += static_cast<int>(expected.heard.size());
    }
    EXPECT_GT(checked, 10000);
}

TEST(Groove, off_grid_notes_each_play_once_at_the_sample_of_their_fraction_of_the_block)
{
    // Random beats, lengths and loop lengths, durations past the loop and below the shortest,
    // and host positions counted from the last tempo change (a few rounding steps away from
    // where the player's previous block ended). Expected: each event once, in the block whose
    // span holds it, at floor(fraction of the block before it x block size), where a position
    // within 1e-6 samples below a sample boundary counts as on it.
    const double rates[] = {44100.0, 48000.0, 96000.0};
    constexpr double snap = 1e-6;
    int checked = 0;

    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        auto uniform = [&](double lo, double hi)
        { return std::uniform_real_distribution<double>(lo, hi)(random); };
        const double sampleRate = rates[seed % 3];

        std::vector<HostBlock> blocks(static_cast<size_t>(integer(50, 250)));
        double tempoStart = uniform(-2.0, 50.0);
        double bpm = integer(40, 300);
        double samplesAtTempo = 0.0;
        for (auto& block : blocks)
        {
            if (integer(0, 9) == 0)
            {
                tempoStart += samplesAtTempo / sampleRate * bpm / 60.0;
                samplesAtTempo = 0.0;
                bpm = integer(40, 300) + 0.5;
            }
            block = {tempoStart + samplesAtTempo / sampleRate * bpm / 60.0, bpm,
                     integer(0, 3) == 0 ? integer(1, 64) : integer(1, 4096)};
            samplesAtTempo += block.samples;
        }

        Pattern pattern{uniform(0.25, 8.0), {}};
        std::vector<LoopEvent<double>> loop;
        const int notes = integer(0, 24);
        for (int i = 0; i < notes; ++i)
        {
            PageNote n{uniform(-1.0, 2.0 * pattern.length),
                       integer(0, 5) == 0 ? uniform(0.0, 0.02) : uniform(0.0, 1.5 * pattern.length),
                       integer(1, 2), integer(36, 40), integer(1, 127)};
            pattern.notes.push_back(n);
            const double start = n.beat > 0.0 ? std::fmod(n.beat, pattern.length) : 0.0;
            const double held = n.dur < 0.01 ? 0.01 : std::min(n.dur, pattern.length - 0.001);
            loop.push_back({start, n.channel, n.note, n.velocity, true, 2 * i});
            loop.push_back({std::fmod(start + held, pattern.length), n.channel, n.note, 0, false, 2 * i + 1});
        }
        std::sort(loop.begin(), loop.end());

        // Where each block's events begin and end: each block takes over where the previous one
        // stopped, and leaves the last 1e-6 samples of its span to the next.
        std::vector<double> from, to;
        for (const auto& block : blocks)
        {
            const double end = block.ppq + block.samples / sampleRate * (block.bpm / 60.0);
            from.push_back(to.empty() ? block.ppq : to.back());
            to.push_back(std::max(from.back(), end - snap * (end - block.ppq) / block.samples));
        }

        ExpectedNotes expected;
        size_t b = 0;
        for (double k = std::floor(from.front() / pattern.length); k * pattern.length < to.back(); k += 1.0)
            for (const auto& e : loop)
            {
                const double t = e.beat + k * pattern.length;
                if (t < from.front() || t >= to.back())
                    continue;
                while (t >= to[b])
                    ++b;
                const auto& block = blocks[b];
                const double end = block.ppq + block.samples / sampleRate * (block.bpm / 60.0);
                const double fraction = (t - block.ppq) / (end - block.ppq);
                const int sample =
                    std::clamp(int(std::floor(fraction * block.samples + snap)), 0, block.samples - 1);
                expected.add(b, sample, e);
            }

        playAndCompare(pattern, sampleRate, blocks, expected.heard);
        if (HasFatalFailure())
            return;
        checked += static_cast<int>(expected.heard.size());
    }
    EXPECT_GT(checked, 10000);
}
