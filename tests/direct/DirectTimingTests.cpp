// Time order on the direct port whatever the host's callback pattern: blocks that come back to
// back (a host rendering ahead, an export, a cycle split at a loop point) reach the port in the
// order of the host's timeline, and no key is left on.

#include "FakeMidiPorts.h"
#include "Internals.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace testing_support;

namespace
{
using Sent = std::vector<std::vector<int>>;

std::unique_ptr<KeyvaneProcessor> processorOnPort(const ScratchFolder& scratch,
                                                  std::shared_ptr<PortJournal>& journal)
{
    auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"Port A"});
    journal = fake->journal;
    auto processor = std::make_unique<KeyvaneProcessor>(std::move(fake), scratch.folder);
    processor->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(static_cast<bool>(processor->setDirectOutput("Port A")["ok"]));
    return processor;
}
} // namespace

TEST(DirectTiming, a_note_off_early_in_a_block_handed_over_at_once_after_its_note_on_still_ends_it)
{
    ScratchFolder scratch;
    std::shared_ptr<PortJournal> journal;
    auto processor = processorOnPort(scratch, journal);
    processor->setEcho(true);

    // The host calls twice back to back: C4 on late in the first block, then C4 off and D4 on at
    // the very start of the next.
    runBlock(*processor, {{200, {0x90, 60, 100}}}, 256);
    runBlock(*processor, {{0, {0x80, 60, 0}}, {0, {0x90, 62, 100}}}, 256);

    journal->sends.waitForSent(3);
    journal->sends.waitUntilQuiet();
    EXPECT_EQ(journal->sends.bytesTo(1), (Sent{{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}}));
}

namespace
{
constexpr double rate = 48000.0;
constexpr double samplesPerQuarter = rate / 2.0; // 120 BPM
constexpr int cycle = 256;

// A groove of short notes (some shorter than a block, so that a note's end falls early in the
// block after its start) and longer ones, on channel 1.
const char* const shortNotesGroove = R"({"lengthBeats": 4, "events": [
    {"beat": 0, "note": 36, "dur": 0.01}, {"beat": 0.5, "note": 38, "dur": 0.02},
    {"beat": 1, "note": 40, "dur": 0.5}, {"beat": 1.75, "note": 42, "dur": 0.01},
    {"beat": 2.33, "note": 43, "dur": 0.05}, {"beat": 3.1, "note": 45, "dur": 0.9}]})";

// The player's notes coming in from the host (echoed to the port) on channel 2: a short note
// every 3,001 samples, on ten keys in turn, each ending before `end`.
std::vector<Message> incomingBetween(long from, long to, long end)
{
    std::vector<Message> in;
    for (long j = from / 3001; j * 3001 < to; ++j)
    {
        const long on = j * 3001, off = on + 700;
        if (off >= end)
            break;
        const int key = 50 + static_cast<int>(j % 10);
        if (on >= from && on < to)
            in.push_back({static_cast<int>(on - from), {0x91, key, 90}});
        if (off >= from && off < to)
            in.push_back({static_cast<int>(off - from), {0x81, key, 0}});
    }
    std::stable_sort(in.begin(), in.end(),
                     [](const Message& a, const Message& b) { return a.sample < b.sample; });
    return in;
}

// How a host calls: the sizes of its blocks and when it hands each over.
struct CallPattern
{
    const char* name;
    double seconds;                         // of the host's timeline
    std::function<int(long)> blockAt;       // the size of the block that starts at this sample
    std::function<double(double)> wallTime; // when it is handed over, in seconds from the start
};

struct Arrived
{
    double timeline = 0.0; // the message's place on the host's timeline, in samples
    std::vector<int> bytes;
};

struct Row
{
    size_t messages = 0, pulses = 0, expectedPulses = 0;
    int stuckKeys = 0, notAlternating = 0, outOfOrder = 0;
    bool notesAsTimeline = false, clockSequence = false;
    std::uint64_t dropped = 0;
};

