/*
 * Reduces lists of millisecond samples to a line of text; describe() gets both of its figures from
 * percentile().
 */
#pragma once

// Figures the harness prints (never asserts): medians and 95th percentiles.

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
struct Figures
{
    // Takes the list by value, so sorting leaves the caller's order alone.
    static double percentile(std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        // Nearest rank, without interpolation: with 10 samples, p 0.5 gives index 4 and p 0.95
        // gives ceil(9.5) - 1 = 9, the largest.
        const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    }

    static juce::String describe(const std::vector<double>& values)
    {
        return "median " + juce::String(percentile(values, 0.5), 2) + " ms, p95 " +
               juce::String(percentile(values, 0.95), 2) + " ms (" +
               juce::String(static_cast<int>(values.size())) + " samples)";
    }
};
} // namespace e2e
