/*
 * Drives a KeyvaneProcessor block by block and checks where MIDI ends up: in the host's output, in
 * the report queue, or at a directly installed port. Input comes as incoming messages, queued page
 * messages, a selected tone or a host program, and takes effect when runBlock next processes a
 * block. Reports stay queued until takeAllReports drains them. For the direct port a block only
 * hands messages over; sendHandedOver then passes them to the RecordingPort, so the timed tests
 * anchor, run a block, send, and only then read what was sent.
 */
#include "Internals.h"
#include "ProcessorHarness.h"
#include "SendLog.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// Copies the list into a vector because queuePageMidi takes a pointer and a length. Nothing is
// sent here; the bytes come out in the next block, behind a pending host program or tone.
void queue(KeyvaneProcessor& p, std::initializer_list<juce::uint8> bytes)
{
    const std::vector<juce::uint8> raw(bytes);
    p.queuePageMidi(raw.data(), static_cast<int>(raw.size()));
}

// Builds the value selectTone takes. Keys left out of the JSON matter: without msb, lsb and pc, a
// tone sets the channel but sends no message.
juce::var tone(const char* json)
{
    return juce::JSON::parse(json);
}
} // namespace

// Although it makes no sound, the plugin has a stereo output bus and does not call itself a MIDI
// effect. Programs count from 0 while their names count from 1, so program 127 is "Program 128".
TEST(Processor, has_the_fixed_characteristics_of_a_silent_midi_plugin)
{
    KeyvaneProcessor p;
    EXPECT_EQ(p.getName(), "Keyvane");
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_TRUE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getNumPrograms(), 128);
    EXPECT_EQ(p.getProgramName(0), "Program 1");
    EXPECT_EQ(p.getProgramName(127), "Program 128");
    EXPECT_TRUE(p.isBusesLayoutSupported({}));
    EXPECT_TRUE(p.isBusesLayoutSupported(
        {{juce::AudioChannelSet::mono()}, {juce::AudioChannelSet::create5point1()}}));

    p.setCurrentProgram(7);
    // Renaming must have no effect: the name still comes from the index, 7 giving "Program 8".
    p.changeProgramName(7, "renamed");
    EXPECT_EQ(p.getCurrentProgram(), 7);
    EXPECT_EQ(p.getProgramName(7), "Program 8");
}

// Both channels are filled with 0.25 first, so a block that left the audio alone would show a
// magnitude of 0.25 instead of 0.
TEST(Processor, clears_the_audio_of_every_block)
{
    KeyvaneProcessor p;
    juce::AudioBuffer<float> audio(2, 64);
    audio.applyGain(0.0f);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(audio.getWritePointer(ch), 0.25f, 64);
    juce::MidiBuffer midi;
    p.processBlock(audio, midi);
    EXPECT_EQ(audio.getMagnitude(0, 64), 0.0f);
}