// Plays the pattern through a processor with the groove, echo and the clock on, over an
// in-memory port that records arrivals, then stops the host and checks what the port got.
Row playPattern(const CallPattern& pattern)
{
    ScratchFolder scratch;
    std::shared_ptr<PortJournal> journal;
    auto processor = processorOnPort(scratch, journal);
    processor->setEcho(true);
    processor->setClock(true);
    processor->playGroove(record(shortNotesGroove));
    ScriptedPlayHead head;
    processor->setPlayHead(&head);

    // What the timeline holds for the port, notes only, in order: per block the echoed notes,
    // then what the host got, merged by position (echo first at equal positions).
    std::vector<Arrived> expectedNotes;
    const long total = static_cast<long>(pattern.seconds * rate);
    const auto started = std::chrono::steady_clock::now();
    long sample = 0;
    for (; sample < total;)
    {
        const int size = static_cast<int>(std::min<long>(pattern.blockAt(sample), total - sample));
        std::this_thread::sleep_until(
            started + std::chrono::duration<double>(pattern.wallTime(static_cast<double>(sample))));
        head.set(120.0, static_cast<double>(sample) / samplesPerQuarter, true);
        const auto incoming = incomingBetween(sample, sample + size, total);
        const auto host = runBlock(*processor, incoming, size);

        std::vector<Arrived> block;
        for (const auto& m : incoming)
            block.push_back({static_cast<double>(sample + m.sample), m.bytes});
        for (const auto& m : host)
            block.push_back({static_cast<double>(sample + m.sample), m.bytes});
        std::stable_sort(block.begin(), block.end(),
                         [](const Arrived& a, const Arrived& b) { return a.timeline < b.timeline; });
        expectedNotes.insert(expectedNotes.end(), block.begin(), block.end());
        sample += size;
    }
    const double stopSample = static_cast<double>(sample);
    head.set(120.0, static_cast<double>(sample) / samplesPerQuarter,
             false);            // the host stops: the groove ends its notes
    for (int i = 0; i < 8; ++i) // and goes on in real time
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto& m : runBlock(*processor, {}, cycle))
            expectedNotes.push_back({static_cast<double>(sample + m.sample), m.bytes});
        sample += cycle;
    }
    journal->sends.waitUntilQuiet(std::chrono::milliseconds(300));

    Row row;
    row.dropped = ProcessorInternals::directSender(*processor).droppedMessages();
    row.expectedPulses = static_cast<size_t>(std::ceil(stopSample / samplesPerQuarter * 24.0 - 1e-9));
    const auto sent = journal->sends.bytesTo(1);
    row.messages = sent.size();

    // Every key alternates on, off, on... and ends off.
    std::map<int, bool> on;
    std::vector<Arrived> arrived;
    size_t note = 0;
    long pulse = 0;
    std::vector<std::vector<int>> clockMessages;
    for (const auto& bytes : sent)
    {
        const int type = bytes[0] & 0xF0;
        if (type == 0x80 || type == 0x90)
        {
            const int key = (bytes[0] & 0x0F) * 128 + bytes[1];
            const bool isOn = type == 0x90 && bytes[2] > 0;
            if (on[key] == isOn)
                ++row.notAlternating;
            on[key] = isOn;
            arrived.push_back({note < expectedNotes.size() ? expectedNotes[note].timeline : -1.0, bytes});
            ++note;
        }
        else if (bytes == std::vector<int>{0xF8})
        {
            arrived.push_back({static_cast<double>(pulse++) * samplesPerQuarter / 24.0, bytes});
            ++row.pulses;
        }
        else
        {
            clockMessages.push_back(bytes);
            arrived.push_back({bytes == std::vector<int>{0xFC} ? stopSample : 0.0, bytes});
        }
    }
    for (const auto& [key, isOn] : on)
        row.stuckKeys += isOn ? 1 : 0;

    // The notes arrive exactly as the timeline holds them; clock messages in between at their
    // places (a pulse within one sample of its ideal one).
    std::vector<std::vector<int>> arrivedNotes, timelineNotes;
    for (const auto& a : arrived)
        if ((a.bytes[0] & 0xF0) == 0x80 || (a.bytes[0] & 0xF0) == 0x90)
            arrivedNotes.push_back(a.bytes);
    for (const auto& e : expectedNotes)
        timelineNotes.push_back(e.bytes);
    row.notesAsTimeline = arrivedNotes == timelineNotes;
    for (size_t i = 1; i < arrived.size(); ++i)
        if (arrived[i].timeline < arrived[i - 1].timeline - 1.0)
            ++row.outOfOrder;
    row.clockSequence = clockMessages == std::vector<std::vector<int>>{{0xF2, 0, 0}, {0xFA}, {0xFC}};
    return row;
}
} // namespace

