#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// An open MIDI output port of the computer: the "direct" port that the processor copies
// its MIDI to. The product opens the system's ports through juce::MidiOutput; tests put
// an in-memory port in its place, because a build machine has no MIDI hardware.
class DirectPort
{
public:
    virtual ~DirectPort() = default;

    // Sends one message at once. Called by the direct sender's thread when the message is due;
    // its time stamp is the time it was due at, in milliseconds of the high-resolution counter.
    virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
};

// A port of the system's MIDI layer. Its own background thread stays off: the direct sender's
// thread sends it each message at its time.
class SystemDirectPort final : public DirectPort
{
public:
    explicit SystemDirectPort(std::unique_ptr<juce::MidiOutput> openedOutput)
        : output(std::move(openedOutput))
    {
    }

    void sendMessageNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }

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

    // Opens the port with this identifier; nullptr when the port does not open.
    virtual std::unique_ptr<DirectPort> openPort(const juce::String& identifier) = 0;

    // From now on calls `changed` on the message thread whenever the list of ports may have
    // changed (a keyboard plugged in, switched off...), for as long as this object lives. A list
    // that never changes never calls.
    virtual void watch(std::function<void()> changed) { juce::ignoreUnused(changed); }
};

// The system's MIDI layer, through juce::MidiOutput. It watches the port list through JUCE's
// device-list notification, whose list of watchers belongs to the message thread: a processor
// built on another thread starts watching from the message thread, as soon as it runs.
class SystemMidiPorts final : public MidiPorts, private juce::AsyncUpdater
{
public:
    SystemMidiPorts() = default;
    ~SystemMidiPorts() override { cancelPendingUpdate(); }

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

    void watch(std::function<void()> changed) override
    {
        onChange = std::move(changed);
        if (juce::MessageManager::existsAndIsCurrentThread())
            handleAsyncUpdate();
        else
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        connection = juce::MidiDeviceListConnection::make(
            [this]
            {
                if (onChange)
                    onChange();
            });
    }

    std::function<void()> onChange;
    juce::MidiDeviceListConnection connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemMidiPorts)
};
