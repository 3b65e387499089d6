#pragma once

// Test-only reach into the plug-in's parts: the locks that tests hold to show that a block never
// waits, the groove player's sounding set, and the host's side of the transport. Each class
// named here is a friend of the class it opens.

#include "direct/DirectOutput.h"
#include "engine/GroovePlayer.h"
#include "engine/PluginProcessor.h"

#include <bitset>
#include <vector>

struct GrooveInternals
{
    static std::bitset<GroovePlayer::numKeys> sounding(const GroovePlayer& g) { return g.sounding; }
    static juce::SpinLock& lock(GroovePlayer& g) { return g.lock; }
    static std::vector<GroovePlayer::Event> events(const GroovePlayer& g) { return g.events; }
};

struct DirectOutputInternals
{
    static juce::SpinLock& lock(DirectOutput& d) { return d.lock; }
};

struct ProcessorInternals
{
    static GroovePlayer& groove(KeyvaneProcessor& p) { return p.groove; }
    static juce::SpinLock& directLock(KeyvaneProcessor& p)
    {
        return DirectOutputInternals::lock(p.directOutput);
    }

    // What the audio thread stores when a block sees the host's transport.
    static std::atomic<double>& hostBpm(KeyvaneProcessor& p) { return p.hostBpm; }
    static std::atomic<bool>& hostPlaying(KeyvaneProcessor& p) { return p.hostPlaying; }
};
