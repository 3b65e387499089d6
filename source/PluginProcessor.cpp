#include "PluginProcessor.h"
#include "PluginEditor.h"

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
} // namespace

KeyvaneProcessor::KeyvaneProcessor()
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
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
    if (!tonePending.load() || !tonePending.exchange(false))
        return;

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

juce::var KeyvaneProcessor::setDirectOutput(const juce::String& request)
{
    auto* result = new juce::DynamicObject();
    result->setProperty("ok", request.isEmpty());
    result->setProperty("name", "");
    if (request.isNotEmpty())
        result->setProperty("error", "Direct output is not available in this build");
    return juce::var(result);
}

juce::var KeyvaneProcessor::midiOutputs()
{
    return juce::Array<juce::var>();
}

//==============================================================================
// Tone and page state (message thread)

void KeyvaneProcessor::selectTone(const juce::var& tone)
{
    rememberTone(tone);
    toneMsb = static_cast<int>(tone.getProperty("msb", -1));
    toneLsb = static_cast<int>(tone.getProperty("lsb", -1));
    toneProgram = static_cast<int>(tone.getProperty("pc", -1));
    toneChannel = static_cast<int>(tone.getProperty("ch", 1));
    tonePending = true;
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

void KeyvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ignoreUnused(destData);
}

void KeyvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    juce::ignoreUnused(data, sizeInBytes);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeyvaneProcessor();
}