TEST(DirectTiming, every_host_call_pattern_keeps_the_timelines_order_and_leaves_no_key_on)
{
    std::mt19937 random(11);
    const auto fixed = [](long) { return cycle; };
    const auto realTime = [](double s) { return s / rate; };
    const auto splitSize = [&random](long) { return std::uniform_int_distribution<int>(1, 64)(random); };
    const CallPattern patterns[] = {
        {"real time", 2.0, fixed, realTime},
        {"back to back", 2.0, fixed, [](double) { return 0.0; }},
        {"split cycles (1 to 64 samples)", 2.0, splitSize,
         [](double s) { return std::floor(s / cycle) * cycle / rate; }},
        {"ten times real time", 10.0, fixed, [](double s) { return s / rate / 10.0; }},
        {"bunches of 8 blocks, then a pause", 2.0, fixed,
         [](double s) { return std::floor(s / (8 * cycle)) * 8 * cycle / rate; }},
        {"60 s export", 60.0, [](long) { return 1024; }, [](double) { return 0.0; }},
    };

    std::cout << "[ figures  ] | host calls | messages | pulses (expected) | stuck keys | not alternating | "
                 "notes as timeline | out of order | start/stop | dropped |\n";
    for (const auto& pattern : patterns)
    {
        SCOPED_TRACE(pattern.name);
        const auto row = playPattern(pattern);
        std::cout << "[ figures  ] | " << pattern.name << " | " << row.messages << " | " << row.pulses << " ("
                  << row.expectedPulses << ") | " << row.stuckKeys << " | " << row.notAlternating << " | "
                  << (row.notesAsTimeline ? "yes" : "no") << " | " << row.outOfOrder << " | "
                  << (row.clockSequence ? "F2 00 00, FA ... FC" : "wrong") << " | " << row.dropped << " |"
                  << std::endl;
        EXPECT_EQ(row.stuckKeys, 0);
        EXPECT_EQ(row.notAlternating, 0);
        EXPECT_TRUE(row.clockSequence);
        if (row.dropped == 0) // a machine too busy to empty the ring drops (and counts) messages
        {
            EXPECT_EQ(row.outOfOrder, 0);
            EXPECT_TRUE(row.notesAsTimeline);
            EXPECT_EQ(row.pulses, row.expectedPulses);
        }
    }
}

