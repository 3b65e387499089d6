#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "JsonNesting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double directPortLatencyMs = 2.0;

int clampChannel(int channel) noexcept
{
    return juce::jlimit(1, 16, channel);
}

juce::uint8 dataByte(int value) noexcept
{
    return static_cast<juce::uint8>(value & 0x7F);
}

juce::uint8 statusByte(int type, int channel) noexcept
{
    return static_cast<juce::uint8>(type | (clampChannel(channel) - 1));
}

void addShortMessage(juce::MidiBuffer& midi, juce::uint8 status, juce::uint8 data1) noexcept
{
    const juce::uint8 bytes[] = {status, data1};
    midi.addEvent(bytes, 2, 0);
}

void addShortMessage(juce::MidiBuffer& midi, juce::uint8 status, juce::uint8 data1, juce::uint8 data2) noexcept
{
    const juce::uint8 bytes[] = {status, data1, data2};
    midi.addEvent(bytes, 3, 0);
}

// The direct port's saved choice lives in the program's data folder.
juce::File productDataFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Keyvane");
}

juce::File directFileIn(const juce::File& folder)
{
    folder.createDirectory(); // a folder that cannot be created shows up as a failed write later
    return folder.getChildFile("direct-output.txt");
}

// Rewrites the file whole (through a temporary file) as UTF-8, exactly as given: no byte-order
// mark, no line end added or converted. A failure is ignored; the choice is then simply not
// remembered. The checks spare JUCE's temporary-file step from a folder it cannot write in.
void writeChoice(const juce::File& file, const juce::String& name)
{
    const auto folder = file.getParentDirectory();
    if (folder.isDirectory() && folder.hasWriteAccess() && !file.isDirectory())
        file.replaceWithText(name, false, false, nullptr);
}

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

//==============================================================================
// Reading records the way juce::var converts, without its one undefined case: a double outside
// the int range (or not finite) saturates instead of being cast.
int toInt(const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = value;
        if (std::isnan(d))
            return 0;
        if (d >= static_cast<double>(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        if (d <= static_cast<double>(std::numeric_limits<int>::min()))
            return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

int intProperty(const juce::var& record, const juce::Identifier& key, int fallback)
{
    return toInt(record.getProperty(key, fallback));
}

// Text as the page state takes it: what juce::var converts to text, except that an object or an
// array keeps its JSON text (var would give a memory address or "[Array]").
juce::String textOf(const juce::var& value)
{
    if (value.isObject())
        return juce::JSON::toString(value, true);
    return value.toString();
}

// The state block, as the host saves it and hands it back.
constexpr int stateVersion = 2;
constexpr int minEditorWidth = 360, maxEditorWidth = 3000;
constexpr int minEditorHeight = 420, maxEditorHeight = 2000;
// JUCE's JSON reader recurses once per level of nesting, so a block is read, and written, with
// its objects and arrays nested at most this deep: anything deeper (a tone record the page nested
// 300 levels deep) reads as null, in the block the host stores as in the one it hands back, and
// the rest of the block (the page state above all) is kept.
constexpr int maxStateNesting = 256;

// The host's program is saved only when it is not the first, so a default instance's block stays
// as it always was; a block without it restores the first program.
const juce::Identifier toneKey{"tone"}, uiKey{"ui"}, widthKey{"w"}, heightKey{"h"}, versionKey{"v"},
    programKey{"program"};

// The block as JSON: text up to the first zero byte, valid UTF-8, anything nested deeper than
// the limit read as null. Anything else reads as void, like text that is not JSON.
juce::var parseStateBlock(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    const auto* text = static_cast<const char*>(data);
    const auto size = static_cast<size_t>(std::find(text, text + sizeInBytes, '\0') - text);
    if (size == 0 || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};

    const std::string_view block(text, size);
    if (JsonNesting::depthOf(block, maxStateNesting) <= maxStateNesting)
        return juce::JSON::parse(juce::String(juce::CharPointer_UTF8(text), juce::CharPointer_UTF8(text + size)));

    const auto kept = JsonNesting::withinDepth(block, maxStateNesting);
    return juce::JSON::parse(juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size())));
}
} // namespace

KeyvaneProcessor::KeyvaneProcessor()
    : KeyvaneProcessor(std::make_unique<SystemMidiPorts>(), productDataFolder())
{
}

KeyvaneProcessor::KeyvaneProcessor(std::unique_ptr<MidiPorts> ports, const juce::File& dataFolder)
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      midiPorts(std::move(ports)), directFolder(dataFolder)
{
    restoreDirectOutput();
}

