// The direct keyboard port through a real processor over in-memory ports: choosing, saving,
// restoring, listing and copying blocks. About 500 lines, one behaviour per test, with the
// expected bytes and file contents written out.

#include "FakeMidiPorts.h"
#include "Internals.h"
#include "common/DataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace testing_support;

namespace
{
// The one-line form keeps the properties in the order they were set, so comparing whole strings
// also catches a missing, extra or reordered property.
std::string json(const juce::var& value)
{
    return juce::JSON::toString(value, true).toStdString();
}

// Only builds a unique path and creates nothing, so a test starts without a data folder and can
// tell "no file" from "empty file".
juce::File freshTemporaryFolder()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("keyvane-direct-" + juce::Uuid().toString());
}

// The first and third names pass the keyboard check and the second does not; the tests of "auto"
// and of the suggested flag rest on that difference.
const char* const casio = "CASIO USB-MIDI";
const char* const iac = "IAC Driver Bus 1";
const char* const yamaha = "Yamaha Piano";

// This reply has no name property, because "auto" found no port that it could name.
const std::string noKeyboard = R"({"ok": false, "error": "no keyboard port found"})";

// The name is pasted in without JSON escaping, so this fits only names free of quotes, backslashes
// and control characters. The test of unusual names compares the properties one by one instead.
std::string okWith(const std::string& name)
{
    return R"({"ok": true, "name": ")" + name + R"("})";
}

std::string failedWith(const std::string& name, const std::string& error)
{
    return R"({"ok": false, "name": ")" + name + R"(", "error": ")" + error + R"("})";
}

const std::string couldNotOpen = "could not open the port (another program may be using it)";
} // namespace

TEST(LooksLikeKeyboard, tells_a_keyboards_own_port_from_software_ports)
{
    // clang-format off
    const std::vector<std::pair<const char*, bool>> cases = {
        {"CASIO USB-MIDI", true},
        {"Digital Piano", true},
        {"USB MIDI Interface", true},
        {"casio usb-midi", true},        // any letter case
        {"Roland A-49", true},
        {"KORG nanoKEY2", true},
        {"Yamaha P-125", true},
        {"CDP-S110", true},
        {"My Keyboard", true},
        {"Microsoft GS Wavetable Synth", false},
        {"IAC Driver Bus 1", false},
        {"loopMIDI Port", false},
        {"", false},
        {"Maniac Keyboard", false},      // "iac" inside a word still refuses it
        {"Wavetable Piano", false},      // the software test wins over "piano"
        {"Midi Through Port-0", false},
    };
    // clang-format on
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(DirectOutput::looksLikeKeyboard(name), expected) << name;
}

TEST(DirectFile, is_direct_output_txt_in_the_keyvane_data_folder_which_it_creates)
{
    const auto data = dataDir();
    ASSERT_TRUE(data.isAChildOf(juce::File::getSpecialLocation(juce::File::tempDirectory)))
        << "tests must run with a data folder of their own, not the user's";

    // Starting without the folder is what shows that directFileIn creates it. The assertion above
    // has to stay first: it ends the test before this delete could reach a folder outside the
    // temporary directory.
    data.deleteRecursively();
    const auto file = DirectOutput::directFileIn(data);
    EXPECT_EQ(file, data.getChildFile("direct-output.txt"));
    EXPECT_TRUE(file.getParentDirectory().isDirectory());

    // The plug-in as the host creates it keeps its choice there.
    ASSERT_TRUE(file.replaceWithText("Some Port"));
    // The file must be written before this line, since the saved name is read during construction.
    KeyvaneProcessor plugin;
    EXPECT_EQ(file.loadFileAsString(), "Some Port") << "a port that is missing now stays remembered";
    EXPECT_EQ(json(plugin.setDirectOutput("")), okWith(""));
    EXPECT_TRUE(file.existsAsFile());
    // Switching off leaves an empty file rather than none, so the old name is gone but the file
    // remains.
    EXPECT_EQ(file.getSize(), 0);
}

