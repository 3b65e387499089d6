/*
 * Turns a tone record or a host program number into raw MIDI bytes at the first sample of an audio
 * block. select reads the record and publish hands it over; on the audio thread takePublished
 * copies it, and takeTone and takeHostProgram write from that copy. Either of the two may be the
 * one that picks up a new selection, and blocksLeft then keeps its messages due until takeTone has
 * sent them.
 */
#include "engine/PendingTone.h"

#include "common/Numbers.h"

namespace
{
int clampChannel(int channel) noexcept
{
    // Channels from a tone record arrive here unchecked. Without the limit, channel 17 would put
    // 16 into the type bits: 0xC0 | 16 is 0xD0, another kind of message.
    return juce::jlimit(1, 16, channel);
}

juce::uint8 dataByte(int value) noexcept
{
    // A data byte with its top bit set would read as a status byte. Values above 127 wrap: 130
    // becomes 2.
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
    Selection selection;
    selection.msb = numbers::intProperty(tone, "msb", -1);
    selection.lsb = numbers::intProperty(tone, "lsb", -1);
    selection.program = numbers::intProperty(tone, "pc", -1);
    selection.channel = numbers::intProperty(tone, "ch", 1);
    selection.blocks = blocks;
    publish(selection);
}

void PendingTone::selectHostProgram(int selected) noexcept
{
    hostProgram = selected;
}

void PendingTone::publish(const Selection& selection)
{
    // Two writers at once could both start from the same even number and leave a mixture marked as
    // finished.
    const std::lock_guard<std::mutex> lock(publishing);
    const auto before = sequence.load(std::memory_order_relaxed);
    sequence.store(before + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any of the new values also sees the odd sequence.
    values[0].store(selection.msb, std::memory_order_release);
    values[1].store(selection.lsb, std::memory_order_release);
    values[2].store(selection.program, std::memory_order_release);
    values[3].store(selection.channel, std::memory_order_release);
    values[4].store(selection.blocks, std::memory_order_release);
    // Even again, for example 0, 1, 2. A reader that acquires this number also sees the five
    // values stored before it.
    sequence.store(before + 2, std::memory_order_release);
}

void PendingTone::takePublished() noexcept
{
    const auto first = sequence.load(std::memory_order_acquire);
    // Both numbers start at 0, so nothing is taken before the first selection.
    if (first == takenSequence || (first & 1) != 0)
        return; // nothing new, or a writer is storing it: the next block looks again

    Selection copy;
    copy.msb = values[0].load(std::memory_order_acquire);
    copy.lsb = values[1].load(std::memory_order_acquire);
    copy.program = values[2].load(std::memory_order_acquire);
    copy.channel = values[3].load(std::memory_order_acquire);
    copy.blocks = values[4].load(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) != first)
        return; // a writer came in between: the copy may mix two selections

    takenSequence = first;
    taken = copy;
    blocksLeft = copy.blocks; // a new selection replaces the repeats of the one before
}

std::optional<PendingTone::SentProgram> PendingTone::takeHostProgram(juce::MidiBuffer& midi) noexcept
{
    // Reads and clears in one step: a program selected meanwhile is either returned here or stays
    // pending for the next block.
    const int selected = hostProgram.exchange(-1);
    if (selected < 0)
        return std::nullopt;

    takePublished(); // on the channel of the tone selected last, as far as it is complete
    const int onChannel = clampChannel(taken.channel);
    addShortMessage(midi, statusByte(0xC0, onChannel), dataByte(selected));
    return SentProgram{onChannel, selected};
}

void PendingTone::takeTone(juce::MidiBuffer& midi) noexcept
{
    takePublished();
    // writeTone also comes here while a writer is still storing, when there may be nothing to send
    // yet.
    if (blocksLeft <= 0)
        return;
    --blocksLeft;

    const int onChannel = taken.channel;
    // The bank goes first because a keyboard applies Bank Select only with the Program Change that
    // follows.
    if (taken.msb >= 0)
        addShortMessage(midi, statusByte(0xB0, onChannel), 0, dataByte(taken.msb));
    if (taken.lsb >= 0)
        addShortMessage(midi, statusByte(0xB0, onChannel), 32, dataByte(taken.lsb));
    if (taken.program >= 0)
        addShortMessage(midi, statusByte(0xC0, onChannel), dataByte(taken.program));
}