namespace
{
using Sequence = std::vector<std::vector<int>>;

// What a port got besides the pulses.
Sequence withoutPulses(const Sequence& sent)
{
    Sequence out;
    for (const auto& bytes : sent)
        if (bytes != std::vector<int>{0xF8})
            out.push_back(bytes);
    return out;
}

size_t pulsesIn(const Sequence& sent)
{
    return static_cast<size_t>(std::count(sent.begin(), sent.end(), std::vector<int>{0xF8}));
}

// A processor over ports A and B with the clock on, in a host playing at 120 BPM from quarter 0,
// in blocks of 6,000 samples (a quarter of a quarter note: 6 pulses each).
class DirectClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"Port A", "Port B"});
        journal = fake->journal;
        processor = std::make_unique<KeyvaneProcessor>(std::move(fake), scratch.folder);
        processor->prepareToPlay(rate, blockSamples);
        processor->setPlayHead(&head);
        ASSERT_TRUE(static_cast<bool>(processor->setDirectOutput("Port A")["ok"]));
        processor->setClock(true);
    }

    // Plays the next block and sends the port at once what was handed over.
    std::vector<Message> play(bool playing = true)
    {
        head.set(120.0, position, playing);
        const auto host = runBlock(*processor, {}, blockSamples);
        if (playing)
            position += 0.25;
        ProcessorInternals::directSender(*processor).sendHandedOver();
        return host;
    }

    Sequence takeSent(int port)
    {
        auto all = journal->sends.bytesTo(port);
        Sequence fresh(all.begin() + static_cast<long>(seen[port]), all.end());
        seen[port] = all.size();
        return fresh;
    }

    static constexpr int blockSamples = 6000;
    ScratchFolder scratch;
    ScriptedPlayHead head;
    double position = 0.0;
    std::map<int, size_t> seen;
    std::shared_ptr<PortJournal> journal;
    std::unique_ptr<KeyvaneProcessor> processor;
};
} // namespace

TEST_F(DirectClockTest, the_clock_reaches_the_port_only_and_starts_stops_and_continues_with_the_port)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(play().empty()) << "the host's output never gets the clock";
    auto sent = takeSent(1);
    EXPECT_EQ(withoutPulses(sent), (Sequence{{0xF2, 0, 0}, {0xFA}}));
    EXPECT_EQ(pulsesIn(sent), 24u);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int port;
        Sequence atOnce; // what the port gets from the step itself
        Sequence next;   // and from the next block, besides the pulses
    };
    const Step steps[] = {
        {"released", [&] { processor->releaseResources(); }, 1, {{0xFC}}, {{0xF2, 5, 0}, {0xFB}}},
        {"bypassed",
         [&]
         {
             juce::AudioBuffer<float> audio(2, blockSamples);
             juce::MidiBuffer midi;
             processor->processBlockBypassed(audio, midi);
             position += 0.25;
             ProcessorInternals::directSender(*processor).sendHandedOver();
         },
         1,
         {{0xFC}},
         {{0xF2, 8, 0}, {0xFB}}},
        {"clock turned off", [&] { processor->setClock(false); }, 1, {}, {{0xFC}}},
        {"clock turned on again", [&] { processor->setClock(true); }, 1, {}, {{0xF2, 12, 0}, {0xFB}}},
        {"another port", [&] { processor->setDirectOutput("Port B"); }, 1, {{0xFC}}, {}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        play();
        takeSent(step.port);
        step.act();
        EXPECT_EQ(takeSent(step.port), step.atOnce);
        play();
        EXPECT_EQ(withoutPulses(takeSent(step.port)), step.next);
    }
    EXPECT_EQ(withoutPulses(takeSent(2)), (Sequence{{0xF2, 14, 0}, {0xFB}}))
        << "port B is started where the host is";

    play(false);
    EXPECT_EQ(takeSent(2), (Sequence{{0xFC}})) << "the host stops";
    play(false);
    EXPECT_TRUE(takeSent(2).empty()) << "nothing while stopped";
    play();
    EXPECT_EQ(withoutPulses(takeSent(2)), (Sequence{{0xF2, 15, 0}, {0xFB}}));
    processor.reset();
    EXPECT_EQ(takeSent(2), (Sequence{{0xFC}})) << "destroyed";
}

