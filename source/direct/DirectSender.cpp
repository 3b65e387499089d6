/*
 * Carries MIDI messages from the audio thread to a port and sends each at its due time plus an
 * offset. handOver copies messages into a lock-free ring, and run moves them into a list sorted by
 * place and delivers those whose time has come. The message-thread calls take portLock and push
 * the same list out early through deliverAll. Both routes end in deliver, which records the
 * sounding notes and the clock state, so sendHeldNoteOffs can later end just those. Note-offs and
 * release requests that find the ring full are kept and tried again before newer messages.
 */
#include "direct/DirectSender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
// How often the sending thread looks for new messages while a port is open, in milliseconds.
// Well inside marginMs, so a message is taken off the ring before it is due.
constexpr double pollMs = 1.0;
// Messages waiting for their time on the sending thread at most (as many again as the ring).
constexpr size_t pendingLimit = DirectSender::capacity;

// One bit number per channel and key, shared by owedNoteOffs and held: status 0x91 with note 60
// gives 1 * 128 + 60 = 188. The masks keep the result below numKeys whatever the bytes are.
size_t keyIndex(int status, int note) noexcept
{
    return static_cast<size_t>((status & 0x0F) * 128 + (note & 0x7F));
}

bool isNoteOn(const juce::uint8* data, int size) noexcept
{
    return size >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0;
}

// A note-on with velocity 0 counts as a note-off, as MIDI defines it, so it is also kept when the
// ring is full.
bool isNoteOff(const juce::uint8* data, int size) noexcept
{
    return size >= 3 && ((data[0] & 0xF0) == 0x80 || ((data[0] & 0xF0) == 0x90 && data[2] == 0));
}

constexpr juce::uint8 clockStart = 0xFA, clockContinue = 0xFB, clockStop = 0xFC;
} // namespace

DirectSender::DirectSender() : juce::Thread("Keyvane direct port")
{
    // takeHandedOver never lets the list grow past this size, so its inserts don't reallocate.
    pending.reserve(pendingLimit);
    startThread(Priority::high);
}

DirectSender::~DirectSender()
{
    // The thread is stopped first; replacePort then delivers what is left and ends the held notes
    // from this thread.
    stopThread(1000);
    replacePort(nullptr).reset();
}

//==============================================================================
// Audio thread

const PortClock::Block& DirectSender::placed(const PortClock::Block& block) noexcept
{
    // Serial 0 means the block was started while no port was open. A block other than the current
    // one keeps the times it came with.
    if (block.serial == 0 || block.serial != current.serial)
        return block;
    if (!currentPlaced)
    {
        current = clock.place(juce::Time::getMillisecondCounterHiRes(), currentSamples, currentRate);
        // place() replaces the whole block, so the serial is put back. Without it the next call
        // for this block would fail the test above, and its messages would lose their order among
        // equal times.
        current.serial = lastBlock;
        currentPlaced = true;
    }
    return current;
}

void DirectSender::handOver(const juce::MidiBuffer& midi, const PortClock::Block& block) noexcept
{
    // Position -1 sorts ahead of sample 0, so owed note-offs go out before this block's own
    // messages due at the same time.
    retryOwed({block.startMs, block.serial, -1});

    for (const auto metadata : midi)
    {
        const Place place{block.dueMs(metadata.samplePosition), block.serial, metadata.samplePosition};
        const auto* data = metadata.data;
        const int size = metadata.numBytes;

        // A note-on must not overtake the note-off of the same key that is still owed.
        if (isNoteOn(data, size) && owedNoteOffs.test(keyIndex(data[0], data[1])))
            retryOwed(place);

        if (push(place, data, size))
            continue;

        // A lost note-off would leave the note sounding, so its key is marked for retryOwed. A
        // lost note-on can be dropped: deliver discards the note-off of a key that isn't held.
        if (isNoteOff(data, size))
        {
            owedNoteOffs.set(keyIndex(data[0], data[1]));
            noteOffsOwed = true;
        }
        else
            dropped.store(++droppedByAudio, std::memory_order_relaxed);
    }
}

void DirectSender::releaseNotesLater() noexcept
{
    if (!hasPort())
        return;
    // releaseAsked stays set until the next send, while releaseOwed clears once the request is in
    // the ring. Repeated calls therefore retry a request that found no room but never queue a
    // second one.
    if (!releaseAsked)
        releaseOwed = releaseAsked = true;
    // After everything of the last block placed.
    retryOwed(
        {juce::Time::getMillisecondCounterHiRes() + marginMs, lastBlock, std::numeric_limits<int>::max()});
}