// The system's own MIDI layer: on a machine without MIDI ports (like the build machine) the
// list is empty and nothing fails.
TEST(SystemMidiLayer, the_outputs_list_follows_the_system_and_is_empty_without_midi_ports)
{
    const auto folder = freshTemporaryFolder();
    const auto systemPorts = SystemMidiPorts().availablePorts();
    {
        // The inner scope destroys the processor before its data folder is deleted below.
        KeyvaneProcessor processor(std::make_unique<SystemMidiPorts>(), folder);
        const auto outputs = processor.midiOutputs();
        ASSERT_TRUE(outputs.isArray());
        ASSERT_EQ(outputs.size(), systemPorts.size());
        for (int i = 0; i < systemPorts.size(); ++i)
            EXPECT_EQ(outputs[i]["name"].toString(), systemPorts[i].name);

        // These replies hold only on a machine without ports. Elsewhere the test stops at
        // comparing the two lists, so it opens no real device.
        if (systemPorts.isEmpty())
        {
            EXPECT_EQ(json(outputs), "[]");
            EXPECT_EQ(json(processor.setDirectOutput("auto")), noKeyboard);
            EXPECT_EQ(json(processor.setDirectOutput(casio)), failedWith(casio, "port not found"));
            EXPECT_EQ(json(processor.setDirectOutput("")), okWith(""));
            EXPECT_EQ(SystemMidiPorts().openPort("no such port"), nullptr);
        }
    }
    folder.deleteRecursively();
}

