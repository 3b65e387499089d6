#pragma once

// What every part of the end-to-end harness shares: the audio format it runs, the time
// limit, wall-clock time and MIDI bytes as text.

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
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int timeoutSeconds = 120;

inline double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

using Bytes = std::vector<int>;

inline juce::String hex(const Bytes& bytes)
{
    juce::StringArray parts;
    for (auto b : bytes)
        parts.add(juce::String::toHexString(b).paddedLeft('0', 2).toUpperCase());
    return "[" + parts.joinIntoString(" ") + "]";
}
} // namespace e2e