void DirectSender::retryOwed(const Place& place) noexcept
{
    if (noteOffsOwed)
    {
        for (size_t key = 0; key < owedNoteOffs.size(); ++key)
        {
            if (!owedNoteOffs.test(key))
                continue;
            // Reverses keyIndex: key 188 becomes status 0x81, note 60.
            const juce::uint8 noteOff[] = {static_cast<juce::uint8>(0x80 | (key / 128)),
                                           static_cast<juce::uint8>(key % 128), 0};
            // With the ring full, the remaining bits and noteOffsOwed stay set for the next try,
            // and the release request keeps waiting behind them.
            if (!push(place, noteOff, 3))
                return;
            owedNoteOffs.reset(key);
        }
        noteOffsOwed = false;
    }

    // The release comes after everything handed over before it, whatever their times.
    if (releaseOwed && push({std::max(place.dueMs, latestDueMs), place.block, place.position}, nullptr, 0))
        releaseOwed = false;
}

// Checks for room in both rings before writing to either, so a false return leaves nothing half
// written. This thread is the only writer, so the room found can't shrink in between.
bool DirectSender::push(const Place& place, const juce::uint8* data, int size) noexcept
{
    const bool isLong = size > static_cast<int>(Entry{}.bytes.size());
    if (ring.getFreeSpace() < 1 || (isLong && longRing.getFreeSpace() < size))
        return false;

    // The long bytes are committed when this scope closes, before the entry that announces them,
    // so a reader that sees the entry finds its bytes complete.
    if (isLong)
    {
        const auto scope = longRing.write(size);
        std::copy(data, data + scope.blockSize1, longBytes.begin() + scope.startIndex1);
        std::copy(data + scope.blockSize1, data + size, longBytes.begin() + scope.startIndex2);
    }

    const auto scope = ring.write(1);
    auto& entry = entries[static_cast<size_t>(scope.startIndex1)];
    entry.place = place;
    entry.size = size;
    if (!isLong && size > 0)
        std::copy(data, data + size, entry.bytes.begin());
    latestDueMs = std::max(latestDueMs, place.dueMs);
    return true;
}

//==============================================================================
// Sending thread

