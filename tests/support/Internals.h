#pragma once

// Test-only reach into the plug-in's parts: the locks that tests hold to show that a block never
// waits (the groove's, and the direct sender's, which holds up its sending thread), the groove
// player's sounding set, the direct sender's ring, and the host's side of the transport. Each
// class named here is a friend of the class it opens.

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

struct DirectSenderInternals
{
    static juce::CriticalSection& portLock(DirectSender& s) { return s.portLock; }
    // Messages handed over that the sending thread has not taken off the ring yet.
    static int waitingInRing(const DirectSender& s) { return s.ring.getNumReady(); }
    // The next block is anchored at its hand-over, as after a pause (tests that check each
    // block's times against its own hand-over call it between blocks; the audio thread's side).
    static void anchorNextBlock(DirectSender& s) { s.clock.reset(); }
};

struct DirectOutputInternals
{
    static DirectSender& sender(DirectOutput& d) { return d.sender; }
};

struct ProcessorInternals
{
    static GroovePlayer& groove(KeyvaneProcessor& p) { return p.groove; }
    static DirectSender& directSender(KeyvaneProcessor& p)
    {
        return DirectOutputInternals::sender(p.directOutput);
    }

    // What the audio thread stores when a block sees the host's transport.
    static std::atomic<double>& hostBpm(KeyvaneProcessor& p) { return p.hostBpm; }
    static std::atomic<bool>& hostPlaying(KeyvaneProcessor& p) { return p.hostPlaying; }
};
