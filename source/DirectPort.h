#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// An open MIDI output port of the computer: the "direct" port that the processor copies
// its MIDI to. The product opens the system's ports through juce::MidiOutput; tests put
// an in-memory port in its place, because a build machine has no MIDI hardware.
class DirectPort
{
public:
    virtual ~DirectPort() = default;

    // Schedules every message of the buffer at startTimeMs + samplePosition * 1000 / sampleRate
    // on the port's own sending thread. Called by the audio thread.
    virtual void sendBlockOfMessages(const juce::MidiBuffer& messages, double startTimeMs,
                                     double sampleRate) = 0;
};

// A port of the system's MIDI layer, with its background sending thread running.
class SystemDirectPort final : public DirectPort
{
public:
    explicit SystemDirectPort(std::unique_ptr<juce::MidiOutput> openedOutput)
        : output(std::move(openedOutput))
    {
        output->startBackgroundThread();
    }

    void sendBlockOfMessages(const juce::MidiBuffer& messages, double startTimeMs, double sampleRate) override
    {
        output->sendBlockOfMessages(messages, startTimeMs, sampleRate);
    }

private:
    std::unique_ptr<juce::MidiOutput> output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemDirectPort)
};