TEST(Processor, reports_incoming_notes_controllers_and_programs_and_swallows_all_input)
{
    struct Case
    {
        Bytes in;
        bool reported;
        // Compared only when `reported` is true; the other cases leave it empty.
        MidiReport expected;
    };
    // The status byte's low four bits count channels from 0 and reports count them from 1, so 0x92
    // is reported as channel 3. A program change has a single data byte, so its data2 is reported
    // as 0.
    const std::vector<Case> cases = {
        {{0x92, 60, 100}, true, {3, 60, 100, true, MidiReport::note}},
        {{0x92, 60, 0}, true, {3, 60, 0, false, MidiReport::note}}, // velocity 0 is a note-off
        {{0x8F, 10, 64}, true, {16, 10, 64, false, MidiReport::note}},
        {{0xB0, 7, 99}, true, {1, 7, 99, false, MidiReport::controller}},
        {{0xCA, 42}, true, {11, 42, 0, false, MidiReport::programChange}},
        {{0xE0, 0, 64}, false, {}},  // pitch bend
        {{0xD3, 50}, false, {}},     // channel pressure
        {{0xA1, 60, 20}, false, {}}, // poly aftertouch
        {{0xF8}, false, {}},         // clock
        {{0xF0, 0x7E, 0x7F, 0xF7}, false, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        // A new processor for each case, so no report or state from one message can count for the
        // next.
        KeyvaneProcessor p;
        const auto out = runBlock(p, {{17, c.in}});
        EXPECT_TRUE(out.empty()) << "incoming MIDI must never reach the host output";

        const auto reports = takeAllReports(p);
        // Has to be an ASSERT: with an empty list, reading reports[0] below would be out of
        // bounds.
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (c.reported)
        {
            EXPECT_EQ(reports[0].channel, c.expected.channel);
            EXPECT_EQ(reports[0].data1, c.expected.data1);
            EXPECT_EQ(reports[0].data2, c.expected.data2);
            EXPECT_EQ(reports[0].isNoteOn, c.expected.isNoteOn);
            EXPECT_EQ(reports[0].kind, c.expected.kind);
        }
    }
}

TEST(Processor, a_full_report_queue_keeps_the_first_511_and_drops_the_rest)
{
    KeyvaneProcessor p;
    std::vector<Message> notes;
    // Integer division spreads 600 notes over samples 0 to 511 without going backwards: the last
    // is 599 * 512 / 600 = 511. The velocity runs from 1 to 127 and never reaches 0, which would
    // turn a note-on into a note-off.
    for (int i = 0; i < 600; ++i)
        notes.push_back({i * 512 / 600, {0x90, i % 128, 1 + i % 127}}); // in buffer order
    runBlock(p, notes, 512);

    const auto reports = takeAllReports(p);
    ASSERT_EQ(reports.size(), 511u);
    EXPECT_EQ(reports.front().data1, 0);
    // The last report kept is that of note i = 510: data1 is 510 % 128 = 126 and data2 is 1 + 510
    // % 127 = 3. Had the queue dropped the oldest instead, these would belong to note 599.
    EXPECT_EQ(reports.back().data1, 510 % 128);
    EXPECT_EQ(reports.back().data2, 1 + 510 % 127);

    // Once drained, the queue takes reports again.
    runBlock(p, {{0, {0x90, 1, 1}}});
    EXPECT_EQ(takeAllReports(p).size(), 1u);
}

TEST(Processor, host_program_change_goes_out_on_the_tone_channel_with_a_report)
{
    struct Case
    {
        int program;
        const char* toneJson; // nullptr: no tone selected
        Bytes expected;
        int channel;
    };
    // The program byte on the wire keeps seven bits, so 130 goes out as 2. The tone's channel is
    // limited to 1 to 16 before it becomes the status nibble: 0 and -3 give 0xC0, 17 and 20 give
    // 0xCF.
    const std::vector<Case> cases = {
        {5, nullptr, {0xC0, 0x05}, 1},          {130, nullptr, {0xC0, 0x02}, 1},
        {9, R"({"ch": 10})", {0xC9, 0x09}, 10}, {9, R"({"ch": 0})", {0xC0, 0x09}, 1},
        {9, R"({"ch": -3})", {0xC0, 0x09}, 1},  {9, R"({"ch": 17})", {0xCF, 0x09}, 16},
        {9, R"({"ch": 20})", {0xCF, 0x09}, 16},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.toneJson ? c.toneJson : "no tone");
        KeyvaneProcessor p;
        if (c.toneJson)
        {
            p.selectTone(tone(c.toneJson));
            runBlock(p); // the tone itself sends nothing: it has no msb, lsb or pc
        }
        p.setCurrentProgram(c.program);
        EXPECT_EQ(runBlock(p), (std::vector<Message>{{0, c.expected}}));
        EXPECT_TRUE(runBlock(p).empty()) << "a program is sent once";

        const auto reports = takeAllReports(p);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].channel, c.channel);
        // The report carries the program as the host set it, 130 and not the 2 that was sent.
        EXPECT_EQ(reports[0].data1, c.program);
        EXPECT_EQ(reports[0].data2, 0);
        EXPECT_FALSE(reports[0].isNoteOn);
        EXPECT_EQ(reports[0].kind, MidiReport::hostProgram);
    }
}

