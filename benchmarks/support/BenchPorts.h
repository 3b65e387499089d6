#pragma once

// An in-memory MIDI layer for benchmarks whose port works as the system's does: messages handed
// over with time stamps are kept in a time-ordered list under a lock, one allocation each, and
// a sending thread of the port's own takes them off at their times (what juce::MidiOutput's
// background thread does), so a benchmark measures what the audio thread pays on the real path.

#include "DirectPort.h"

#include <atomic>

class BenchPort final : public DirectPort, private juce::Thread
{
public:
    BenchPort() : juce::Thread("bench port") { startThread(Priority::high); }
    ~BenchPort() override
    {
        stopThread(5000);
        while (first != nullptr)
            delete std::exchange(first, first->next);
    }

    void sendMessageNow(const juce::MidiMessage&) override { ++sent; }

    void sendBlockOfMessages(const juce::MidiBuffer& buffer, double startMs, double sampleRate) override
    {
        const double scale = 1000.0 / sampleRate;
        for (const auto metadata : buffer)
        {
            const double time = startMs + scale * metadata.samplePosition;
            auto* m = new Pending{juce::MidiMessage(metadata.data, metadata.numBytes, time), nullptr};
            const juce::ScopedLock sl(lock);
            if (first == nullptr || first->message.getTimeStamp() > time)
            {
                m->next = first;
                first = m;
            }
            else
            {
                auto* mm = first;
                while (mm->next != nullptr && mm->next->message.getTimeStamp() <= time)
                    mm = mm->next;
                m->next = mm->next;
                mm->next = m;
            }
        }
        notify();
    }

    std::atomic<std::int64_t> sent{0};

private:
    struct Pending
    {
        juce::MidiMessage message;
        Pending* next = nullptr;
    };

    void run() override
    {
        while (!threadShouldExit())
        {
            Pending* due = nullptr;
            int wait = 500;
            {
                const juce::ScopedLock sl(lock);
                if (first != nullptr)
                {
                    const double ahead =
                        first->message.getTimeStamp() - juce::Time::getMillisecondCounterHiRes();
                    if (ahead <= 0.0)
                        due = std::exchange(first, first->next);
                    else
                        wait = juce::jmax(1, static_cast<int>(ahead));
                }
            }
            if (due != nullptr)
            {
                ++sent; // the system port would get it here
                delete due;
            }
            else
            {
                this->wait(wait);
            }
        }
    }

    juce::CriticalSection lock;
    Pending* first = nullptr;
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
        return std::make_unique<BenchPort>();
    }
};