// Each start() makes a new processor with a new journal, while the folder lasts for the whole
// test. Calling start() twice therefore acts as a restart that finds the earlier choice on disk; a
// test that wants a clean beginning deletes the folder in between.
class DirectOutputTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The processor goes before the folder, so that it is no longer running when its files are
        // removed.
        processor.reset();
        folder.deleteRecursively();
    }

    // A new processor over in-memory ports with these names (identifiers "id-0", "id-1", ...);
    // it keeps its choice in `folder` and restores it at construction.
    KeyvaneProcessor& start(std::vector<juce::String> names, std::vector<juce::String> refused = {})
    {
        // The old processor closes its port while its own journal is still in use, so the new
        // journal records only the new processor and its connections count from #1 again.
        // References returned by an earlier start() are invalid from here on.
        processor.reset();
        auto fake = std::make_unique<FakeMidiPorts>(std::move(names));
        // Refusals have to be set before the processor exists, because it may try to open the
        // saved port while it is being constructed.
        for (const auto& identifier : refused)
            fake->refuseToOpen(identifier);
        // Taken before the move below, after which fake is empty. Sharing ownership also lets a
        // test read the events after the processor has been destroyed.
        journal = fake->journal;
        processor = std::make_unique<KeyvaneProcessor>(std::move(fake), folder);
        return *processor;
    }

    juce::File savedFile() const { return folder.getChildFile("direct-output.txt"); }

    // The saved file's bytes, or "<none>" when there is no file.
    std::string saved() const
    {
        juce::MemoryBlock bytes;
        if (!savedFile().existsAsFile() || !savedFile().loadFileAsData(bytes))
            return "<none>";
        // An empty block may have no data pointer, so it is turned into an empty string without
        // reading one.
        return bytes.isEmpty() ? std::string()
                               : std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }

    void save(const std::string& bytes) const
    {
        // A failed assertion here ends only this helper, not the calling test, though the test is
        // still marked as failed.
        ASSERT_TRUE(folder.createDirectory().wasOk());
        // Binary mode keeps "\n" and "\r\n" as given on every platform. The stream flushes and
        // closes when the helper returns, so a processor started afterwards reads the full
        // content.
        std::ofstream out(savedFile().getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    juce::File folder = freshTemporaryFolder();
    std::shared_ptr<PortJournal> journal;
    std::unique_ptr<KeyvaneProcessor> processor;
};

using Events = std::vector<std::string>;

TEST_F(DirectOutputTest, auto_in_any_letter_case_opens_the_first_keyboard_port_and_remembers_its_name)
{
    for (const char* request : {"auto", "AUTO", "Auto", "aUtO"})
    {
        SCOPED_TRACE(request);
        // Without this, the second round would restore the name saved by the first: the port would
        // open as #1 at construction, and the request would add "open id-1 as #2" and "close #1"
        // to the events.
        folder.deleteRecursively();
        // The port id-0 fails the keyboard check and is passed over; id-1 and id-2 both pass, and
        // the earlier one wins.
        auto& p = start({iac, casio, yamaha});
        EXPECT_EQ(json(p.setDirectOutput(request)), okWith(casio));
        EXPECT_EQ(p.getDirectName(), casio);
        EXPECT_EQ(journal->events(), (Events{"open id-1 as #1"}));
        EXPECT_EQ(saved(), casio) << "the name found is saved, never \"auto\"";
    }
}

TEST_F(DirectOutputTest, auto_without_a_keyboard_port_fails_without_a_name_and_keeps_the_open_port)
{
    auto& p = start({iac});
    // A port asked for by name opens even though it does not look like a keyboard; that check
    // matters only for "auto".
    EXPECT_EQ(json(p.setDirectOutput(iac)), okWith(iac));

    EXPECT_EQ(json(p.setDirectOutput("auto")), noKeyboard);
    EXPECT_EQ(p.getDirectName(), iac);
    EXPECT_EQ(journal->events(), (Events{"open id-0 as #1"}));
    EXPECT_EQ(saved(), iac);

    // Removes the name saved above, which would otherwise still be in the file when the last check
    // expects none.
    folder.deleteRecursively();
    auto& none = start({});
    EXPECT_EQ(json(none.setDirectOutput("auto")), noKeyboard);
    EXPECT_EQ(json(none.midiOutputs()), "[]");
    EXPECT_EQ(saved(), "<none>");
}

TEST_F(DirectOutputTest, a_failed_request_leaves_the_port_and_the_file_as_they_were)
{
    // "Busy Piano" exists but another program holds it.
    auto& p = start({"Busy Piano", casio, yamaha}, {"id-0"});
    ASSERT_EQ(json(p.setDirectOutput(yamaha)), okWith(yamaha));

    // Requests are compared exactly, so a different case or a trailing space fails, although a
    // name read from the file at start is trimmed. "auto" settles on "Busy Piano" because it comes
    // first, and does not go on to the next keyboard port when the open is refused.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"casio usb-midi", failedWith("casio usb-midi", "port not found")}, // names match exactly
        {"CASIO USB-MIDI ", failedWith("CASIO USB-MIDI ", "port not found")},
        {"Nowhere", failedWith("Nowhere", "port not found")},
        {"Busy Piano", failedWith("Busy Piano", couldNotOpen)},
        {"auto", failedWith("Busy Piano", couldNotOpen)}, // the first keyboard port found will not open
    };
    for (const auto& [request, expected] : cases)
    {
        SCOPED_TRACE(request);
        EXPECT_EQ(json(p.setDirectOutput(request)), expected);
        EXPECT_EQ(p.getDirectName(), yamaha);
        // One event after every request shows that the old connection was neither closed nor
        // reopened, and that a refused open is not recorded.
        EXPECT_EQ(journal->events(), (Events{"open id-2 as #1"}));
        EXPECT_EQ(saved(), yamaha);
    }
}