TEST(Processor, a_tone_sends_bank_select_and_program_change_once)
{
    KeyvaneProcessor p;
    // An lsb of -1 means no bank LSB message, so controller 32 is missing from the output. Channel
    // 2 becomes nibble 1, hence 0xB1 and 0xC1.
    p.selectTone(tone(R"({"msb": 8, "lsb": -1, "pc": 12, "ch": 2})"));
    EXPECT_EQ(runBlock(p), (std::vector<Message>{{0, {0xB1, 0x00, 0x08}}, {0, {0xC1, 0x0C}}}));
    EXPECT_TRUE(runBlock(p).empty());
    EXPECT_TRUE(takeAllReports(p).empty()) << "a tone is not reported to the page";
}

// The calls are made in a different order from the expected output, to show that the order is
// fixed by kind and not by time of call. The tone's program 3 therefore follows the host's program
// 4 and is the one left in force. Page messages keep their own order among themselves.
TEST(Processor, sample_zero_holds_host_program_then_tone_then_page_messages)
{
    KeyvaneProcessor p;
    queue(p, {0x90, 64, 100});
    p.selectTone(tone(R"({"msb": 1, "lsb": 2, "pc": 3, "ch": 1})"));
    p.setCurrentProgram(4);
    queue(p, {0xB0, 64, 127});

    EXPECT_EQ(bytesOf(runBlock(p)),
              (std::vector<Bytes>{
                  {0xC0, 4}, {0xB0, 0, 1}, {0xB0, 32, 2}, {0xC0, 3}, {0x90, 64, 100}, {0xB0, 64, 127}}));
}

