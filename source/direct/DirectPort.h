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

// The system's MIDI output ports as the processor sees them: a list of name + identifier,
// and opening one by its identifier. The product uses SystemMidiPorts; tests give the
// processor an in-memory list.
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    // The output ports, in the order in which the system lists them.
    virtual juce::Array<juce::MidiDeviceInfo> availablePorts() = 0;

    // Opens the port with this identifier and starts its sending thread; nullptr when the
    // port does not open.
    virtual std::unique_ptr<DirectPort> openPort(const juce::String& identifier) = 0;
};

// The system's MIDI layer, through juce::MidiOutput.
class SystemMidiPorts final : public MidiPorts
{
public:
    SystemMidiPorts() = default;

    juce::Array<juce::MidiDeviceInfo> availablePorts() override
    {
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<DirectPort> openPort(const juce::String& identifier) override
    {
        auto output = juce::MidiOutput::openDevice(identifier);
        if (output == nullptr)
            return nullptr;
        return std::make_unique<SystemDirectPort>(std::move(output));
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemMidiPorts)
};
