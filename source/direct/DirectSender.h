#pragma once

#include "direct/DirectPort.h"
#include "direct/PortClock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <utility>
#include <vector>

// Carries the direct port's messages from the audio thread to the port. The audio thread places
// each block on the port's clock (PortClock: due times follow the host's timeline and never go
// back) and hands each message over with the time it is due into a fixed ring; a sending thread
// of our own takes them off and sends each to the port at its time plus the port's offset, in
// the order of their times (equal times in the order handed over). The sender also knows which
// notes the port holds on and whether its MIDI clock runs, so that a port that is replaced,
// closed or released first gets Stop and the note-offs it is owed, and All Notes Off on the
// channels that played notes.
//
// Threads: send and releaseNotesLater run on the audio thread, which only writes to the ring
// (never allocates, locks or waits; a message that finds no room is counted and dropped, except
// a note-off, which is kept and handed over with the next block). Everything else runs on the
// message thread. The sending thread and the message thread share the port, the ring's reading
// end and the held notes under `portLock`, which the audio thread never touches.
class DirectSender : private juce::Thread
{
public:
    // How soon after its hand-over a block that comes in real time is due at the port.
    static constexpr double marginMs = PortClock::marginMs;
    // The port's offset (everything sent to it is delayed by it) is 0 to this many ms.
    static constexpr double maxOffsetMs = 500.0;
    // Messages handed over and not yet taken by the sending thread: sixteen times the busiest
    // block the processor makes itself (511 page messages, a tone, a program change and a
    // groove's notes) with room left for the host's incoming MIDI; a minute's export of a busy
    // groove with echo and the clock, handed over in a few milliseconds, fits whole.
    static constexpr int capacity = 16384;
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
    // Delays everything sent to the port by this many ms (clamped to 0..maxOffsetMs), from the
    // messages waiting now on; returns the offset in force.
    double setOffsetMs(double ms) noexcept;
    double getOffsetMs() const noexcept { return offsetMs.load(std::memory_order_relaxed); }
    // Counts the ports replaced and the releases asked on the message thread: whoever sends the
    // port a MIDI clock starts it again when this changes (the port got Stop).
    std::uint32_t portRestarts() const noexcept { return restarts.load(std::memory_order_acquire); }

    // ---- Audio thread --------------------------------------------------------------------
    // Starts the block the host hands over now, once per block; nothing while no port is open.
    // The block is placed on the port's clock when it first hands something over (the time is
    // read then, within the same call of the host); a block that hands nothing over is carried
    // over without reading the time, which most blocks never need.
    // Non-blocking guarantees: wait-free, no allocation.
    PortClock::Block placeBlock(int numSamples, double sampleRate) noexcept
    {
        if (!hasPort())
        {
            currentPlaced = true; // nothing to carry over to the next port
            return {};
        }
        if (!currentPlaced)
            clock.skip(currentSamples, currentRate);
        currentSamples = numSamples;
        currentRate = sampleRate;
        currentPlaced = false;
        current = {};
        current.serial = ++lastBlock;
        return current;
    }
    // Hands messages of the block over, each due at its sample position on `block`; may be
    // called more than once for a block (the host's MIDI echoed, the clock, what the processor
    // made). Does nothing while no port is open. Note-offs kept from an earlier block that found
    // the ring full go first, so it is called for every block, empty or not.
    // The check is inline: most blocks have no port open, or nothing to hand over.
    // Non-blocking guarantees: wait-free, no allocation.
    void send(const juce::MidiBuffer& midi, const PortClock::Block& block) noexcept
    {
        releaseAsked = false;
        if (hasPort() && (!midi.isEmpty() || noteOffsOwed || releaseOwed))
            handOver(midi, placed(block));
    }
    // Asks for the port's note-offs after everything handed over so far, once for a run of calls
    // without a send between them (the host bypasses the processor block after block). Kept for
    // the next call when the ring is full.
    void releaseNotesLater() noexcept;

    // Messages dropped because the ring was full, since the start (read on any thread).
    std::uint64_t droppedMessages() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    void handOver(const juce::MidiBuffer& midi, const PortClock::Block& block) noexcept;
    // The block on the port's clock: the current block is placed now if it is not yet.
    const PortClock::Block& placed(const PortClock::Block& block) noexcept;

    friend struct DirectSenderInternals; // lets tests hold portLock, as a slow port would

    // A message's place: its due time, then (for equal times, as when the port's time runs
    // faster than the host's blocks) its block and its sample position in the block. Messages
    // go out in this order, equal places in the order handed over: the host's timeline.
    struct Place
    {
        double dueMs = 0.0;
        std::uint64_t block = 0;
        int position = 0;

        bool operator<(const Place& other) const noexcept
        {
            if (dueMs != other.dueMs)
                return dueMs < other.dueMs;
            if (block != other.block)
                return block < other.block;
            return position < other.position;
        }
    };

    // One message in the ring. size 0 is the request to release the notes; a message longer than
    // `bytes` holds (system exclusive) keeps its bytes in longBytes.
    struct Entry
    {
        Place place;
        int size = 0;
        std::array<juce::uint8, 4> bytes{};
    };

    // A message taken off the ring, waiting for its time on the sending thread.
    struct Pending
    {
        Place place;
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
            place = other.place;
            release = other.release;
            std::swap(message, other.message);
            return *this;
        }
    };

    void run() override;

    // Audio thread.
    bool push(const Place& place, const juce::uint8* data, int size) noexcept;
    void retryOwed(const Place& place) noexcept;

    // portLock held.
    void takeHandedOver();
    void deliver(Pending& pending, double offset);
    void deliverDue(double nowMs, double offset);
    void deliverAll();
    void sendHeldNoteOffs();

    // The ring: audio thread writes, the holder of portLock reads.
    juce::AbstractFifo ring{capacity};
    std::array<Entry, capacity> entries{};
    juce::AbstractFifo longRing{longBytesCapacity};
    std::array<juce::uint8, longBytesCapacity> longBytes{};

    // Audio thread only.
    PortClock clock;
    std::uint64_t lastBlock = 0;       // serial of the last block started
    PortClock::Block current;          // the last block started, once placed
    int currentSamples = 0;            // its length
    double currentRate = 0.0;          // its sample rate
    bool currentPlaced = true;         // placed on the clock (or nothing to carry over)
    std::bitset<numKeys> owedNoteOffs; // note-offs that found the ring full
    bool noteOffsOwed = false;         // owedNoteOffs has any (most blocks ask; a scan costs)
    bool releaseOwed = false;          // a release request that found the ring full
    bool releaseAsked = false;         // asked since the last send
    double latestDueMs = 0.0;          // the latest time handed over so far
    std::uint64_t droppedByAudio = 0;

    std::atomic<bool> portOpen{false};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<double> offsetMs{0.0};
    std::atomic<std::uint32_t> restarts{0};

    // Guards port, pending, held, channelsPlayed and clockRunning, and the ring's reading end.
    juce::CriticalSection portLock;
    std::unique_ptr<DirectPort> port;
    std::vector<Pending> pending;   // sorted by due time; equal times keep the hand-over order
    std::bitset<numKeys> held;      // bit (channel - 1) * 128 + note: the port holds it on
    std::bitset<16> channelsPlayed; // channels on which notes went out since the last release
    bool clockRunning = false;      // the port was sent Start or Continue, and no Stop since

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DirectSender)
};
