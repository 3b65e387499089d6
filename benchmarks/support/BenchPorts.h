#pragma once

// An in-memory MIDI layer for benchmarks. Its port is reached as the system's is: the direct
// sender's own thread takes the messages off the ring and sends each at its time; the port only
// counts them, where the system's would hand them to the driver.

#include "direct/DirectPort.h"

#include <atomic>

class BenchPort final : public DirectPort
{
public:
    explicit BenchPort(std::atomic<std::int64_t>& sentCounter) : sent(sentCounter) {}

    void sendMessageNow(const juce::MidiMessage&) override { sent.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t>& sent;
};

class BenchPorts final : public MidiPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> availablePorts() override
    {
        return {juce::MidiDeviceInfo("Bench Port", "bench")};
    }
    std::unique_ptr<DirectPort> openPort(const juce::String&) override
    {
        return std::make_unique<BenchPort>(sent);
    }

    std::atomic<std::int64_t> sent{0}; // messages that reached the port
};
