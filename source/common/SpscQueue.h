#pragma once

#include <juce_core/juce_core.h>

#include <array>

// A fixed-capacity queue between one writing thread and one reading thread. The entries live
// in an array inside the queue, so neither end ever allocates or waits; a full queue refuses
// the newest entry. It holds at most capacity - 1 entries.
template <typename Entry, int capacity>
class SpscQueue
{
public:
    static_assert(capacity > 1, "a queue holds capacity - 1 entries");

    SpscQueue() = default;

    // Writer's end: adds one entry; false (the entry dropped) when the queue is full.
    bool push(const Entry& entry) noexcept
    {
        const auto scope = fifo.write(1);
        if (scope.blockSize1 != 1)
            return false;
        entries[static_cast<size_t>(scope.startIndex1)] = entry;
        return true;
    }

    // Reader's end: moves up to maxEntries waiting entries, oldest first, into dest; returns
    // how many.
    int pop(Entry* dest, int maxEntries) noexcept
    {
        int taken = 0;
        while (taken < maxEntries && fifo.getNumReady() > 0)
        {
            const auto scope = fifo.read(1);
            dest[taken++] = entries[static_cast<size_t>(scope.startIndex1)];
        }
        return taken;
    }

    // Reader's end: hands every waiting entry, oldest first, to use(const Entry&) and frees them.
    template <typename Use>
    void popAll(Use&& use) noexcept
    {
        const int ready = fifo.getNumReady();
        if (ready == 0) // an empty read would still publish its read index
            return;
        const auto scope = fifo.read(ready);
        scope.forEach([&](int index) { use(entries[static_cast<size_t>(index)]); });
    }

    int getNumReady() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo{capacity};
    std::array<Entry, static_cast<size_t>(capacity)> entries{};

    JUCE_DECLARE_NON_COPYABLE(SpscQueue)
};
