/*
 * Runs each audio block in a fixed order: read the host's transport, report and perhaps echo the
 * incoming MIDI, empty the buffer, fill it with the processor's own messages and send them to the
 * direct port as well. The message thread's functions mostly pass their request to the member that
 * does the work, which the next block then picks up. The tone and page state are also kept here,
 * under stateLock, so that StateBlock can write them into the host project and bring them back.
 */
#include "engine/PluginProcessor.h"

#include "common/DataFolder.h"
#include "engine/StateBlock.h"

#include <algorithm>

KeyvaneProcessor::KeyvaneProcessor() : KeyvaneProcessor(std::make_unique<SystemMidiPorts>(), dataDir()) {}

KeyvaneProcessor::KeyvaneProcessor(std::unique_ptr<MidiPorts> ports, const juce::File& dataFolder)
    : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      directOutput(std::move(ports), dataFolder)
{
    clockMidi.ensureSize(16384); // hundreds of pulses: a long block at a fast tempo
}

KeyvaneProcessor::~KeyvaneProcessor() = default;

const juce::String KeyvaneProcessor::getName() const
{
    return JucePlugin_Name;
}

void KeyvaneProcessor::prepareToPlay(double sampleRate, int)
{
    // Port timing, the groove and the clock all take the rate from here at every block. The
    // maximum block size is not used.
    currentSampleRate = sampleRate;
}

void KeyvaneProcessor::releaseResources()
{
    // No blocks come after this until the host prepares again, so notes still held at the direct
    // port have to be ended now.
    directOutput.releaseNotes();
}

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

bool KeyvaneProcessor::hasEditor() const
{
    return true;
}

int KeyvaneProcessor::getNumPrograms()
{
    // One for each value a Program Change can carry, 0 to 127.
    return 128;
}

int KeyvaneProcessor::getCurrentProgram()
{
    return currentProgram;
}

void KeyvaneProcessor::setCurrentProgram(int index)
{
    // Kept as the host gave it; getStateInformation limits it to the valid range when saving. A
    // negative index sends nothing, because PendingTone reads it as none pending.
    currentProgram = index;
    tone.selectHostProgram(index);
}

const juce::String KeyvaneProcessor::getProgramName(int index)
{
    // Indices count from 0 and names from 1: index 0 is "Program 1".
    return "Program " + juce::String(index + 1);
}

void KeyvaneProcessor::changeProgramName(int, const juce::String&) {}

bool KeyvaneProcessor::isBusesLayoutSupported(const BusesLayout&) const
{
    // The audio is only cleared, so the number of channels makes no difference.
    return true;
}

//==============================================================================
// Block processing (audio thread)

void KeyvaneProcessor::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // No ScopedNoDenormals: nothing here computes with samples (the audio is only cleared), and
    // setting and restoring the floating-point mode was a third of an idle block's time.
    audio.clear();
    // Read once per block, so that the groove and the clock work from the same tempo and position.
    const auto transport = captureTransport();
    // Where this block falls in real time at the direct port (nothing while none is open).
    const auto portBlock = directOutput.placeBlock(audio.getNumSamples(), currentSampleRate.load());

    if (!midi.isEmpty()) // most blocks bring nothing: no walk, no echo, nothing to clear
    {
        reportIncoming(midi);
        if (echoEnabled.load())
            directOutput.send(midi, portBlock);
        // Only after the report and the echo, which still need the host's events. From here on the
        // buffer holds nothing but the processor's own messages.
        midi.clear();
    }

    // The order of these calls matters: they all write at sample 0, and a MidiBuffer keeps events
    // at the same sample in the order they were added. When a host program and a tone are both
    // pending, the tone comes last and is the one the keyboard ends on; page messages and the
    // groove's events at sample 0 follow it.
    sendPendingProgram(midi);
    tone.writeTone(midi);
    addPageMessages(midi);
    groove.renderBlock(midi, audio.getNumSamples(), currentSampleRate.load(), transport.bpm, transport.ppq,
                       transport.playing);

    // The clock has a buffer of its own, so its pulses reach the direct port but not the host.
    sendClock(transport, audio.getNumSamples(), portBlock);
    directOutput.send(midi, portBlock); // also when empty: note-offs kept from a full ring go now
}

