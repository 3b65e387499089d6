#include "engine/MidiClock.h"

#include <algorithm>
#include <cmath>

namespace
{
// Song Position Pointer counts sixteenths (6 pulses) in 14 bits.
constexpr int pulsesPerSixteenth = 6;
constexpr int maxSongPosition = 0x3FFF;
// Rounding room when a pulse falls exactly on a block's or a sixteenth's edge.
constexpr double epsilon = 1e-6;

void addByte(juce::MidiBuffer& midi, juce::uint8 status, int sample) noexcept
{
    midi.addEvent(&status, 1, sample);
}
} // namespace

void MidiClock::renderBlock(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm, double ppq,
                            bool playing) noexcept
{
    if (!playing)
    {
        if (running)
            addByte(midi, 0xFC, 0);
        running = false;
        return;
    }
    if (numSamples <= 0 || !(sampleRate > 0.0) || !(bpm > 0.0) || !std::isfinite(ppq))
        return;

    const double samplesPerQuarter = sampleRate * 60.0 / bpm;
    if (!running)
        locate(midi, ppq, true);
    else if (std::abs(ppq - expectedPpq) > jumpQuarters)
        locate(midi, ppq, false);

    // Pulse k is at quarter k / 24; each goes at the sample at or just before its place.
    for (;; ++nextPulse)
    {
        const double offset =
            (static_cast<double>(nextPulse) / pulsesPerQuarter - ppq) * samplesPerQuarter + epsilon;
        if (offset >= numSamples)
            break;
        addByte(midi, 0xF8, std::clamp(static_cast<int>(std::floor(offset)), 0, numSamples - 1));
    }
    expectedPpq = ppq + numSamples / samplesPerQuarter;
}

void MidiClock::locate(juce::MidiBuffer& midi, double ppq, bool fromStart) noexcept
{
    // The first whole sixteenth at or after the position (the song's beginning before it).
    const auto sixteenth = static_cast<std::int64_t>(
        std::max(0.0, std::ceil(ppq * pulsesPerQuarter / pulsesPerSixteenth - epsilon)));
    const auto position = static_cast<int>(std::min<std::int64_t>(sixteenth, maxSongPosition));

    if (running)
        addByte(midi, 0xFC, 0);
    const juce::uint8 pointer[] = {0xF2, static_cast<juce::uint8>(position & 0x7F),
                                   static_cast<juce::uint8>((position >> 7) & 0x7F)};
    midi.addEvent(pointer, 3, 0);
    addByte(midi, fromStart && sixteenth == 0 ? 0xFA : 0xFB, 0);

    nextPulse = sixteenth * pulsesPerSixteenth;
    running = true;
}
