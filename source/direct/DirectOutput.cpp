#include "direct/DirectOutput.h"

#include "common/Numbers.h"
#include "common/WholeFile.h"

#include <algorithm>

namespace
{
// Rewrites the file whole or not at all (writeWholeFile) as UTF-8, exactly as given: no
// byte-order mark, no line end added or converted. A failure is ignored; the choice is then
// simply not remembered, and the file keeps the name it held.
void writeChoice(const juce::File& file, const juce::String& name)
{
    writeWholeFile(file, name);
}

const char* const latencyFileName = "direct-latency.txt";
const char* const clockFileName = "direct-clock.txt";

const char* const noKeyboardPort = "no keyboard port found";
const char* const portNotFound = "port not found";
const char* const portWouldNotOpen = "could not open the port (another program may be using it)";

// The result of setDirectOutput: {ok, name, error}, in this key order.
juce::var directResult(const juce::String* name, const juce::String& error)
{
    auto* result = new juce::DynamicObject();
    result->setProperty("ok", error.isEmpty());
    if (name != nullptr)
        result->setProperty("name", *name);
    if (error.isNotEmpty())
        result->setProperty("error", error);
    return juce::var(result);
}
} // namespace

DirectOutput::DirectOutput(std::unique_ptr<MidiPorts> midiPorts, juce::File dataFolder)
    : ports(std::move(midiPorts)), folder(std::move(dataFolder))
{
    restoreSettings();
    restoreSavedChoice();
}

DirectOutput::~DirectOutput() = default; // the sender ends the port's notes and closes it

//==============================================================================
// Audio thread

void DirectOutput::releaseNotesLater() noexcept
{
    sender.releaseNotesLater();
}

//==============================================================================
// Message thread

void DirectOutput::installPort(std::unique_ptr<DirectPort> newPort, const juce::String& newName)
{
    auto old = sender.replacePort(std::move(newPort));
    name = newName;
    openIdentifier = {};
    old.reset(); // the old port, with its notes ended, closes here
}

juce::String DirectOutput::getName() const
{
    return sender.hasPort() ? name : juce::String();
}

void DirectOutput::releaseNotes()
{
    sender.releaseNotes();
}

int DirectOutput::setLatencyMs(int ms)
{
    const int inForce = juce::jlimit(0, maxLatencyMs, ms);
    sender.setOffsetMs(inForce);
    writeChoice(directFileIn(folder).getSiblingFile(latencyFileName), juce::String(inForce));
    return inForce;
}

int DirectOutput::getLatencyMs() const noexcept
{
    return static_cast<int>(sender.getOffsetMs());
}

bool DirectOutput::setClock(bool on)
{
    clockOn.store(on, std::memory_order_relaxed);
    writeChoice(directFileIn(folder).getSiblingFile(clockFileName), on ? "on" : "off");
    return on;
}

bool DirectOutput::looksLikeKeyboard(const juce::String& portName)
{
    const auto lowered = portName.toLowerCase();
    const auto containsAny = [&lowered](std::initializer_list<const char*> words)
    {
        return std::any_of(words.begin(), words.end(),
                           [&lowered](const char* word) { return lowered.contains(word); });
    };

    // Software synthesisers and virtual buses first: "Maniac Keyboard" is refused for its "iac".
    if (containsAny({"microsoft gs", "wavetable", "loopmidi", "iac"}))
        return false;
    return containsAny(
        {"casio", "usb-midi", "usb midi", "piano", "keyboard", "cdp", "roland", "yamaha", "korg"});
}

juce::File DirectOutput::directFileIn(const juce::File& dataFolder)
{
    dataFolder.createDirectory(); // a folder that cannot be created shows up as a failed write later
    return dataFolder.getChildFile("direct-output.txt");
}

juce::File DirectOutput::savedChoiceFile() const
{
    return directFileIn(folder);
}

