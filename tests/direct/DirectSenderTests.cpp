// The direct sender: messages handed over by the audio thread reach the port on the sender's own
// thread at their times, and a port that is replaced, turned off, released or destroyed first
// gets the note-offs it is owed.

#include "Internals.h"
#include "ProcessorHarness.h"
#include "SendLog.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
using Sent = std::vector<std::vector<int>>;

juce::MidiBuffer buffer(const std::vector<Message>& messages)
{
    juce::MidiBuffer midi;
    for (const auto& m : messages)
    {
        const std::vector<juce::uint8> raw(m.bytes.begin(), m.bytes.end());
        midi.addEvent(raw.data(), static_cast<int>(raw.size()), m.sample);
    }
    return midi;
}

class DirectSenderTest : public ::testing::Test
{
protected:
    std::unique_ptr<DirectPort> port(int number) { return std::make_unique<LoggingPort>(log, number); }

    // Hands one block of blockSamples over, as the host's next block.
    void send(const std::vector<Message>& messages)
    {
        sender->send(buffer(messages), sender->placeBlock(blockSamples, 48000.0));
    }

    // Hands a block over and waits until the port has sent this many messages in all.
    void sendAndWait(const std::vector<Message>& messages, size_t sentInAll)
    {
        send(messages);
        ASSERT_TRUE(log->waitForSent(sentInAll));
    }

    static constexpr int blockSamples = 512;
    std::shared_ptr<SendLog> log = std::make_shared<SendLog>();
    std::unique_ptr<DirectSender> sender = std::make_unique<DirectSender>();
};
} // namespace

TEST_F(DirectSenderTest, messages_reach_the_port_in_time_order_each_at_its_time)
{
    sender->replacePort(port(1));

    // At 48 kHz sample 480 is due 10 ms after the hand-over's 2 ms. Two hand-overs of one block
    // (the host's MIDI echoed, then what the processor made) are merged by time.
    const double before = juce::Time::getMillisecondCounterHiRes();
    const auto block = sender->placeBlock(blockSamples, 48000.0);
    sender->send(buffer({{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}), block);
    sender->send(buffer({{96, {0xB0, 7, 90}}, {0, {0xF8}}}), block);
    const double after = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(log->waitForSent(4));

    const auto sent = log->sent();
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x90, 60, 100}, {0xF8}, {0xB0, 7, 90}, {0x80, 60, 0}}));
    const double offsetMs[] = {0.0, 0.0, 2.0, 10.0};
    for (size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_GE(sent[i].dueMs, before + 2.0 + offsetMs[i]);
        EXPECT_LE(sent[i].dueMs, after + 2.0 + offsetMs[i]);
        EXPECT_GE(sent[i].sentMs, sent[i].dueMs) << "sent before its time";
    }
    std::cout << "[ figures  ] late by (ms):";
    for (const auto& s : sent)
        std::cout << " " << s.sentMs - s.dueMs;
    std::cout << std::endl;
}

// Blocks that hand nothing over are not placed on the port's clock, only carried over: blocks
// handed over back to back keep the timeline's spacing across empty ones.
TEST_F(DirectSenderTest, empty_blocks_between_back_to_back_blocks_keep_the_spacing)
{
    sender->replacePort(port(1));
    send({{200, {0x90, 60, 100}}});
    send({});
    send({});
    send({{0, {0x80, 60, 0}}, {0, {0x90, 62, 100}}});
    ASSERT_TRUE(log->waitForSent(3));

    const auto sent = log->sent();
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}}));
    EXPECT_NEAR(sent[1].dueMs - sent[0].dueMs, (3 * blockSamples - 200) * 1000.0 / 48000.0, 1e-6);
}

TEST_F(DirectSenderTest, a_port_replaced_or_turned_off_gets_its_note_offs_and_the_next_port_nothing)
{
    for (const bool turnedOff : {false, true})
    {
        SCOPED_TRACE(turnedOff ? "turned off" : "replaced");
        log = std::make_shared<SendLog>();
        sender->replacePort(port(1));
        sendAndWait({{0, {0x92, 60, 100}}, {1, {0x90, 64, 90}}, {2, {0x90, 67, 80}}, {3, {0x80, 67, 0}}}, 4);

        // The old port is handed back after it has had its note-offs, in key order, then All Notes
        // Off on the two channels that played.
        auto old = sender->replacePort(turnedOff ? nullptr : port(2));
        EXPECT_EQ(log->bytesTo(1), (Sent{{0x92, 60, 100},
                                         {0x90, 64, 90},
                                         {0x90, 67, 80},
                                         {0x80, 67, 0},
                                         {0x80, 64, 0},
                                         {0x82, 60, 0},
                                         {0xB0, 123, 0},
                                         {0xB2, 123, 0}}));
        old.reset();
        EXPECT_EQ(log->closes(), (std::vector<std::string>{"close #1"}));

        // The notes' own note-offs come later: the new port never had those notes.
        send({{0, {0x82, 60, 0}}, {0, {0x90, 64, 0}}, {5, {0x90, 72, 100}}});
        const Sent expected = turnedOff ? Sent{} : Sent{{0x90, 72, 100}};
        if (!turnedOff)
        {
            ASSERT_TRUE(log->waitForSent(9));
        }
        log->waitUntilQuiet();
        EXPECT_EQ(log->bytesTo(2), expected);
        EXPECT_EQ(log->bytesTo(1).size(), 8u);
        sender->replacePort(nullptr);
    }
}

