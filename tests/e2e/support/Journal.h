#pragma once

// What the harness saw and did, shared by its threads.

#include "support/Basics.h"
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
struct Journal
{
    struct Scheduled
    {
        double at;
        Bytes bytes;
    };
    struct Output
    {
        double at;
        Bytes bytes;
    };

    std::mutex mutex;
    std::vector<Scheduled> scheduled;     // notes to play into the processor
    std::map<int, double> noteInjectedAt; // note number -> start of the block that carried it
    std::vector<Output> output;           // everything the processor wrote
    std::map<juce::String, double> marks;
    std::vector<juce::var> reports;
    int pageLoads = 0;
};
} // namespace e2e