void DirectSender::run()
{
    while (!threadShouldExit())
    {
        double waitMs = pollMs;
        {
            const juce::ScopedLock guard(portLock);
            if (port == nullptr)
            {
                waitMs = -1.0;
            }
            else
            {
                takeHandedOver();
                const double now = juce::Time::getMillisecondCounterHiRes();
                // Read once per pass, so delivery and the wait below agree even if the offset
                // changes meanwhile.
                const double offset = getOffsetMs();
                deliverDue(now, offset);
                // Whatever is still waiting is due after now, so this stays above zero and can't
                // be taken for the no-port value. Due at 1000 with offset 20 and now 1019.6, the
                // wait is 0.4 ms instead of a full poll.
                if (!pending.empty())
                    waitMs = std::min(waitMs, pending.front().place.dueMs + offset - now);
            }
        }

        // Without a port nothing is handed over (a port that closes gets what it was handed
        // first), so the thread sleeps until a new port or the end wakes it.
        if (waitMs < 0.0)
            wait(-1);
        else if (waitMs > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
    }
}

void DirectSender::takeHandedOver()
{
    // When the list is full, the rest stays in the ring for a later pass.
    while (ring.getNumReady() > 0 && pending.size() < pendingLimit)
    {
        const auto scope = ring.read(1);
        const auto& entry = entries[static_cast<size_t>(scope.startIndex1)];

        Pending next;
        next.place = entry.place;
        next.release = entry.size == 0;
        if (entry.size > static_cast<int>(entry.bytes.size()))
        {
            const auto bytes = longRing.read(entry.size);
            juce::MemoryBlock message(static_cast<size_t>(entry.size));
            auto* out = static_cast<juce::uint8*>(message.getData());
            std::copy_n(longBytes.begin() + bytes.startIndex1, bytes.blockSize1, out);
            std::copy_n(longBytes.begin() + bytes.startIndex2, bytes.blockSize2, out + bytes.blockSize1);
            next.message = juce::MidiMessage(message.getData(), entry.size, entry.place.dueMs);
        }
        else if (entry.size > 0)
        {
            next.message = juce::MidiMessage(entry.bytes.data(), entry.size, entry.place.dueMs);
        }

        // Equal places keep the order of hand-over; messages mostly come in order.
        const auto later =
            std::upper_bound(pending.begin(), pending.end(), next.place,
                             [](const Place& place, const Pending& p) { return place < p.place; });
        pending.insert(later, std::move(next));
    }
}

void DirectSender::deliverDue(double nowMs, double offset)
{
    // The offset is the same for every waiting message, so it delays them all without reordering.
    const auto due =
        std::find_if(pending.begin(), pending.end(),
                     [nowMs, offset](const Pending& p) { return p.place.dueMs + offset > nowMs; });
    // With now 1000 and offset 10, messages due at 985 and 990 go out, and one due at 995 waits
    // until 1005.
    for (auto p = pending.begin(); p != due; ++p)
        deliver(*p, offset);
    pending.erase(pending.begin(), due);
}

void DirectSender::deliverAll()
{
    takeHandedOver();
    // Repeats because the ring may hold more than the list had room for. Due times are ignored
    // here, but the sorted order is kept.
    while (!pending.empty())
    {
        for (auto& p : pending)
            deliver(p, getOffsetMs());
        pending.clear();
        takeHandedOver();
    }
}

void DirectSender::deliver(Pending& p, double offset)
{
    if (p.release)
    {
        sendHeldNoteOffs();
        return;
    }

    const auto* data = p.message.getRawData();
    const int size = p.message.getRawDataSize();
    if (isNoteOff(data, size))
    {
        // A note the port does not hold was never sent to it (or was ended already): its note-off
        // stays away too.
        const auto key = keyIndex(data[0], data[1]);
        if (!held.test(key))
            return;
        held.reset(key);
    }
    else if (isNoteOn(data, size))
    {
        held.set(keyIndex(data[0], data[1]));
        // Stays set after the note-off, so the channel still gets All Notes Off at the next
        // release.
        channelsPlayed.set(static_cast<size_t>(data[0] & 0x0F));
    }
    else if (size == 1 && (data[0] == clockStart || data[0] == clockContinue || data[0] == clockStop))
    {
        clockRunning = data[0] != clockStop;
    }

    p.message.setTimeStamp(p.place.dueMs + offset);
    if (port != nullptr)
        port->sendMessageNow(p.message);
}

void DirectSender::sendHeldNoteOffs()
{
    if (port != nullptr)
    {
        if (clockRunning)
            port->sendMessageNow(juce::MidiMessage::midiStop());
        // Key 188 is sent as channel 2, note 60, since JUCE counts channels from 1.
        for (size_t key = 0; key < held.size(); ++key)
            if (held.test(key))
                port->sendMessageNow(juce::MidiMessage::noteOff(static_cast<int>(key / 128) + 1,
                                                                static_cast<int>(key % 128),
                                                                static_cast<juce::uint8>(0)));
        for (size_t channel = 0; channel < channelsPlayed.size(); ++channel)
            if (channelsPlayed.test(channel))
                port->sendMessageNow(juce::MidiMessage::allNotesOff(static_cast<int>(channel) + 1));
    }
    // Cleared even without a port, so a new port starts with nothing held and a second release
    // sends nothing more.
    held.reset();
    channelsPlayed.reset();
    clockRunning = false;
}

//==============================================================================
// Message thread

std::unique_ptr<DirectPort> DirectSender::replacePort(std::unique_ptr<DirectPort> newPort)
{
    {
        // One lock spans the flush, the note-offs and the swap, so the sending thread can't slip a
        // note to the old port after its last note-off.
        const juce::ScopedLock guard(portLock);
        deliverAll();
        sendHeldNoteOffs();
        std::swap(port, newPort);
        portOpen.store(port != nullptr, std::memory_order_release);
    }
    restarts.fetch_add(1, std::memory_order_acq_rel);
    notify(); // a sending thread that waits without a port looks again at once
    // After the swap this holds the old port, which the caller closes outside the lock.
    return newPort;
}

// Unlike releaseNotes, leaves held notes sounding and the clock running, so the restart count
// doesn't change.
void DirectSender::sendHandedOver()
{
    const juce::ScopedLock guard(portLock);
    deliverAll();
}

void DirectSender::releaseNotes()
{
    {
        const juce::ScopedLock guard(portLock);
        deliverAll();
        sendHeldNoteOffs();
    }
    restarts.fetch_add(1, std::memory_order_acq_rel);
}

double DirectSender::setOffsetMs(double ms) noexcept
{
    // 750 becomes 500 and -5 becomes 0; NaN and both infinities give 0.
    const double inForce = std::isfinite(ms) ? juce::jlimit(0.0, maxOffsetMs, ms) : 0.0;
    offsetMs.store(inForce, std::memory_order_relaxed);
    return inForce;
}