void KeyvaneProcessor::processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    AudioProcessor::processBlockBypassed(audio, midi);
    directOutput.releaseNotesLater(); // Stop too, when the port's clock runs
    // The clock is not rendered while bypassed. Once it forgets that it was running, the next
    // playing block sends the position and Start or Continue, instead of measuring a jump from
    // where the last rendered block ended.
    clock.restart();
}

KeyvaneProcessor::Transport KeyvaneProcessor::captureTransport() noexcept
{
    Transport transport;
    // A host that gives no tempo leaves the last known one in place, 120 at first. Without a play
    // head or a position, playing stays false, which also stops a running clock.
    transport.bpm = hostBpm.load();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                transport.bpm = *bpm;
            if (const auto ppq = position->getPpqPosition())
            {
                transport.ppq = *ppq;
                transport.hasPpq = true;
            }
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
        // An empty event has no status byte to read.
        if (size < 1)
            continue;

        const int status = data[0];
        const int type = status & 0xF0;
        // Missing data bytes count as 0, so a short message is never read past its end.
        const int byte1 = size > 1 ? data[1] : 0;
        const int byte2 = size > 2 ? data[2] : 0;

        MidiReport report;
        // Channels are reported as 1 to 16: status 0x93 is a note-on on channel 4.
        report.channel = (status & 0x0F) + 1;

        if (type == 0x80 || type == 0x90)
        {
            report.kind = MidiReport::note;
            report.data1 = byte1;
            report.data2 = byte2;
            // By MIDI convention a note-on with velocity 0 is a note-off: 0x90 60 0 is reported
            // with isNoteOn false.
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
            // Pitch bend, aftertouch and system messages are not reported; the echo still sends
            // them, as it takes the whole buffer.
            continue;
        }

        reports.push(report); // a full queue drops it
    }
}

void KeyvaneProcessor::sendPendingProgram(juce::MidiBuffer& midi) noexcept
{
    // This program came through setCurrentProgram and not as MIDI, so reportIncoming did not see
    // it. The page is told the channel it really went out on.
    if (const auto sent = tone.writeHostProgram(midi))
        reports.push({sent->channel, sent->program, 0, false, MidiReport::hostProgram});
}

void KeyvaneProcessor::addPageMessages(juce::MidiBuffer& midi) noexcept
{
    pageMidi.popAll(
        [&midi](const PageMidiMessage& message)
        {
            // A message must start with a status byte; the MIDI buffer would drop it anyway.
            if (message.bytes[0] >= 0x80)
                midi.addEvent(message.bytes.data(), message.size, 0);
        });
}

void KeyvaneProcessor::sendClock(const Transport& transport, int numSamples,
                                 const PortClock::Block& portBlock) noexcept
{
    // A port replaced or released on the message thread got Stop: the clock starts it again.
    if (const auto restarts = directOutput.portRestarts(); restarts != clockPortRestarts)
    {
        // A count and not a flag: several restarts between two blocks are followed at once, and
        // the audio thread has nothing to reset.
        clockPortRestarts = restarts;
        clock.restart();
    }

    const bool on = directOutput.isClockOn() && directOutput.hasPort();
    // A clock switched off while running passes this test once more: renderBlock below is then
    // told it is not playing, writes Stop and clears its running state. The next block returns
    // here.
    if (!on && !clock.isRunning())
        return;
    clockMidi.clear();
    // Without a host position ppq would stay at 0 in every block, giving the pulses no timeline to
    // follow, so the clock is treated as stopped.
    clock.renderBlock(clockMidi, numSamples, currentSampleRate.load(), transport.bpm, transport.ppq,
                      on && transport.playing && transport.hasPpq);
    directOutput.send(clockMidi, portBlock);
}

//==============================================================================
// Message thread

void KeyvaneProcessor::queuePageMidi(const juce::uint8* bytes, int size) noexcept
{
    // Checked before the copy below, which relies on size. Longer messages such as most SysEx are
    // refused whole, not cut.
    if (bytes == nullptr || size < 1 || size > 3)
        return;

    PageMidiMessage message;
    std::copy(bytes, bytes + size, message.bytes.begin());
    message.size = size;
    pageMidi.push(message); // a full queue drops it
}