TEST(DirectTiming, the_ports_offset_delays_notes_and_clock_alike_and_is_kept_beside_its_name)
{
    ScratchFolder scratch;
    std::shared_ptr<PortJournal> journal;
    auto processor = processorOnPort(scratch, journal);
    processor->setClock(true);
    EXPECT_EQ(processor->setDirectLatency(40), 40);
    ScriptedPlayHead head;
    processor->setPlayHead(&head);
    head.set(120.0, 0.0, true);

    const juce::uint8 note[] = {0x90, 60, 100};
    processor->queuePageMidi(note, 3);
    const double before = juce::Time::getMillisecondCounterHiRes();
    runBlock(*processor, {}, 2000); // pulses at samples 0 and 1000
    const double after = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(journal->sends.waitForSent(5));

    const auto sent = journal->sends.sent();
    ASSERT_EQ(sent.size(), 5u);
    const double placeMs[] = {0.0, 0.0, 0.0, 0.0, 1000 / 48.0}; // F2, FA, F8, the note, F8
    for (size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_GE(sent[i].dueMs, before + 42.0 + placeMs[i]);
        EXPECT_LE(sent[i].dueMs, after + 42.0 + placeMs[i]);
        EXPECT_GE(sent[i].sentMs, sent[i].dueMs) << "sent before its time";
    }
    EXPECT_EQ(sent[3].bytes, (std::vector<int>{0x90, 60, 100}));

    EXPECT_EQ(scratch.file("direct-latency.txt").loadFileAsString(), "40");
    EXPECT_EQ(scratch.file("direct-clock.txt").loadFileAsString(), "on");
    processor.reset();
    auto next = processorOnPort(scratch, journal);
    EXPECT_EQ(next->getDirectLatency(), 40);
    EXPECT_TRUE(next->isClockOn());
    EXPECT_EQ(next->setDirectLatency(501), 500);
    EXPECT_EQ(next->setDirectLatency(-1), 0);
    EXPECT_FALSE(next->setClock(false));
    EXPECT_EQ(scratch.file("direct-clock.txt").loadFileAsString(), "off");
}

// Lateness at the port: how long after its due time each message went out, through the real
// sending thread, with the host calling in real time; on an idle machine and with every core
// kept busy by other threads. Figures only: the one thing asserted is that nothing goes early.
TEST(DirectTiming, lateness_at_the_port_in_real_time_idle_and_loaded)
{
    for (const bool loaded : {false, true})
    {
        std::atomic<bool> loading{loaded};
        std::vector<std::thread> load;
        for (unsigned i = 0; loaded && i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            load.emplace_back(
                [&loading]
                {
                    volatile double x = 1.0;
                    while (loading.load(std::memory_order_relaxed))
                        x = x * 1.0000001 + 1e-9;
                });

        ScratchFolder scratch;
        std::shared_ptr<PortJournal> journal;
        auto processor = processorOnPort(scratch, journal);
        processor->setEcho(true);
        processor->setClock(true);
        processor->playGroove(record(shortNotesGroove));
        ScriptedPlayHead head;
        processor->setPlayHead(&head);
        const auto started = std::chrono::steady_clock::now();
        for (long sample = 0; sample < static_cast<long>(3.0 * rate); sample += cycle)
        {
            const auto at = static_cast<double>(sample);
            std::this_thread::sleep_until(started + std::chrono::duration<double>(at / rate));
            head.set(120.0, at / samplesPerQuarter, true);
            runBlock(*processor, incomingBetween(sample, sample + cycle, static_cast<long>(3.0 * rate)),
                     cycle);
        }
        journal->sends.waitUntilQuiet();
        loading = false;
        for (auto& t : load)
            t.join();

        std::vector<double> late;
        int early = 0;
        for (const auto& s : journal->sends.sent())
        {
            late.push_back(s.sentMs - s.dueMs);
            early += s.sentMs < s.dueMs ? 1 : 0;
        }
        ASSERT_GT(late.size(), 100u);
        std::sort(late.begin(), late.end());
        const auto at = [&late](double share)
        { return late[static_cast<size_t>(share * static_cast<double>(late.size() - 1))]; };
        std::cout << "[ figures  ] lateness at the port, " << (loaded ? "loaded" : "idle") << ", "
                  << late.size() << " messages: median " << at(0.5) << " ms, p99 " << at(0.99)
                  << " ms, worst " << late.back() << " ms" << std::endl;
        EXPECT_EQ(early, 0);
    }
}