juce::var DirectOutput::setDirectOutput(const juce::String& request)
{
    auto wanted = request;

    if (request.equalsIgnoreCase("auto"))
    {
        wanted = {};
        for (const auto& available : ports->availablePorts())
        {
            if (looksLikeKeyboard(available.name))
            {
                wanted = available.name;
                break;
            }
        }
        if (wanted.isEmpty())
            return directResult(nullptr, noKeyboardPort);
    }

    std::unique_ptr<DirectPort> newPort;
    juce::String error;
    std::optional<juce::String> identifier;

    if (wanted.isNotEmpty())
    {
        identifier = listedIdentifier(wanted);
        if (!identifier)
            error = portNotFound;
        else if ((newPort = ports->openPort(*identifier)) == nullptr)
            error = portWouldNotOpen;
    }

    if (error.isEmpty())
    {
        // The new connection is open before the old one closes, even when both are the same port.
        installPort(std::move(newPort), wanted);
        openIdentifier = identifier.value_or(juce::String());
        remember(wanted);
        writeChoice(savedChoiceFile(), wanted);
    }

    return directResult(&wanted, error);
}

juce::var DirectOutput::midiOutputs()
{
    // An open port always has a name, so "" here means off: then no port is marked open, not
    // even one that the system lists without a name.
    const auto current = getName();

    juce::Array<juce::var> outputs;
    for (const auto& available : ports->availablePorts())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", available.name);
        entry->setProperty("open", current.isNotEmpty() && available.name == current);
        entry->setProperty("suggested", looksLikeKeyboard(available.name));
        outputs.add(juce::var(entry));
    }
    return outputs;
}

void DirectOutput::restoreSettings()
{
    // A missing or unreadable file reads as "": offset 0, no clock, as before they existed.
    const auto file = [this](const char* fileName) { return folder.getChildFile(fileName); };
    sender.setOffsetMs(
        juce::jlimit(0, maxLatencyMs, numbers::leadingInt(file(latencyFileName).loadFileAsString())));
    clockOn.store(file(clockFileName).loadFileAsString().trim() == "on", std::memory_order_relaxed);
}

void DirectOutput::restoreSavedChoice()
{
    // A missing or unreadable file reads as "": direct output stays off. A port that is missing
    // now leaves the file as it is and stays remembered: it opens when the system lists it.
    const auto saved = savedChoiceFile().loadFileAsString().trim();
    remember(saved);
    if (saved.isNotEmpty())
        setDirectOutput(saved);
}

void DirectOutput::remember(const juce::String& portName)
{
    remembered = portName;
    // The system's list is watched from the first choice on: without one there is nothing to
    // follow (and on Linux no MIDI client needs to be made for it).
    if (remembered.isNotEmpty() && !watching)
    {
        watching = true;
        ports->watch([this] { followRememberedPort(); });
    }
}

std::optional<juce::String> DirectOutput::listedIdentifier(const juce::String& portName)
{
    // Names match exactly; of several ports with the same name, the last one is taken.
    std::optional<juce::String> identifier;
    for (const auto& available : ports->availablePorts())
        if (available.name == portName)
            identifier = available.identifier;
    return identifier;
}

void DirectOutput::followRememberedPort()
{
    // A port put in place by other means than a choice (installPort) is left alone.
    if (remembered.isEmpty() || (sender.hasPort() && name != remembered))
        return;

    const auto listed = listedIdentifier(remembered);
    if (!listed)
    {
        // Gone: the connection is closed (its note-offs go to it first, which a vanished port
        // ignores), so the outputs list shows the port closed; the choice stays remembered.
        if (sender.hasPort())
            installPort(nullptr, {});
        return;
    }
    if (sender.hasPort() && *listed == openIdentifier)
        return; // still there

    // Back, or back under another identifier: a new connection in place of the old one, through
    // the same swap as a choice. One that does not open is tried again at the next change.
    if (auto port = ports->openPort(*listed))
    {
        installPort(std::move(port), remembered);
        openIdentifier = *listed;
    }
}