TEST(Processor, page_messages_are_sent_as_the_midi_buffer_takes_raw_data)
{
    struct Case
    {
        Bytes in;
        std::vector<Bytes> out;
    };
    const std::vector<Case> cases = {
        {{0x40, 0x10, 0x10}, {}}, // no status byte: nothing
        {{0x00}, {}},
        {{0xC3, 0x05, 0x7F}, {{0xC3, 0x05}}}, // longer than the status implies: cut
        {{0x90, 0x3C}, {{0x90, 0x3C}}},       // shorter: kept as given
        {{0xF8}, {{0xF8}}},
        {{0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        KeyvaneProcessor p;
        std::vector<juce::uint8> raw(c.in.begin(), c.in.end());
        p.queuePageMidi(raw.data(), static_cast<int>(raw.size()));
        EXPECT_EQ(bytesOf(runBlock(p)), c.out);
    }
}

TEST(Processor, page_queue_holds_511_messages_and_ignores_bad_sizes)
{
    KeyvaneProcessor p;
    // Four bytes, no bytes and a null pointer are all refused, and none may use up a slot: the
    // full 511 must still fit afterwards.
    const juce::uint8 four[] = {0x90, 1, 2, 3};
    p.queuePageMidi(four, 4);
    p.queuePageMidi(four, 0);
    p.queuePageMidi(nullptr, 3);
    for (int i = 0; i < 600; ++i)
    {
        // Splits i over both data bytes so that all 600 messages differ. The last one kept, i =
        // 510, is 126 and 3, since 3 * 128 + 126 = 510.
        const juce::uint8 cc[] = {0xB0, static_cast<juce::uint8>(i % 128), static_cast<juce::uint8>(i / 128)};
        p.queuePageMidi(cc, 3);
    }
    const auto out = runBlock(p);
    ASSERT_EQ(out.size(), 511u);
    EXPECT_EQ(out.back().bytes, (Bytes{0xB0, 510 % 128, 510 / 128}));
    EXPECT_TRUE(runBlock(p).empty());
}

TEST(Processor, publishes_the_host_transport)
{
    KeyvaneProcessor p;
    ScriptedPlayHead head;
    p.setPlayHead(&head);

    // The tempo before any block has run.
    EXPECT_EQ(p.getHostBpm(), 120.0);
    head.set(93.5, 12.0, true);
    runBlock(p);
    EXPECT_EQ(p.getHostBpm(), 93.5);
    EXPECT_TRUE(p.isHostPlaying());

    // A position without tempo keeps the last tempo.
    head.set(std::nullopt, 4.0, true);
    runBlock(p);
    EXPECT_EQ(p.getHostBpm(), 93.5);
    EXPECT_TRUE(p.isHostPlaying());

    // A stopped host still updates the tempo, and a missing song position does not prevent it.
    head.set(140.0, std::nullopt, false);
    runBlock(p);
    EXPECT_EQ(p.getHostBpm(), 140.0);
    EXPECT_FALSE(p.isHostPlaying());

    head.set(100.0, 1.0, true);
    runBlock(p);
    head.position.reset(); // a play head without a position: not playing, tempo kept
    runBlock(p);
    EXPECT_EQ(p.getHostBpm(), 100.0);
    EXPECT_FALSE(p.isHostPlaying());

    // Sets playing again, so that the false expected below must come from removing the play head.
    head.set(100.0, 1.0, true);
    runBlock(p);
    p.setPlayHead(nullptr); // no play head at all
    runBlock(p);
    EXPECT_EQ(p.getHostBpm(), 100.0);
    EXPECT_FALSE(p.isHostPlaying());
}

TEST(Processor, sample_rate_is_44100_until_prepared)
{
    KeyvaneProcessor p;
    EXPECT_EQ(p.getSampleRateInUse(), 44100.0);

    auto port = std::make_unique<RecordingPort>();
    // The processor takes ownership of the port; this plain pointer only reads from it and is
    // valid while the port stays installed.
    auto* recorder = port.get();
    p.installDirectPort(std::move(port), "Port");
    p.setEcho(true);

    // An echoed message at sample 441 is due 2 ms after the hand-over plus 441 samples' time.
    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        // The first pass leaves the processor unprepared, so 44100 is tested as the default rate
        // and not as one that was set.
        if (rate != 44100.0)
            p.prepareToPlay(rate, 512);
        EXPECT_EQ(p.getSampleRateInUse(), rate);
        DirectSenderInternals::anchorNextBlock(ProcessorInternals::directSender(p));
        // The exact moment of hand-over can't be seen from here, but it lies between `before` and
        // `after`, which bound the due time. Sample 441 adds 441000 / rate ms: 10 at 44100 and
        // about 4.59 at 96000.
        const double before = juce::Time::getMillisecondCounterHiRes();
        runBlock(p, {{441, {0x90, 1, 1}}});
        const double after = juce::Time::getMillisecondCounterHiRes();
        ProcessorInternals::directSender(p).sendHandedOver();
        const auto sent = recorder->takeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_GE(sent[0].dueMs, before + 2.0 + 441000.0 / rate);
        EXPECT_LE(sent[0].dueMs, after + 2.0 + 441000.0 / rate);
    }
}

// Sets up a processor prepared at 48 kHz with a recording port installed. `host` keeps what the
// last runAndExpect gave the host, so a test can compare both destinations of the same block.
class DirectPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto port = std::make_unique<RecordingPort>();
        recorder = port.get();
        processor.prepareToPlay(48000.0, 512);
        processor.installDirectPort(std::move(port), "Test Port");
    }

    // Runs a block; then the port must have been sent `expected` (bytes, in the order sent), each
    // due 2 ms after the moment of hand-over plus its sample position at 48 kHz.
    void runAndExpect(const std::vector<Message>& incoming, const std::vector<Message>& expected)
    {
        DirectSenderInternals::anchorNextBlock(ProcessorInternals::directSender(processor));
        const double before = juce::Time::getMillisecondCounterHiRes();
        host = runBlock(processor, incoming);
        const double after = juce::Time::getMillisecondCounterHiRes();
        ProcessorInternals::directSender(processor).sendHandedOver();

        expectSentAtTheirTimes(recorder->takeSent(), expected, before, after);
    }

    KeyvaneProcessor processor;
    RecordingPort* recorder = nullptr;
    std::vector<Message> host;
};