TEST_F(DirectOutputTest, an_empty_request_closes_the_port_and_empties_the_file)
{
    auto& p = start({casio});
    ASSERT_EQ(json(p.setDirectOutput(casio)), okWith(casio));

    // The second round has nothing to close, so the events must not gain another "close #1".
    for (int i = 0; i < 2; ++i) // on to off, then off to off
    {
        EXPECT_EQ(json(p.setDirectOutput("")), okWith(""));
        EXPECT_EQ(p.getDirectName(), "");
        EXPECT_EQ(journal->events(), (Events{"open id-0 as #1", "close #1"}));
        EXPECT_TRUE(savedFile().existsAsFile());
        EXPECT_EQ(saved(), "");
    }
}

TEST_F(DirectOutputTest, of_two_ports_with_the_same_name_the_last_one_is_opened)
{
    auto& p = start({"Piano", "Other", "Piano"});
    EXPECT_EQ(json(p.setDirectOutput("Piano")), okWith("Piano"));
    // Entries 0 and 2 both match. A search that stopped at the first match would open id-0 and
    // fail here.
    EXPECT_EQ(journal->events(), (Events{"open id-2 as #1"}));
}

TEST_F(DirectOutputTest, a_new_connection_opens_before_the_old_one_closes_even_for_the_same_port)
{
    auto& p = start({casio, yamaha});
    ASSERT_EQ(json(p.setDirectOutput(casio)), okWith(casio));
    ASSERT_EQ(json(p.setDirectOutput(casio)), okWith(casio));
    ASSERT_EQ(json(p.setDirectOutput(yamaha)), okWith(yamaha));
    // Asking for the port that is already open is not skipped: it makes connection #2 and then
    // closes #1. Opening first means that a request which fails can leave the old connection in
    // place.
    EXPECT_EQ(journal->events(),
              (Events{"open id-0 as #1", "open id-0 as #2", "close #1", "open id-1 as #3", "close #2"}));
    EXPECT_EQ(journal->connectionsOpen(), 1);
    EXPECT_EQ(saved(), yamaha);

    // Blocks go to the connection opened last.
    const juce::uint8 note[] = {0x90, 60, 100};
    p.queuePageMidi(note, 3);
    runBlock(p);
    // After this call the journal must already hold the block's messages, so the test can read
    // them without waiting.
    ProcessorInternals::directSender(p).sendHandedOver();
    const auto sent = journal->sends.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // This is the connection number, not the position in the list: the third connection is to
    // id-1.
    EXPECT_EQ(sent[0].port, 3);
}

TEST_F(DirectOutputTest, the_outputs_list_names_every_port_with_open_and_suggested)
{
    auto& p = start({iac, casio, "", yamaha});
    // A port with an empty name keeps its place in the list, so entries still line up with the
    // system's order. Whether a port is suggested depends on its name and not on whether it is
    // open.
    EXPECT_EQ(json(p.midiOutputs()), R"([{"name": "IAC Driver Bus 1", "open": false, "suggested": false}, )"
                                     R"({"name": "CASIO USB-MIDI", "open": false, "suggested": true}, )"
                                     R"({"name": "", "open": false, "suggested": false}, )"
                                     R"({"name": "Yamaha Piano", "open": false, "suggested": true}])");

    p.setDirectOutput(yamaha);
    // This request fails, so the list must still show the port from the request before it as open.
    p.setDirectOutput("Nowhere");
    EXPECT_EQ(json(p.midiOutputs()), R"([{"name": "IAC Driver Bus 1", "open": false, "suggested": false}, )"
                                     R"({"name": "CASIO USB-MIDI", "open": false, "suggested": true}, )"
                                     R"({"name": "", "open": false, "suggested": false}, )"
                                     R"({"name": "Yamaha Piano", "open": true, "suggested": true}])");
}