TEST_F(DirectSenderTest, a_note_off_that_finds_the_ring_full_goes_out_with_the_next_block)
{
    sender->replacePort(port(1));
    std::vector<Message> filler;
    for (int i = 0; i < DirectSender::capacity - 2; ++i)
        filler.push_back({0, {0xB0, 1, i & 0x7F}});

    {
        // The sending thread is held up (a slow port): the ring fills, and the audio thread goes on.
        const juce::ScopedLock held(DirectSenderInternals::portLock(*sender));
        send({{0, {0x90, 60, 100}}});
        send(filler);
        send({{0, {0x80, 60, 0}}, {1, {0xB0, 2, 3}}});
        EXPECT_EQ(sender->droppedMessages(), 1u) << "the controller is dropped and counted";
    }

    // The ring's 4,095 messages go out; the note-off is kept for the next block.
    ASSERT_TRUE(log->waitForSent(DirectSender::capacity - 1));
    log->waitUntilQuiet();
    EXPECT_EQ(log->sent().size(), static_cast<size_t>(DirectSender::capacity - 1));

    send({});
    ASSERT_TRUE(log->waitForSent(DirectSender::capacity));
    EXPECT_EQ(log->sent().back().bytes, (std::vector<int>{0x80, 60, 0}));
    EXPECT_EQ(sender->droppedMessages(), 1u);
}

TEST_F(DirectSenderTest, a_busy_sending_thread_delays_a_note_off_but_never_the_audio_thread)
{
    sender->replacePort(port(1));
    sendAndWait({{0, {0x90, 60, 100}}}, 1);
    {
        const juce::ScopedLock held(DirectSenderInternals::portLock(*sender));
        const auto started = std::chrono::steady_clock::now();
        send({{0, {0x80, 60, 0}}});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(log->sent().size(), 1u);
    }
    ASSERT_TRUE(log->waitForSent(2));
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x90, 60, 100}, {0x80, 60, 0}}));
}

TEST_F(DirectSenderTest, releasing_sends_the_held_notes_offs_at_once_and_keeps_the_port)
{
    sender->replacePort(port(1));
    // The note-on is due 10 ms on: a release sends what was handed over first.
    send({{480, {0x95, 40, 100}}});
    sender->releaseNotes();
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x95, 40, 100}, {0x85, 40, 0}, {0xB5, 123, 0}}));

    sendAndWait({{0, {0x95, 41, 100}}}, 4);
    sender->releaseNotes();
    sender->releaseNotes(); // nothing held any more: nothing more
    EXPECT_EQ(log->bytesTo(1).size(), 6u);
    EXPECT_TRUE(log->closes().empty());
}

TEST_F(DirectSenderTest, a_release_asked_on_the_audio_thread_comes_after_what_was_handed_over)
{
    sender->replacePort(port(1));
    send({{480, {0x90, 50, 100}}, {0, {0x91, 51, 100}}});
    sender->releaseNotesLater();
    ASSERT_TRUE(log->waitForSent(6));
    EXPECT_EQ(
        log->bytesTo(1),
        (Sent{
            {0x91, 51, 100}, {0x90, 50, 100}, {0x80, 50, 0}, {0x81, 51, 0}, {0xB0, 123, 0}, {0xB1, 123, 0}}));
}

TEST_F(DirectSenderTest, destroying_the_sender_ends_the_held_notes_then_closes_the_port)
{
    sender->replacePort(port(1));
    sendAndWait({{0, {0x90, 60, 100}}}, 1);
    sender.reset();
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 123, 0}}));
    EXPECT_EQ(log->closes(), (std::vector<std::string>{"close #1"}));
}

TEST_F(DirectSenderTest, system_exclusive_and_one_byte_messages_pass_whole)
{
    std::vector<int> sysex{0xF0};
    for (int i = 0; i < 300; ++i)
        sysex.push_back(i & 0x7F);
    sysex.push_back(0xF7);

    sender->replacePort(port(1));
    for (int round = 0; round < 300; ++round) // the long bytes' ring wraps around
    {
        const size_t before = log->sent().size();
        sendAndWait({{0, sysex}, {1, {0xC3, 5}}, {2, {0xFA}}}, before + 3);
    }
    const auto sent = log->bytesTo(1);
    EXPECT_EQ(sent[sent.size() - 3], sysex);
    EXPECT_EQ(sent[sent.size() - 2], (std::vector<int>{0xC3, 5}));
    EXPECT_EQ(sent[sent.size() - 1], (std::vector<int>{0xFA}));
    EXPECT_EQ(sender->droppedMessages(), 0u);
}

TEST_F(DirectSenderTest, a_long_message_sent_while_a_later_one_waits_is_freed)
{
    // The first message is due at once, the second 0.5 s later: delivering the first moves the
    // second in its place in the waiting list. The address sanitizer's leak check at exit shows a
    // long message whose bytes were lost in that move.
    std::vector<int> sysex{0xF0};
    for (int i = 0; i < 100; ++i)
        sysex.push_back(i & 0x7F);
    sysex.push_back(0xF7);

    sender->replacePort(port(1));
    sender->send(buffer({{0, sysex}, {24000, sysex}}), sender->placeBlock(48000, 48000.0)); // a 1 s block
    ASSERT_TRUE(log->waitForSent(2));
    EXPECT_EQ(log->bytesTo(1), (Sent{sysex, sysex}));
}

TEST_F(DirectSenderTest, without_a_port_nothing_is_handed_over_or_counted)
{
    send({{0, {0x90, 60, 100}}});
    sender->replacePort(port(1));
    sendAndWait({{0, {0x90, 61, 100}}}, 1);
    log->waitUntilQuiet();
    EXPECT_EQ(log->bytesTo(1), (Sent{{0x90, 61, 100}}));
    EXPECT_EQ(sender->droppedMessages(), 0u);
}
