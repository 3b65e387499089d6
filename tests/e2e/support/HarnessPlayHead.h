#pragma once

// The harness's play head.

#include "support/Basics.h"
#include <juce_audio_basics/juce_audio_basics.h>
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
// A play head that the page moves through the harness: no position until the first change.
class HarnessPlayHead final : public juce::AudioPlayHead
{
public:
    std::atomic<bool> hasPosition{false};
    std::atomic<double> bpm{120.0};
    std::atomic<bool> playing{false};

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition.load())
            return {};
        PositionInfo info;
        info.setBpm(bpm.load());
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing.load());
        return info;
    }

    void advance(int numSamples) // audio thread, after each block
    {
        if (hasPosition.load() && playing.load())
            ppq += numSamples / sampleRate * bpm.load() / 60.0;
    }

private:
    double ppq = 0.0; // audio thread only
};
} // namespace e2e
