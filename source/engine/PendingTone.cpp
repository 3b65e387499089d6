#include "engine/PendingTone.h"

#include "common/Numbers.h"

namespace
{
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

void addShortMessage(juce::MidiBuffer& midi, juce::uint8 status, juce::uint8 data1,
                     juce::uint8 data2) noexcept
{
    const juce::uint8 bytes[] = {status, data1, data2};
    midi.addEvent(bytes, 3, 0);
}
} // namespace

void PendingTone::select(const juce::var& tone, int blocks)
{
    msb = numbers::intProperty(tone, "msb", -1);
    lsb = numbers::intProperty(tone, "lsb", -1);
    program = numbers::intProperty(tone, "pc", -1);
    channel = numbers::intProperty(tone, "ch", 1);
    blocksLeft = blocks; // last: the audio thread reads the four values after taking it
}

void PendingTone::selectHostProgram(int selected) noexcept
{
    hostProgram = selected;
}

std::optional<PendingTone::SentProgram> PendingTone::takeHostProgram(juce::MidiBuffer& midi) noexcept
{
    const int selected = hostProgram.exchange(-1);
    if (selected < 0)
        return std::nullopt;

    const int onChannel = clampChannel(channel.load());
    addShortMessage(midi, statusByte(0xC0, onChannel), dataByte(selected));
    return SentProgram{onChannel, selected};
}

void PendingTone::takeTone(juce::MidiBuffer& midi) noexcept
{
    const int blocks = blocksLeft.exchange(0);
    if (blocks <= 0)
        return;
    // The rest go out in the next blocks, unless a selection made meanwhile has replaced them.
    if (blocks > 1)
    {
        int none = 0;
        blocksLeft.compare_exchange_strong(none, blocks - 1);
    }

    const int onChannel = channel.load();
    if (const int value = msb.load(); value >= 0)
        addShortMessage(midi, statusByte(0xB0, onChannel), 0, dataByte(value));
    if (const int value = lsb.load(); value >= 0)
        addShortMessage(midi, statusByte(0xB0, onChannel), 32, dataByte(value));
    if (const int value = program.load(); value >= 0)
        addShortMessage(midi, statusByte(0xC0, onChannel), dataByte(value));
}