TEST_F(DirectOutputTest, port_names_of_any_characters_are_matched_exactly_and_saved_as_utf8)
{
    // None of these names begins or ends with white space, and a new one must not either: the
    // saved name is trimmed at start and would then no longer match its port. The tab inside a
    // name is kept, since trimming touches only the ends.
    const std::vector<juce::String> names = {
        R"(Port "quoted" 'single' `back`)",
        "../../etc/passwd",
        R"(C:\Ports\Piano /dev/null)",
        "$(touch hacked); echo | rm -rf ~",
        juce::String::fromUTF8(u8"Клавиатура ピアノ 🎹 Flügel"),
        "Tab\tin the middle",
        juce::String::repeatedString("Piano 7/", 125),                     // 1,000 characters
        juce::String::repeatedString(juce::String::fromUTF8(u8"é"), 1000), // 1,000 characters, 2,000 bytes
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE(name.substring(0, 40).toStdString());
        folder.deleteRecursively();
        auto& p = start({"Other", name});

        // One character short must not match, which rules out matching by prefix. It runs before
        // the real request so that the missing file shows that a failed request saves nothing.
        const auto nearMiss = p.setDirectOutput(name.dropLastCharacters(1));
        EXPECT_EQ(nearMiss["error"].toString(), "port not found");
        EXPECT_EQ(saved(), "<none>");

        const auto result = p.setDirectOutput(name);
        EXPECT_TRUE(static_cast<bool>(result["ok"]));
        EXPECT_EQ(result["name"].toString(), name);
        EXPECT_EQ(p.getDirectName(), name);
        EXPECT_EQ(saved(), name.toStdString()) << "UTF-8 without byte-order mark or line end";
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
            << "the name never becomes a path";

        // This destroys the processor behind p, so p must not be used after it. The names are
        // given again because each start() builds its own list of ports.
        auto& restarted = start({"Other", name});
        EXPECT_EQ(restarted.getDirectName(), name) << "the saved name restores the same port";
    }
}

TEST_F(DirectOutputTest, a_data_folder_that_cannot_be_made_or_written_does_not_fail_the_request)
{
    // The folder's place is taken by an ordinary file...
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // A folder cannot be created beneath an ordinary file, so a data folder inside this one can
    // never come into being.
    const auto blocker = folder.getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    // ...or the file's place by a folder.
    const auto fileIsAFolder = folder.getChildFile("with-folder");
    ASSERT_TRUE(fileIsAFolder.getChildFile("direct-output.txt").createDirectory().wasOk());

    for (const auto& dataFolder : {blocker.getChildFile("Keyvane"), fileIsAFolder})
    {
        SCOPED_TRACE(dataFolder.getFullPathName().toStdString());
        // Uses a processor of its own instead of start(), which would put the data in the
        // fixture's folder.
        auto fake = std::make_unique<FakeMidiPorts>(std::vector<juce::String>{casio});
        auto events = fake->journal;
        std::unique_ptr<KeyvaneProcessor> p;
        // The constructor looks for a saved choice, so it meets the blocked path before any
        // request does; it must then start with the port off.
        EXPECT_NO_THROW(p = std::make_unique<KeyvaneProcessor>(std::move(fake), dataFolder));
        EXPECT_EQ(p->getDirectName(), "");

        EXPECT_EQ(json(p->setDirectOutput(casio)), okWith(casio));
        EXPECT_EQ(p->getDirectName(), casio) << "the port is open although the choice is not remembered";
        EXPECT_EQ(json(p->setDirectOutput("")), okWith(""));
        EXPECT_EQ(events->events(), (Events{"open id-0 as #1", "close #1"}));
    }
    // Both obstacles must survive: the processor may not delete or replace what stands in its way.
    EXPECT_EQ(blocker.loadFileAsString(), "x");
    EXPECT_TRUE(fileIsAFolder.getChildFile("direct-output.txt").isDirectory());
}

