#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// The tone that goes out at the start of the next block: Bank Select (controllers 0 and 32)
// and Program Change on the tone's channel; and the Program Change of a program the host
// selected, which goes out on the same channel.
//
// Threads: the message thread selects; the audio thread writes what is pending into its block.
// A selection is one value between them, published under a sequence lock: the writer marks the
// sequence odd, stores the values and marks it even again; the audio thread copies the values
// between two reads of the sequence and keeps the copy only when both reads are the same even
// number. A copy that met a write is not retried: the block goes without, and the next block
// takes the finished selection whole. So a block never mixes two selections' values.
class PendingTone
{
public:
    // ---- Message thread (or the host's state thread) ---------------------------------------
    // Takes msb, lsb, pc (each -1 = not sent) and ch (1..16) of a tone record and marks the
    // tone pending for the next `blocks` blocks. Callers on several threads take turns.
    void select(const juce::var& tone, int blocks = 1);

    // A tone restored with the state goes out in the first two blocks after the restore: a host
    // may run the first block only to measure the plug-in (Ardour's LV2 latency run) and throw
    // its MIDI away. The repeat is the same Bank Select and Program Change, which a keyboard
    // already on that tone ignores; a tone selected meanwhile replaces it.
    static constexpr int restoredToneBlocks = 2;
    // Marks the host's program pending.
    void selectHostProgram(int program) noexcept;

    // ---- Audio thread (wait-free: a bounded number of steps, no lock, no allocation) ----------
    // The checks are inline: most blocks have nothing pending and pay only two atomic loads.
    struct SentProgram
    {
        int channel;
        int program;
    };
    // When the host selected a program since the last block: its Program Change at sample 0 of
    // midi, on the channel of the last tone taken, and the channel and program sent.
    std::optional<SentProgram> writeHostProgram(juce::MidiBuffer& midi) noexcept
    {
        if (hostProgram.load() < 0)
            return std::nullopt;
        return takeHostProgram(midi);
    }

    // When a tone is pending: its messages at sample 0 of midi, in the order CC 0, CC 32, PC.
    void writeTone(juce::MidiBuffer& midi) noexcept
    {
        if (blocksLeft > 0 || sequence.load(std::memory_order_acquire) != takenSequence)
            takeTone(midi);
    }

private:
    // One selection: the three values (-1 = not sent), the channel and how many blocks send it.
    struct Selection
    {
        int msb = -1;
        int lsb = -1;
        int program = -1;
        int channel = 1;
        int blocks = 0;
    };

    void publish(const Selection& selection);
    void takePublished() noexcept;
    std::optional<SentProgram> takeHostProgram(juce::MidiBuffer& midi) noexcept;
    void takeTone(juce::MidiBuffer& midi) noexcept;

    // Writers only: one selection is published at a time.
    std::mutex publishing;

    // The published selection. `sequence` is odd while a writer stores `values`.
    std::atomic<std::uint32_t> sequence{0};
    std::array<std::atomic<int>, 5> values{{{-1}, {-1}, {-1}, {1}, {0}}};

    // Audio thread only: the last selection taken whole, and how many blocks still send it.
    std::uint32_t takenSequence = 0;
    Selection taken;
    int blocksLeft = 0;

    std::atomic<int> hostProgram{-1}; // -1 = none pending
};
