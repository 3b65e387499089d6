#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Plays a looping MIDI pattern that the page hands over, in step with the host's
// timeline or on its own clock. The processor calls renderBlock once per block.
class GroovePlayer
{
public:
    // Installs a pattern record {lengthBeats, freeRun, events} and starts playing it.
    // (Placeholder until the groove player lands: does nothing yet.)
    void setPattern(const juce::var& pattern) { juce::ignoreUnused(pattern); }
    // Stops the groove, ending its sounding notes. (Placeholder: does nothing yet.)
    void stop() {}

    // Renders this block's groove notes into midi. Called on the audio thread; never waits.
    void renderBlock(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm, double ppq,
                     bool hostPlaying) noexcept
    {
        juce::ignoreUnused(midi, numSamples, sampleRate, bpm, ppq, hostPlaying);
    }
};
