#pragma once

#include "direct/DirectPort.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <utility>
#include <vector>

// Carries the direct port's messages from the audio thread to the port. The audio thread hands
// each message over with the time it is due into a fixed ring; a sending thread of our own takes
// them off and sends each to the port at its time. The sender also knows which notes the port
// holds on, so that a port that is replaced, closed or released first gets the note-offs it is
// owed, and All Notes Off on the channels that played notes.
//
// Threads: send and releaseNotesLater run on the audio thread, which only writes to the ring
// (never allocates, locks or waits; a message that finds no room is counted and dropped, except
// a note-off, which is kept and handed over with the next block). Everything else runs on the
// message thread. The sending thread and the message thread share the port, the ring's reading
// end and the held notes under `portLock`, which the audio thread never touches.
class DirectSender : private juce::Thread
{
public:
    // How long after a block's hand-over its messages are due at the port.
    static constexpr double latencyMs = 2.0;
    // Messages handed over and not yet taken by the sending thread: four times the busiest block
    // the processor makes itself (511 page messages, a tone, a program change and a groove's
    // notes) with room left for the host's incoming MIDI.
    static constexpr int capacity = 4096;
    // Bytes of longer messages (system exclusive) in the ring at once.
    static constexpr int longBytesCapacity = 64 * 1024;
    static constexpr int numKeys = 16 * 128;

    // Starts the sending thread, without a port.
    DirectSender();
    // Releases the port's notes, closes it and stops the sending thread.
    ~DirectSender() override;

    // ---- Message thread ------------------------------------------------------------------
    // Puts `port` (nullptr: none) in place of the current one and returns the old port, to be
    // closed by the caller. Before the exchange the old port gets at once everything handed over
    // so far, then the note-offs it is owed.
    std::unique_ptr<DirectPort> replacePort(std::unique_ptr<DirectPort> port);
    // Sends the port, now, everything handed over so far, however far off its time.
    void sendHandedOver();
    // Sends the port, now, everything handed over so far and then the note-offs it is owed.
    void releaseNotes();
    bool hasPort() const noexcept { return portOpen.load(std::memory_order_acquire); }

    // ---- Audio thread --------------------------------------------------------------------
    // Hands the block's messages over, each due latencyMs from now plus its sample position at
    // sampleRate. Does nothing while no port is open. Note-offs kept from an earlier block that
    // found the ring full go first, so it is called for every block, empty or not.
    // The check is inline: most blocks have no port open, or nothing to hand over.
    void send(const juce::MidiBuffer& midi, double sampleRate) noexcept
    {
        releaseAsked = false;
        if (hasPort() && (!midi.isEmpty() || owedNoteOffs.any() || releaseOwed))
            handOver(midi, sampleRate);
    }
    // Asks for the port's note-offs after everything handed over so far, once for a run of calls
    // without a send between them (the host bypasses the processor block after block). Kept for
    // the next call when the ring is full.
    void releaseNotesLater() noexcept;

    // Messages dropped because the ring was full, since the start (read on any thread).
    std::uint64_t droppedMessages() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    void handOver(const juce::MidiBuffer& midi, double sampleRate) noexcept;

    friend struct DirectSenderInternals; // lets tests hold portLock, as a slow port would

    // One message in the ring. size 0 is the request to release the notes; a message longer than
    // `bytes` holds (system exclusive) keeps its bytes in longBytes.
    struct Entry
    {
        double dueMs = 0.0;
        int size = 0;
        std::array<juce::uint8, 4> bytes{};
    };

    // A message taken off the ring, waiting for its time on the sending thread.
    struct Pending
    {
        double dueMs = 0.0;
        juce::MidiMessage message;
        bool release = false;

        Pending() = default;
        Pending(const Pending&) = default;
        Pending& operator=(const Pending&) = default;
        Pending(Pending&&) noexcept = default;
        // juce::MidiMessage's move assignment drops the bytes of a long message (system exclusive)
        // that it replaces without freeing them, and the sorted vector moves its entries on every
        // insert: swapping hands them to the other entry, whose destructor frees them.
        Pending& operator=(Pending&& other) noexcept
        {
            dueMs = other.dueMs;
            release = other.release;
            std::swap(message, other.message);
            return *this;
        }
    };

    void run() override;

    // Audio thread.
    bool push(double dueMs, const juce::uint8* data, int size) noexcept;
    void retryOwed(double dueMs) noexcept;

    // portLock held.
    void takeHandedOver();
    void deliver(const Pending& pending);
    void deliverDue(double nowMs);
    void deliverAll();
    void sendHeldNoteOffs();

    // The ring: audio thread writes, the holder of portLock reads.
    juce::AbstractFifo ring{capacity};
    std::array<Entry, capacity> entries{};
    juce::AbstractFifo longRing{longBytesCapacity};
    std::array<juce::uint8, longBytesCapacity> longBytes{};

    // Audio thread only.
    std::bitset<numKeys> owedNoteOffs; // note-offs that found the ring full
    bool releaseOwed = false;          // a release request that found the ring full
    bool releaseAsked = false;         // asked since the last send
    double latestDueMs = 0.0;          // the latest time handed over so far
    std::uint64_t droppedByAudio = 0;

    std::atomic<bool> portOpen{false};
    std::atomic<std::uint64_t> dropped{0};

    // Guards port, pending, held and channelsPlayed, and the ring's reading end.
    juce::CriticalSection portLock;
    std::unique_ptr<DirectPort> port;
    std::vector<Pending> pending;   // sorted by due time; equal times keep the hand-over order
    std::bitset<numKeys> held;      // bit (channel - 1) * 128 + note: the port holds it on
    std::bitset<16> channelsPlayed; // channels on which notes went out since the last release

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DirectSender)
};