TEST_F(DirectPortTest, echo_forwards_all_incoming_midi_at_its_sample_positions)
{
    // Pitch bend and clock are included because they make no report to the page, yet the echo must
    // forward them.
    const std::vector<Message> incoming = {{0, {0x90, 60, 100}}, {100, {0xE0, 0, 64}}, {511, {0xF8}}};

    runAndExpect(incoming, {}); // echo is off by default

    processor.setEcho(true);
    runAndExpect(incoming, incoming);
    EXPECT_TRUE(host.empty());
}

TEST_F(DirectPortTest, generated_midi_is_copied_to_the_port_whatever_the_echo)
{
    processor.setCurrentProgram(3);
    queue(processor, {0xB0, 7, 100});

    const std::vector<Message> generated = {{0, {0xC0, 3}}, {0, {0xB0, 7, 100}}};
    // With echo off, the incoming note must appear neither at the port nor in the host's output.
    runAndExpect({{5, {0x90, 60, 1}}}, generated);
    EXPECT_EQ(host, generated);
}

TEST_F(DirectPortTest, echo_and_copy_reach_the_port_each_at_its_time)
{
    // The generated program change (sample 0) goes out before the echoed note (sample 100).
    processor.setEcho(true);
    queue(processor, {0xC0, 1});
    runAndExpect({{100, {0x90, 60, 100}}}, {{0, {0xC0, 1}}, {100, {0x90, 60, 100}}});
}

TEST_F(DirectPortTest, an_empty_block_sends_nothing_to_the_port)
{
    processor.setEcho(true);
    runAndExpect({}, {});
}

TEST_F(DirectPortTest, a_busy_sending_thread_holds_up_neither_the_block_nor_the_messages)
{
    processor.setEcho(true);
    queue(processor, {0xC0, 1});
    {
        // The sending thread is held up (a slow port, or a swap at this moment): the block goes
        // on without waiting, and its messages wait in the ring.
        const juce::ScopedLock busy(
            DirectSenderInternals::portLock(ProcessorInternals::directSender(processor)));
        host = runBlock(processor, {{0, {0x90, 60, 100}}});
        EXPECT_TRUE(recorder->takeSent().empty());
    }
    EXPECT_EQ(host, (std::vector<Message>{{0, {0xC0, 1}}}));
    // The one report is for the incoming note; a program change queued by the page makes none.
    EXPECT_EQ(takeAllReports(processor).size(), 1u);

    ProcessorInternals::directSender(processor).sendHandedOver();
    const auto sent = recorder->takeSent();
    ASSERT_EQ(sent.size(), 2u);
    // Both messages are at sample 0, and there the echoed note goes before the generated program
    // change. The generated one goes first only when its sample is earlier, as in the test with
    // the note at 100.
    EXPECT_EQ(sent[0].bytes, (std::vector<int>{0x90, 60, 100}));
    EXPECT_EQ(sent[1].bytes, (std::vector<int>{0xC0, 1}));
}

TEST_F(DirectPortTest, turning_the_port_off_stops_the_copies)
{
    // Replaces the fixture's port, so `recorder` must not be used after this.
    processor.installDirectPort(nullptr, "");
    EXPECT_EQ(processor.getDirectName(), "");
    processor.setEcho(true);
    queue(processor, {0xC0, 1});
    const auto out = runBlock(processor, {{0, {0x90, 60, 100}}});
    EXPECT_EQ(bytesOf(out), (std::vector<Bytes>{{0xC0, 1}})) << "the host still gets generated MIDI";
}
