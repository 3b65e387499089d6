#include "direct/DirectSender.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// How often the sending thread looks for new messages while a port is open, in milliseconds.
// Well inside latencyMs, so a message is taken off the ring before it is due.
constexpr double pollMs = 1.0;
// Messages waiting for their time on the sending thread at most.
constexpr size_t pendingLimit = 16384;

size_t keyIndex(int status, int note) noexcept
{
    return static_cast<size_t>((status & 0x0F) * 128 + (note & 0x7F));
}

bool isNoteOn(const juce::uint8* data, int size) noexcept
{
    return size >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0;
}

bool isNoteOff(const juce::uint8* data, int size) noexcept
{
    return size >= 3 && ((data[0] & 0xF0) == 0x80 || ((data[0] & 0xF0) == 0x90 && data[2] == 0));
}
} // namespace

DirectSender::DirectSender() : juce::Thread("Keyvane direct port")
{
    pending.reserve(pendingLimit);
    startThread(Priority::high);
}

DirectSender::~DirectSender()
{
    stopThread(1000);
    replacePort(nullptr).reset();
}

//==============================================================================
// Audio thread

void DirectSender::handOver(const juce::MidiBuffer& midi, double sampleRate) noexcept
{
    const double startMs = juce::Time::getMillisecondCounterHiRes() + latencyMs;
    retryOwed(startMs);

    const double msPerSample = sampleRate > 0.0 ? 1000.0 / sampleRate : 0.0;
    for (const auto metadata : midi)
    {
        const double dueMs = startMs + metadata.samplePosition * msPerSample;
        const auto* data = metadata.data;
        const int size = metadata.numBytes;

        // A note-on must not overtake the note-off of the same key that is still owed.
        if (isNoteOn(data, size) && owedNoteOffs.test(keyIndex(data[0], data[1])))
            retryOwed(dueMs);

        if (push(dueMs, data, size))
            continue;

        if (isNoteOff(data, size))
            owedNoteOffs.set(keyIndex(data[0], data[1]));
        else
            dropped.store(++droppedByAudio, std::memory_order_relaxed);
    }
}

void DirectSender::releaseNotesLater() noexcept
{
    if (!hasPort())
        return;
    if (!releaseAsked)
        releaseOwed = releaseAsked = true;
    retryOwed(juce::Time::getMillisecondCounterHiRes() + latencyMs);
}

void DirectSender::retryOwed(double dueMs) noexcept
{
    if (owedNoteOffs.any())
    {
        for (size_t key = 0; key < owedNoteOffs.size(); ++key)
        {
            if (!owedNoteOffs.test(key))
                continue;
            const juce::uint8 noteOff[] = {static_cast<juce::uint8>(0x80 | (key / 128)),
                                           static_cast<juce::uint8>(key % 128), 0};
            if (!push(dueMs, noteOff, 3))
                return;
            owedNoteOffs.reset(key);
        }
    }

    // The release comes after everything handed over before it, whatever their times.
    if (releaseOwed && push(std::max(dueMs, latestDueMs), nullptr, 0))
        releaseOwed = false;
}

bool DirectSender::push(double dueMs, const juce::uint8* data, int size) noexcept
{
    const bool isLong = size > static_cast<int>(Entry{}.bytes.size());
    if (ring.getFreeSpace() < 1 || (isLong && longRing.getFreeSpace() < size))
        return false;

    if (isLong)
    {
        const auto scope = longRing.write(size);
        std::copy(data, data + scope.blockSize1, longBytes.begin() + scope.startIndex1);
        std::copy(data + scope.blockSize1, data + size, longBytes.begin() + scope.startIndex2);
    }

    const auto scope = ring.write(1);
    auto& entry = entries[static_cast<size_t>(scope.startIndex1)];
    entry.dueMs = dueMs;
    entry.size = size;
    if (!isLong && size > 0)
        std::copy(data, data + size, entry.bytes.begin());
    latestDueMs = std::max(latestDueMs, dueMs);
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
                deliverDue(now);
                if (!pending.empty())
                    waitMs = std::min(waitMs, pending.front().dueMs - now);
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
    while (ring.getNumReady() > 0 && pending.size() < pendingLimit)
    {
        const auto scope = ring.read(1);
        const auto& entry = entries[static_cast<size_t>(scope.startIndex1)];

        Pending next;
        next.dueMs = entry.dueMs;
        next.release = entry.size == 0;
        if (entry.size > static_cast<int>(entry.bytes.size()))
        {
            const auto bytes = longRing.read(entry.size);
            juce::MemoryBlock message(static_cast<size_t>(entry.size));
            auto* out = static_cast<juce::uint8*>(message.getData());
            std::copy_n(longBytes.begin() + bytes.startIndex1, bytes.blockSize1, out);
            std::copy_n(longBytes.begin() + bytes.startIndex2, bytes.blockSize2, out + bytes.blockSize1);
            next.message = juce::MidiMessage(message.getData(), entry.size, entry.dueMs);
        }
        else if (entry.size > 0)
        {
            next.message = juce::MidiMessage(entry.bytes.data(), entry.size, entry.dueMs);
        }

        // Equal times keep the order of hand-over; messages mostly come in time order.
        const auto later = std::upper_bound(pending.begin(), pending.end(), next.dueMs,
                                            [](double due, const Pending& p) { return due < p.dueMs; });
        pending.insert(later, std::move(next));
    }
}

void DirectSender::deliverDue(double nowMs)
{
    const auto due =
        std::find_if(pending.begin(), pending.end(), [nowMs](const Pending& p) { return p.dueMs > nowMs; });
    for (auto p = pending.begin(); p != due; ++p)
        deliver(*p);
    pending.erase(pending.begin(), due);
}

void DirectSender::deliverAll()
{
    takeHandedOver();
    while (!pending.empty())
    {
        for (const auto& p : pending)
            deliver(p);
        pending.clear();
        takeHandedOver();
    }
}

void DirectSender::deliver(const Pending& p)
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
        channelsPlayed.set(static_cast<size_t>(data[0] & 0x0F));
    }

    if (port != nullptr)
        port->sendMessageNow(p.message);
}

void DirectSender::sendHeldNoteOffs()
{
    if (port != nullptr)
    {
        for (size_t key = 0; key < held.size(); ++key)
            if (held.test(key))
                port->sendMessageNow(juce::MidiMessage::noteOff(static_cast<int>(key / 128) + 1,
                                                                static_cast<int>(key % 128),
                                                                static_cast<juce::uint8>(0)));
        for (size_t channel = 0; channel < channelsPlayed.size(); ++channel)
            if (channelsPlayed.test(channel))
                port->sendMessageNow(juce::MidiMessage::allNotesOff(static_cast<int>(channel) + 1));
    }
    held.reset();
    channelsPlayed.reset();
}

//==============================================================================
// Message thread

std::unique_ptr<DirectPort> DirectSender::replacePort(std::unique_ptr<DirectPort> newPort)
{
    {
        const juce::ScopedLock guard(portLock);
        deliverAll();
        sendHeldNoteOffs();
        std::swap(port, newPort);
        portOpen.store(port != nullptr, std::memory_order_release);
    }
    notify(); // a sending thread that waits without a port looks again at once
    return newPort;
}

void DirectSender::sendHandedOver()
{
    const juce::ScopedLock guard(portLock);
    deliverAll();
}

void DirectSender::releaseNotes()
{
    const juce::ScopedLock guard(portLock);
    deliverAll();
    sendHeldNoteOffs();
}