KeyvaneProcessor::~KeyvaneProcessor()
{
    std::unique_ptr<DirectPort> closing;
    {
        const juce::SpinLock::ScopedLockType lock(directLock);
        closing = std::move(directOutput);
    }
}

const juce::String KeyvaneProcessor::getName() const
{
    return JucePlugin_Name;
}

void KeyvaneProcessor::prepareToPlay(double sampleRate, int)
{
    currentSampleRate = sampleRate;
}

void KeyvaneProcessor::releaseResources() {}

double KeyvaneProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool KeyvaneProcessor::acceptsMidi() const
{
    return true;
}

bool KeyvaneProcessor::producesMidi() const
{
    return true;
}

bool KeyvaneProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* KeyvaneProcessor::createEditor()
{
    return new KeyvaneEditor(*this);
}

bool KeyvaneProcessor::hasEditor() const
{
    return true;
}

int KeyvaneProcessor::getNumPrograms()
{
    return 128;
}

int KeyvaneProcessor::getCurrentProgram()
{
    return currentProgram;
}

void KeyvaneProcessor::setCurrentProgram(int index)
{
    currentProgram = index;
    pendingProgram = index;
}

const juce::String KeyvaneProcessor::getProgramName(int index)
{
    return "Program " + juce::String(index + 1);
}

void KeyvaneProcessor::changeProgramName(int, const juce::String&) {}

bool KeyvaneProcessor::isBusesLayoutSupported(const BusesLayout&) const
{
    return true;
}

//==============================================================================
// Block processing (audio thread)

void KeyvaneProcessor::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    audio.clear();
    const auto transport = captureTransport();

    reportIncoming(midi);
    if (echoEnabled.load() && !midi.isEmpty())
        sendToDirectPort(midi);
    midi.clear();

    sendPendingProgram(midi);
    sendPendingTone(midi);
    addPageMessages(midi);
    groove.renderBlock(midi, audio.getNumSamples(), currentSampleRate.load(), transport.bpm, transport.ppq,
                       transport.playing);

    if (!midi.isEmpty())
        sendToDirectPort(midi);
}

KeyvaneProcessor::Transport KeyvaneProcessor::captureTransport() noexcept
{
    Transport transport;
    transport.bpm = hostBpm.load();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                transport.bpm = *bpm;
            if (const auto ppq = position->getPpqPosition())
                transport.ppq = *ppq;
            transport.playing = position->getIsPlaying();
        }
    }

    // Stored only when changed: an unchanged transport costs no locked store per block.
    if (hostBpm.load() != transport.bpm)
        hostBpm = transport.bpm;
    if (hostPlaying.load() != transport.playing)
        hostPlaying = transport.playing;
    return transport;
}

void KeyvaneProcessor::reportIncoming(const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        const int size = metadata.numBytes;
        if (size < 1)
            continue;

        const int status = data[0];
        const int type = status & 0xF0;
        const int byte1 = size > 1 ? data[1] : 0;
        const int byte2 = size > 2 ? data[2] : 0;

        MidiReport report;
        report.channel = (status & 0x0F) + 1;

        if (type == 0x80 || type == 0x90)
        {
            report.kind = MidiReport::note;
            report.data1 = byte1;
            report.data2 = byte2;
            report.isNoteOn = type == 0x90 && byte2 > 0;
        }
        else if (type == 0xB0)
        {
            report.kind = MidiReport::controller;
            report.data1 = byte1;
            report.data2 = byte2;
        }
        else if (type == 0xC0)
        {
            report.kind = MidiReport::programChange;
            report.data1 = byte1;
        }
        else
        {
            continue;
        }

        writeReport(report);
    }
}

void KeyvaneProcessor::writeReport(const MidiReport& report) noexcept
{
    const auto scope = reportFifo.write(1);
    if (scope.blockSize1 == 1)
        reportEntries[static_cast<size_t>(scope.startIndex1)] = report;
}

void KeyvaneProcessor::sendToDirectPort(const juce::MidiBuffer& midi) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock(directLock);
    if (lock.isLocked() && directOutput != nullptr)
        directOutput->sendBlockOfMessages(midi, juce::Time::getMillisecondCounterHiRes() + directPortLatencyMs,
                                          currentSampleRate.load());
}

void KeyvaneProcessor::sendPendingProgram(juce::MidiBuffer& midi) noexcept
{
    if (pendingProgram.load() < 0) // checked before the exchange: most blocks have nothing to send
        return;
    const int program = pendingProgram.exchange(-1);
    if (program < 0)
        return;

    const int channel = clampChannel(toneChannel.load());
    writeReport({channel, program, 0, false, MidiReport::hostProgram});
    addShortMessage(midi, statusByte(0xC0, channel), dataByte(program));
}

