/*
 * Stands in for a host's audio callback. For each block, run() waits until it is due, moves the
 * due notes from the journal into a MIDI buffer, lets the processor work on it and records what
 * the buffer then holds. The journal's mutex is taken only before and after processBlock, not
 * during it.
 */
#pragma once

// The harness's audio thread: drives processBlock block by block in real time.

#include "engine/PluginProcessor.h"
#include "support/HarnessPlayHead.h"
#include "support/Journal.h"
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace e2e
{
// Runs one block every blockSize samples' worth of time: plays the journal's due notes into
// the processor, records what it writes and moves the play head.
class AudioThread final : public juce::Thread
{
public:
    AudioThread(KeyvaneProcessor& p, HarnessPlayHead& head, Journal& j)
        : Thread("harness audio"), processor(p), playHead(head), journal(j)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        // 256 samples at 48000 Hz make about 5.33 ms.
        const double blockMs = blockSize / sampleRate * 1000.0;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (!threadShouldExit())
        {
            // Added to the planned time, not to the current one, so a late block is caught up and
            // the delays do not add up.
            next += blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < next && !threadShouldExit())
                juce::Thread::sleep(1);

            const double blockStart = epochMs();
            midi.clear();
            takeDueNotes(midi, blockStart);
            processor.processBlock(audio, midi);
            record(midi, blockStart);
            // Moved after the block, so the processor sees the position at the block's start.
            playHead.advance(blockSize);
        }
    }

private:
    void takeDueNotes(juce::MidiBuffer& midi, double now)
    {
        const std::lock_guard<std::mutex> lock(journal.mutex);
        auto& list = journal.scheduled;
        for (auto it = list.begin(); it != list.end();)
        {
            if (it->at > now)
            {
                ++it;
                continue;
            }
            std::vector<juce::uint8> raw(it->bytes.begin(), it->bytes.end());
            midi.addEvent(raw.data(), static_cast<int>(raw.size()), 0);
            // Any channel's note-on matches. The time kept is the block's start, from which
            // printFigures() measures the latency.
            if ((it->bytes[0] & 0xF0) == 0x90)
                journal.noteInjectedAt[it->bytes[1]] = now;
            it = list.erase(it);
        }
    }

    void record(const juce::MidiBuffer& midi, double at)
    {
        if (midi.isEmpty())
            return;
        const std::lock_guard<std::mutex> lock(journal.mutex);
        // All messages of a block get the same time, whatever their sample position.
        for (const auto metadata : midi)
            journal.output.push_back({at, Bytes(metadata.data, metadata.data + metadata.numBytes)});
    }

    KeyvaneProcessor& processor;
    HarnessPlayHead& playHead;
    Journal& journal;
};
} // namespace e2e