int KeyvaneProcessor::takeReports(MidiReport* dest, int maxReports) noexcept
{
    return reports.pop(dest, maxReports);
}

void KeyvaneProcessor::discardReports() noexcept
{
    // This takes from the reading end of the queue, as takeReports does, so both must stay on the
    // same thread: the queue allows a single consumer.
    reports.popAll([](const MidiReport&) {});
}

void KeyvaneProcessor::playGroove(const juce::var& pattern)
{
    groove.setPattern(pattern);
}

void KeyvaneProcessor::stopGroove()
{
    groove.stop();
}

void KeyvaneProcessor::setEcho(bool on) noexcept
{
    echoEnabled = on;
}

bool KeyvaneProcessor::isEchoOn() const noexcept
{
    return echoEnabled.load();
}

juce::var KeyvaneProcessor::setDirectOutput(const juce::String& request)
{
    return directOutput.setDirectOutput(request);
}

juce::var KeyvaneProcessor::midiOutputs()
{
    return directOutput.midiOutputs();
}

void KeyvaneProcessor::installDirectPort(std::unique_ptr<DirectPort> port, const juce::String& name)
{
    directOutput.installPort(std::move(port), name);
}

juce::String KeyvaneProcessor::getDirectName() const
{
    return directOutput.getName();
}

bool KeyvaneProcessor::setClock(bool on)
{
    return directOutput.setClock(on);
}

bool KeyvaneProcessor::isClockOn() const noexcept
{
    return directOutput.isClockOn();
}

int KeyvaneProcessor::setDirectLatency(int ms)
{
    return directOutput.setLatencyMs(ms);
}

int KeyvaneProcessor::getDirectLatency() const noexcept
{
    return directOutput.getLatencyMs();
}

double KeyvaneProcessor::getHostBpm() const noexcept
{
    return hostBpm.load();
}

bool KeyvaneProcessor::isHostPlaying() const noexcept
{
    return hostPlaying.load();
}

void KeyvaneProcessor::setEditorSize(int width, int height) noexcept
{
    editorWidth = width;
    editorHeight = height;
}

int KeyvaneProcessor::getEditorWidth() const noexcept
{
    return editorWidth.load();
}

int KeyvaneProcessor::getEditorHeight() const noexcept
{
    return editorHeight.load();
}

//==============================================================================
// Tone and page state (message thread)

void KeyvaneProcessor::selectTone(const juce::var& record)
{
    // The remembered record is what getStateInformation saves; the call after it only queues the
    // MIDI.
    rememberTone(record);
    tone.select(record);
}

void KeyvaneProcessor::rememberTone(const juce::var& record)
{
    const juce::ScopedLock lock(stateLock);
    currentTone = record;
}

juce::var KeyvaneProcessor::getCurrentTone() const
{
    const juce::ScopedLock lock(stateLock);
    // For an object, a juce::var copy shares the same data, so a caller that changed the returned
    // record would change the stored one too.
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
    StateBlock::Contents contents;
    {
        // Held only for the two copies, so that other threads do not wait while the text is
        // written.
        const juce::ScopedLock lock(stateLock);
        contents.tone = currentTone;
        contents.ui = uiState;
    }
    contents.editorWidth = editorWidth.load();
    contents.editorHeight = editorHeight.load();
    // The host may have set an index outside the list; 200 is saved as 127.
    contents.program = juce::jlimit(0, getNumPrograms() - 1, currentProgram);

    const auto text = StateBlock::write(contents);
    // The byte count leaves out the terminating zero, so the block holds the text alone and
    // readers must go by its size.
    destData.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void KeyvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto contents = StateBlock::read(data, sizeInBytes);
    if (!contents)
        return; // not a JSON object or array: nothing changes

    setPageState(contents->ui);
    setEditorSize(contents->editorWidth, contents->editorHeight);

    // The host's program comes back without a Program Change: the keyboard gets the tone.
    currentProgram = contents->program;

    // rememberTone takes stateLock itself; nothing here holds it.
    if (contents->tone.isObject())
    {
        // A state without a tone object leaves the current tone as it was and sends nothing.
        rememberTone(contents->tone);
        tone.select(contents->tone, PendingTone::restoredToneBlocks);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plug-in wrapper that calls this owns the processor and deletes it.
    return new KeyvaneProcessor();
}
