// No stuck notes on the keyboard: a groove note that sounds on the direct port when the port is
// replaced, turned off, released, bypassed or destroyed gets its note-off on that port, and a
// port that is busy when a note-off comes gets it late, never not at all.

#include "FakeMidiPorts.h"
#include "Internals.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
using Sent = std::vector<std::vector<int>>;

const Sent heldNoteOn = {{0x90, 0x24, 0x64}};
const Sent heldNoteEnded = {{0x90, 0x24, 0x64}, {0x80, 0x24, 0x00}, {0xB0, 0x7B, 0x00}};

// A processor over two in-memory ports, A and B, in a host that plays at 120 bpm and 48 kHz,
// with a groove whose one note (key 36) starts at beat 0 and ends at beat 0.5. Blocks are 6,000
// samples, a quarter beat: the note-on is in the first block, the note-off in the third.
class DirectNoteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"Port A", "Port B"});
        journal = fake->journal;
        processor = std::make_unique<KeyvaneProcessor>(std::move(fake), folder);
        processor->prepareToPlay(48000.0, blockSamples);
        processor->setPlayHead(&head);
        ASSERT_TRUE(static_cast<bool>(processor->setDirectOutput("Port A")["ok"]));
        processor->playGroove(juce::JSON::parse(R"({"events": [{"beat": 0, "note": 36, "dur": 0.5}]})"));
    }

    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    // Plays block n (0, 1, 2...) of the host's timeline; returns what the host gets.
    std::vector<Message> playBlock(int n)
    {
        head.set(120.0, n * 0.25, true);
        return runBlock(*processor, {}, blockSamples);
    }

    // The note-on has gone out to port A (connection #1).
    void noteSoundsOnA()
    {
        EXPECT_EQ(bytesOf(playBlock(0)), heldNoteOn);
        ASSERT_TRUE(journal->sends.waitForSent(1));
    }

    static constexpr int blockSamples = 6000;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("keyvane-direct-notes-" + juce::Uuid().toString());
    ScriptedPlayHead head;
    std::shared_ptr<PortJournal> journal;
    std::unique_ptr<KeyvaneProcessor> processor;
};
} // namespace

TEST_F(DirectNoteTest,
       a_port_replaced_or_turned_off_while_a_note_sounds_gets_its_note_off_and_the_next_port_nothing)
{
    struct Case
    {
        const char* next;
        std::vector<std::string> events;
    };
    const Case cases[] = {{"Port B", {"open id-0 as #1", "open id-1 as #2", "close #1"}},
                          {"", {"open id-0 as #1", "close #1"}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.next);
        if (&c != cases)
        {
            TearDown();
            SetUp();
        }
        noteSoundsOnA();

        ASSERT_TRUE(static_cast<bool>(processor->setDirectOutput(c.next)["ok"]));
        EXPECT_EQ(journal->sends.bytesTo(1), heldNoteEnded) << "port A gets its note-off before it closes";
        EXPECT_EQ(journal->events(), c.events);

        EXPECT_TRUE(playBlock(1).empty());
        EXPECT_EQ(bytesOf(playBlock(2)), (Sent{{0x80, 0x24, 0x00}})) << "the host still gets the note-off";
        journal->sends.waitUntilQuiet();
        EXPECT_TRUE(journal->sends.bytesTo(2).empty()) << "port B never had the note";
    }
}

TEST_F(DirectNoteTest, a_busy_port_in_the_block_of_a_note_off_gets_it_late_and_the_block_never_waits)
{
    noteSoundsOnA();
    EXPECT_TRUE(playBlock(1).empty());
    {
        // The sending thread is held up (a slow port, or a swap at this moment).
        const juce::ScopedLock busy(
            DirectSenderInternals::portLock(ProcessorInternals::directSender(*processor)));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(bytesOf(playBlock(2)), (Sent{{0x80, 0x24, 0x00}}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(journal->sends.bytesTo(1), heldNoteOn);
    }
    playBlock(3);
    ASSERT_TRUE(journal->sends.waitForSent(2));
    EXPECT_EQ(journal->sends.bytesTo(1), (Sent{{0x90, 0x24, 0x64}, {0x80, 0x24, 0x00}}));
}

TEST_F(DirectNoteTest, releasing_resources_with_a_note_held_ends_it_on_the_port_which_stays_open)
{
    noteSoundsOnA();
    processor->releaseResources();
    EXPECT_EQ(journal->sends.bytesTo(1), heldNoteEnded);
    EXPECT_EQ(journal->connectionsOpen(), 1);
}

TEST_F(DirectNoteTest, bypassing_with_a_note_held_ends_it_on_the_port_once)
{
    noteSoundsOnA();
    juce::AudioBuffer<float> audio(2, blockSamples);
    for (int i = 0; i < 3; ++i)
    {
        juce::MidiBuffer midi;
        processor->processBlockBypassed(audio, midi);
    }
    ASSERT_TRUE(journal->sends.waitForSent(3));
    journal->sends.waitUntilQuiet();
    EXPECT_EQ(journal->sends.bytesTo(1), heldNoteEnded);
}

TEST_F(DirectNoteTest, destroying_the_processor_with_a_note_held_ends_it_then_closes_the_port)
{
    noteSoundsOnA();
    processor.reset();
    EXPECT_EQ(journal->sends.bytesTo(1), heldNoteEnded);
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"open id-0 as #1", "close #1"}));
}
