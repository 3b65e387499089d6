// The remembered direct port follows the keyboard's life, over in-memory ports whose list
// changes as a keyboard's does when it is switched off and on: the port that leaves is closed,
// the same name coming back is opened again without the page asking, another port is never
// opened on its own, and the saved choice stays as it is.

#include "FakeMidiPorts.h"
#include "MessagePump.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
const char* const casio = "CASIO USB-MIDI";
const char* const yamaha = "Yamaha Piano";
constexpr int withinMs = 2000;

std::string json(const juce::var& value)
{
    return juce::JSON::toString(value, true).toStdString();
}

class DirectPortReturn : public ::testing::Test
{
protected:
    // A processor over in-memory ports with these names that remembers `saved`.
    void start(std::vector<juce::String> names, const std::string& saved)
    {
        scratch.write("direct-output.txt", saved);
        auto fake = std::make_unique<FakeMidiPorts>(std::move(names));
        ports = fake.get();
        journal = fake->journal;
        processor = std::make_unique<KeyvaneProcessor>(std::move(fake), scratch.folder);
    }

    std::string saved() const { return scratch.file("direct-output.txt").loadFileAsString().toStdString(); }

    // Waits for the direct port's name to become `name`; the milliseconds it took, or -1.
    double waitForDirectName(const juce::String& name)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (!pumpMessagesUntil([&] { return processor->getDirectName() == name; }, withinMs))
            return -1.0;
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    // A page message through one block: it reaches whichever connection is open.
    void sendThroughABlock(juce::uint8 program)
    {
        const juce::uint8 bytes[] = {0xC0, program};
        processor->queuePageMidi(bytes, 2);
        runBlock(*processor);
        processor->midiOutputs(); // nothing but a listing: the message thread moves on
    }

    ScratchFolder scratch;
    FakeMidiPorts* ports = nullptr;
    std::shared_ptr<PortJournal> journal;
    std::unique_ptr<KeyvaneProcessor> processor;
};
} // namespace

TEST_F(DirectPortReturn, the_remembered_port_removed_and_returned_is_opened_again_on_its_own)
{
    start({"Other Port", casio}, casio);
    ASSERT_EQ(processor->getDirectName(), casio);

    ports->removePort(casio);
    const double closedAfter = waitForDirectName("");
    ASSERT_GE(closedAfter, 0.0) << "the port that left is still shown open";
    EXPECT_EQ(json(processor->midiOutputs()),
              R"([{"name": "Other Port", "open": false, "suggested": false}])");

    const auto identifier = ports->addPort(casio);
    const double reopenedAfter = waitForDirectName(casio);
    ASSERT_GE(reopenedAfter, 0.0) << "not reopened within " << withinMs << " ms";
    std::cout << "[ figures  ] closed " << closedAfter << " ms after the port left, reopened "
              << reopenedAfter << " ms after it came back\n";

    EXPECT_EQ(json(processor->midiOutputs()),
              R"([{"name": "Other Port", "open": false, "suggested": false}, )"
              R"({"name": "CASIO USB-MIDI", "open": true, "suggested": true}])");
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"open id-1 as #1", "close #1",
                                                           "open " + identifier.toStdString() + " as #2"}));
    EXPECT_EQ(saved(), casio) << "the saved choice is unchanged";

    // The new connection carries the blocks from now on.
    sendThroughABlock(7);
    processor.reset(); // closes the port: what was handed over has gone out
    const auto sent = journal->sends.bytesTo(2);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (std::vector<int>{0xC0, 7}));
}

TEST_F(DirectPortReturn, a_remembered_port_missing_at_start_opens_when_it_appears)
{
    start({"Other Port"}, std::string(casio) + "\n");
    EXPECT_EQ(processor->getDirectName(), "");

    ports->addPort(casio);
    EXPECT_GE(waitForDirectName(casio), 0.0) << "not opened within " << withinMs << " ms";
    EXPECT_EQ(saved(), std::string(casio) + "\n") << "the saved choice is unchanged";
}

TEST_F(DirectPortReturn, another_port_appearing_is_never_opened_on_its_own)
{
    struct Case
    {
        const char* situation;
        std::string saved;
        bool removeRemembered;
    };
    const std::vector<Case> cases = {
        {"the remembered port open", casio, false},
        {"the remembered port gone", casio, true},
        {"direct output off", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.situation);
        start({"Other Port", casio}, c.saved);
        const auto before = processor->getDirectName();
        if (c.removeRemembered)
        {
            ports->removePort(casio);
            ASSERT_GE(waitForDirectName(""), 0.0);
        }
        const auto events = journal->events();

        ports->addPort(yamaha); // looks like a keyboard, as "auto" would pick it
        ports->addPort("Other Port");
        pumpMessagesFor(300);

        EXPECT_EQ(processor->getDirectName(), c.removeRemembered ? "" : before);
        EXPECT_EQ(journal->events(), events) << "no port was opened or closed";
        EXPECT_EQ(saved(), c.saved);
    }
}

TEST_F(DirectPortReturn, a_port_chosen_by_the_page_replaces_the_one_followed)
{
    start({"Other Port", casio}, casio);
    ASSERT_EQ(json(processor->setDirectOutput("Other Port")), R"({"ok": true, "name": "Other Port"})");

    ports->removePort(casio);
    ports->addPort(casio);
    pumpMessagesFor(300);
    EXPECT_EQ(processor->getDirectName(), "Other Port");

    ports->removePort("Other Port");
    ASSERT_GE(waitForDirectName(""), 0.0);
    ports->addPort("Other Port");
    EXPECT_GE(waitForDirectName("Other Port"), 0.0);
    EXPECT_EQ(saved(), "Other Port");
}