TEST_F(DirectOutputTest, a_saved_name_with_a_line_end_and_spaces_is_restored_at_start)
{
    // The wanted port is second in the list, so it opens only if the trimmed text matches by name.
    // For example, "\tCASIO USB-MIDI \n\n" loses its tab, space and line feeds, and the 14
    // characters left are id-1's name.
    for (const std::string content :
         {"CASIO USB-MIDI\n  ", "  CASIO USB-MIDI\r\n", "\tCASIO USB-MIDI \n\n", "CASIO USB-MIDI"})
    {
        SCOPED_TRACE(content);
        save(content);
        auto& p = start({yamaha, casio});
        EXPECT_EQ(p.getDirectName(), casio);
        EXPECT_EQ(journal->events(), (Events{"open id-1 as #1"}));
        EXPECT_EQ(saved(), casio) << "the trimmed name is saved again";
    }
}

TEST_F(DirectOutputTest, a_saved_port_that_is_missing_or_busy_at_start_leaves_the_file_for_the_next_start)
{
    struct Case
    {
        const char* what;
        std::vector<juce::String> ports;
        std::vector<juce::String> refused;
    };
    // In the last case the saved port is id-1, which is listed but refuses to open. That must end
    // like a port that is not there.
    const std::vector<Case> cases = {
        {"missing", {casio}, {}},
        {"no ports at all", {}, {}},
        {"busy", {casio, yamaha}, {"id-1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        save("Yamaha Piano\n");
        auto& p = start(c.ports, c.refused);
        EXPECT_EQ(p.getDirectName(), "");
        EXPECT_TRUE(journal->events().empty());
        // The line end is still present, so the file was not rewritten. Only a successful restore
        // saves the trimmed name again.
        EXPECT_EQ(saved(), "Yamaha Piano\n");
    }
}

TEST_F(DirectOutputTest, no_saved_name_means_off_and_nothing_is_written)
{
    for (const std::string content : {"<none>", "", "  \r\n\t"})
    {
        SCOPED_TRACE(content);
        folder.deleteRecursively();
        if (content != "<none>")
            save(content);
        auto& p = start({casio});
        EXPECT_EQ(p.getDirectName(), "");
        EXPECT_TRUE(journal->events().empty());
        EXPECT_EQ(saved(), content);
    }
}

TEST_F(DirectOutputTest, destroying_the_processor_closes_the_port_and_keeps_the_choice)
{
    auto& p = start({casio});
    ASSERT_EQ(json(p.setDirectOutput(casio)), okWith(casio));
    processor.reset();
    EXPECT_EQ(journal->events(), (Events{"open id-0 as #1", "close #1"}));
    EXPECT_EQ(saved(), casio);

    // No request follows this start, so the open port can come only from the saved name.
    start({casio});
    EXPECT_EQ(processor->getDirectName(), casio);
}

// End to end: what the host sends in and what the processor generates, through processBlock, to
// the port chosen with setDirectOutput.
class DirectOutputBlocksTest : public DirectOutputTest
{
protected:
    void SetUp() override
    {
        auto& p = start({casio});
        p.prepareToPlay(48000.0, 512);
        // A failure here also skips the test body, which would make no sense without an open port.
        ASSERT_EQ(json(p.setDirectOutput(casio)), okWith(casio));
    }

    // Runs one block; then the port must have been sent `expected` (bytes, in the order sent),
    // each due 2 ms after the moment of hand-over plus its sample position at 48 kHz.
    void runAndExpect(const std::vector<Message>& incoming, const std::vector<Message>& expected)
    {
        DirectSenderInternals::anchorNextBlock(ProcessorInternals::directSender(*processor));
        // The exact moment of hand-over is unknown, but it lies between these two readings. A
        // message at sample 480 is then due between before + 12 and after + 12 ms: 10 ms for its
        // position and 2 ms of fixed delay. Sending comes after the second reading so that it does
        // not widen the window.
        const double before = juce::Time::getMillisecondCounterHiRes();
        host = runBlock(*processor, incoming);
        const double after = juce::Time::getMillisecondCounterHiRes();
        ProcessorInternals::directSender(*processor).sendHandedOver();

        expectSentAtTheirTimes(journal->sends.takeSent(), expected, before, after);
    }

    // The bytes wait in the processor until the next block, where they come out at sample 0.
    void queue(std::initializer_list<juce::uint8> bytes)
    {
        const std::vector<juce::uint8> raw(bytes);
        processor->queuePageMidi(raw.data(), static_cast<int>(raw.size()));
    }

    // What the host got from the latest block; each runAndExpect replaces it.
    std::vector<Message> host;
};

TEST_F(DirectOutputBlocksTest, with_echo_on_incoming_midi_reaches_the_port_and_never_the_host)
{
    // Sample 480 at 48 kHz is due 10 ms after the block's start time.
    const std::vector<Message> incoming = {{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}, {511, {0xE0, 0, 64}}};

    // Echoed messages keep their own sample positions. Sample 511 is the last of the block and
    // falls about 10.6 ms after its start.
    processor->setEcho(true);
    runAndExpect(incoming, incoming);
    EXPECT_TRUE(host.empty());

    processor->setEcho(false);
    runAndExpect(incoming, {});
    EXPECT_TRUE(host.empty());
}

TEST_F(DirectOutputBlocksTest, generated_midi_reaches_the_port_as_the_host_gets_it)
{
    struct Case
    {
        const char* what;
        std::function<void()> generate;
        std::vector<Message> expected; // for the host and for the port alike
    };
    // The order matters because all cases share one processor. The tone sets channel 2 (status
    // 0xB1 and 0xC1), and the later host program change follows on that channel. An lsb of -1
    // leaves out controller 0x20, so the first case sends two messages and the last tone sends
    // three.
    const std::vector<Case> cases = {
        {"tone",
         [&] { processor->selectTone(juce::JSON::parse(R"({"msb": 8, "lsb": -1, "pc": 12, "ch": 2})")); },
         {{0, {0xB1, 0x00, 0x08}}, {0, {0xC1, 0x0C}}}},
        {"page message",
         [&] {
             queue({0x90, 64, 100});
         },
         {{0, {0x90, 64, 100}}}},
        {"host program (on the tone's channel)",
         [&] { processor->setCurrentProgram(5); },
         {{0, {0xC1, 0x05}}}},
        {"all at once",
         [&]
         {
             // The page message is queued first but expected last: within a block the host program
             // comes out first, then the tone, then page messages, whatever the order of the
             // calls.
             queue({0xB1, 7, 90});
             processor->setCurrentProgram(6);
             processor->selectTone(juce::JSON::parse(R"({"msb": 1, "lsb": 2, "pc": 3, "ch": 2})"));
         },
         {{0, {0xC1, 0x06}},
          {0, {0xB1, 0x00, 0x01}},
          {0, {0xB1, 0x20, 0x02}},
          {0, {0xC1, 0x03}},
          {0, {0xB1, 7, 90}}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.generate();
        // Echo is off: the incoming note reaches neither the port nor the host.
        runAndExpect({{3, {0x90, 60, 100}}}, c.expected);
        EXPECT_EQ(host, c.expected);
    }

    // Turning the port off ends the page's note 64 on it; after that only the host gets the MIDI.
    ASSERT_EQ(json(processor->setDirectOutput("")), okWith(""));
    // The note 64 from the "page message" case was never released, so closing sends its note-off
    // and then controller 123, all notes off, on the same channel. Every runAndExpect has already
    // taken its own messages, so only these two are left.
    const auto ended = journal->sends.takeSent();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].bytes, (std::vector<int>{0x80, 64, 0}));
    EXPECT_EQ(ended[1].bytes, (std::vector<int>{0xB0, 123, 0}));
    queue({0x90, 64, 100});
    // The empty second list is the check on the port; the host's copy is compared on its own
    // below.
    runAndExpect({}, {});
    EXPECT_EQ(host, (std::vector<Message>{{0, {0x90, 64, 100}}}));
}