void KeyvaneProcessor::sendPendingTone(juce::MidiBuffer& midi) noexcept
{
    if (toneBlocksLeft.load() <= 0) // checked before the exchange: most blocks have nothing to send
        return;
    const int blocks = toneBlocksLeft.exchange(0);
    if (blocks <= 0)
        return;
    // The rest go out in the next blocks, unless a selection made meanwhile has replaced them.
    if (blocks > 1)
    {
        int none = 0;
        toneBlocksLeft.compare_exchange_strong(none, blocks - 1);
    }

    const int channel = toneChannel.load();
    if (const int msb = toneMsb.load(); msb >= 0)
        addShortMessage(midi, statusByte(0xB0, channel), 0, dataByte(msb));
    if (const int lsb = toneLsb.load(); lsb >= 0)
        addShortMessage(midi, statusByte(0xB0, channel), 32, dataByte(lsb));
    if (const int program = toneProgram.load(); program >= 0)
        addShortMessage(midi, statusByte(0xC0, channel), dataByte(program));
}

void KeyvaneProcessor::addPageMessages(juce::MidiBuffer& midi) noexcept
{
    const int ready = pageMidiFifo.getNumReady();
    if (ready == 0) // an empty read would still publish its read index
        return;

    const auto scope = pageMidiFifo.read(ready);
    scope.forEach([&](int index) {
        const auto& message = pageMidiEntries[static_cast<size_t>(index)];
        // A message must start with a status byte; the MIDI buffer would drop it anyway.
        if (message.bytes[0] >= 0x80)
            midi.addEvent(message.bytes.data(), message.size, 0);
    });
}

//==============================================================================
// Queues (message thread ends)

void KeyvaneProcessor::queuePageMidi(const juce::uint8* bytes, int size) noexcept
{
    if (bytes == nullptr || size < 1 || size > 3)
        return;

    const auto scope = pageMidiFifo.write(1);
    if (scope.blockSize1 != 1)
        return;

    auto& entry = pageMidiEntries[static_cast<size_t>(scope.startIndex1)];
    entry.bytes = {};
    std::copy(bytes, bytes + size, entry.bytes.begin());
    entry.size = size;
}

int KeyvaneProcessor::takeReports(MidiReport* dest, int maxReports) noexcept
{
    int taken = 0;
    while (taken < maxReports && reportFifo.getNumReady() > 0)
    {
        const auto scope = reportFifo.read(1);
        dest[taken++] = reportEntries[static_cast<size_t>(scope.startIndex1)];
    }
    return taken;
}

//==============================================================================
// Direct port (message thread)

void KeyvaneProcessor::installDirectPort(std::unique_ptr<DirectPort> port, const juce::String& name)
{
    {
        const juce::SpinLock::ScopedLockType lock(directLock);
        std::swap(directOutput, port);
        directName = name;
    }
    port.reset(); // the old port closes here, outside the lock
}

juce::String KeyvaneProcessor::getDirectName() const
{
    const juce::SpinLock::ScopedLockType lock(directLock);
    return directOutput != nullptr ? directName : juce::String();
}

bool KeyvaneProcessor::looksLikeKeyboard(const juce::String& portName)
{
    const auto name = portName.toLowerCase();
    const auto containsAny = [&name](std::initializer_list<const char*> words)
    {
        return std::any_of(words.begin(), words.end(),
                           [&name](const char* word) { return name.contains(word); });
    };

    // Software synthesisers and virtual buses first: "Maniac Keyboard" is refused for its "iac".
    if (containsAny({"microsoft gs", "wavetable", "loopmidi", "iac"}))
        return false;
    return containsAny(
        {"casio", "usb-midi", "usb midi", "piano", "keyboard", "cdp", "roland", "yamaha", "korg"});
}

juce::File KeyvaneProcessor::directFile()
{
    return directFileIn(productDataFolder());
}

juce::File KeyvaneProcessor::savedChoiceFile() const
{
    return directFileIn(directFolder);
}

