#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The MIDI clock for the keyboard's own rhythms: 24 Timing Clock pulses per quarter note, on the
// host's timeline, while the host plays. Pulses are counted in quarter notes whatever the time
// signature (a bar of 6/8 gets 72, one of 4/4 96), so a keyboard follows the host's tempo and
// never runs faster in compound time.
//
// When the host starts, the keyboard gets Song Position Pointer (the sixteenth at or after the
// host's position) and Start (at the song's beginning) or Continue, and the pulses go on from
// that sixteenth; when it stops, Stop. A jump or a loop while playing gives Stop, the new
// position and Continue (Stop first: receivers are only required to follow a position while
// stopped). Nothing is written while the host is stopped.
//
// Non-blocking guarantees: renderBlock and restart are wait-free and allocate nothing when the
// buffer has room (the processor reserves it). One thread only (the audio thread).
class MidiClock
{
public:
    static constexpr int pulsesPerQuarter = 24;
    // A host position this far (in quarter notes, half a pulse) from where the last block ended
    // is a jump; closer, the pulses go on counting from where they were.
    static constexpr double jumpQuarters = 0.5 / pulsesPerQuarter;

    // Writes this block's clock messages into midi: bpm and ppq are the host's tempo and
    // position at the block's first sample.
    void renderBlock(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm, double ppq,
                     bool playing) noexcept;

    // The keyboard's clock was stopped elsewhere (its port was released, replaced or bypassed):
    // no Stop is written, and the next playing block starts it again at the host's position.
    void restart() noexcept { running = false; }

    bool isRunning() const noexcept { return running; }

private:
    void locate(juce::MidiBuffer& midi, double ppq, bool fromStart) noexcept;

    bool running = false;       // the keyboard was sent Start or Continue, and no Stop since
    std::int64_t nextPulse = 0; // the next pulse to send, counted from the song's beginning
    double expectedPpq = 0.0;   // where the last block ended on the host's timeline
};