juce::var KeyvaneProcessor::setDirectOutput(const juce::String& request)
{
    auto wanted = request;

    if (request.equalsIgnoreCase("auto"))
    {
        wanted = {};
        for (const auto& port : midiPorts->availablePorts())
        {
            if (looksLikeKeyboard(port.name))
            {
                wanted = port.name;
                break;
            }
        }
        if (wanted.isEmpty())
            return directResult(nullptr, noKeyboardPort);
    }

    std::unique_ptr<DirectPort> newPort;
    juce::String error;

    if (wanted.isNotEmpty())
    {
        // Names match exactly; of several ports with the same name, the last one is taken.
        bool found = false;
        juce::String identifier;
        for (const auto& port : midiPorts->availablePorts())
        {
            if (port.name == wanted)
            {
                found = true;
                identifier = port.identifier;
            }
        }

        if (!found)
            error = portNotFound;
        else if ((newPort = midiPorts->openPort(identifier)) == nullptr)
            error = portWouldNotOpen;
    }

    if (error.isEmpty())
    {
        // The new connection is open before the old one closes, even when both are the same port.
        installDirectPort(std::move(newPort), wanted);
        writeChoice(savedChoiceFile(), wanted);
    }

    return directResult(&wanted, error);
}

juce::var KeyvaneProcessor::midiOutputs()
{
    // An open port always has a name, so "" here means off: then no port is marked open, not
    // even one that the system lists without a name.
    const auto current = getDirectName();

    juce::Array<juce::var> outputs;
    for (const auto& port : midiPorts->availablePorts())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", port.name);
        entry->setProperty("open", current.isNotEmpty() && port.name == current);
        entry->setProperty("suggested", looksLikeKeyboard(port.name));
        outputs.add(juce::var(entry));
    }
    return outputs;
}

void KeyvaneProcessor::restoreDirectOutput()
{
    // A missing or unreadable file reads as "": direct output stays off. A port that is missing
    // now leaves the file as it is, so the choice is tried again at the next start.
    const auto saved = savedChoiceFile().loadFileAsString().trim();
    if (saved.isNotEmpty())
        setDirectOutput(saved);
}

//==============================================================================
// Tone and page state (message thread)

void KeyvaneProcessor::selectTone(const juce::var& tone)
{
    queueTone(tone, 1);
}

void KeyvaneProcessor::queueTone(const juce::var& tone, int blocks)
{
    rememberTone(tone);
    toneMsb = intProperty(tone, "msb", -1);
    toneLsb = intProperty(tone, "lsb", -1);
    toneProgram = intProperty(tone, "pc", -1);
    toneChannel = intProperty(tone, "ch", 1);
    toneBlocksLeft = blocks; // last: the audio thread reads the four values after taking it
}

void KeyvaneProcessor::rememberTone(const juce::var& tone)
{
    const juce::ScopedLock lock(stateLock);
    currentTone = tone;
}

juce::var KeyvaneProcessor::getCurrentTone() const
{
    const juce::ScopedLock lock(stateLock);
    return currentTone;
}

void KeyvaneProcessor::setPageState(const juce::String& state)
{
    const juce::ScopedLock lock(stateLock);
    uiState = state;
}

juce::String KeyvaneProcessor::getPageState() const
{
    const juce::ScopedLock lock(stateLock);
    return uiState;
}

//==============================================================================
// State block in the host project (message thread, or whichever thread the host saves on)

void KeyvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto* state = new juce::DynamicObject();
    const juce::var holder(state);
    {
        const juce::ScopedLock lock(stateLock);
        state->setProperty(toneKey, currentTone);
        state->setProperty(uiKey, uiState);
    }
    state->setProperty(widthKey, editorWidth.load());
    state->setProperty(heightKey, editorHeight.load());
    state->setProperty(versionKey, stateVersion);
    if (currentProgram != 0)
        state->setProperty(programKey, currentProgram);

    auto text = juce::JSON::toString(holder, true).toStdString();
    if (JsonNesting::depthOf(text, maxStateNesting) > maxStateNesting)
        text = JsonNesting::withinDepth(text, maxStateNesting); // exactly what a restore will read
    destData.replaceAll(text.data(), text.size());
}

void KeyvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto state = parseStateBlock(data, sizeInBytes);
    if (!state.isObject())
        return; // not a JSON object or array: nothing changes

    setPageState(textOf(state.getProperty(uiKey, juce::String())));

    if (intProperty(state, versionKey, 1) < stateVersion)
    {
        editorWidth = 0;
        editorHeight = 0;
    }
    else
    {
        editorWidth = juce::jlimit(minEditorWidth, maxEditorWidth, intProperty(state, widthKey, 0));
        editorHeight = juce::jlimit(minEditorHeight, maxEditorHeight, intProperty(state, heightKey, 0));
    }

    // The host's program comes back without a Program Change: the keyboard gets the tone.
    currentProgram = juce::jlimit(0, getNumPrograms() - 1, intProperty(state, programKey, 0));

    // queueTone takes stateLock itself; nothing here holds it.
    if (const auto tone = state.getProperty(toneKey, {}); tone.isObject())
        queueTone(tone, restoredToneBlocks);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeyvaneProcessor();
}
