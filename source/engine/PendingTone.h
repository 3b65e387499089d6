#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <optional>

// The tone that goes out at the start of the next block: Bank Select (controllers 0 and 32)
// and Program Change on the tone's channel; and the Program Change of a program the host
// selected, which goes out on the same channel.
//
// Threads: the message thread selects; the audio thread writes what is pending into its block.
// They share only atomics: the message thread stores the four tone values first and
// `blocksLeft` (how many of the next blocks send the tone) last; the audio thread takes
// `blocksLeft` first and reads the values after.
class PendingTone
{
public:
    // ---- Message thread ------------------------------------------------------------------
    // Takes msb, lsb, pc (each -1 = not sent) and ch (1..16) of a tone record and marks the
    // tone pending for the next `blocks` blocks.
    void select(const juce::var& tone, int blocks = 1);

    // A tone restored with the state goes out in the first two blocks after the restore: a host
    // may run the first block only to measure the plug-in (Ardour's LV2 latency run) and throw
    // its MIDI away. The repeat is the same Bank Select and Program Change, which a keyboard
    // already on that tone ignores; a tone selected meanwhile replaces it.
    static constexpr int restoredToneBlocks = 2;
    // Marks the host's program pending.
    void selectHostProgram(int program) noexcept;

    // ---- Audio thread --------------------------------------------------------------------
    // The checks are inline: most blocks have nothing pending and pay only two atomic loads.
    struct SentProgram
    {
        int channel;
        int program;
    };
    // When the host selected a program since the last block: its Program Change at sample 0 of
    // midi, and the channel and program sent.
    std::optional<SentProgram> writeHostProgram(juce::MidiBuffer& midi) noexcept
    {
        if (hostProgram.load() < 0)
            return std::nullopt;
        return takeHostProgram(midi);
    }

    // When a tone is pending: its messages at sample 0 of midi, in the order CC 0, CC 32, PC.
    void writeTone(juce::MidiBuffer& midi) noexcept
    {
        if (blocksLeft.load() > 0)
            takeTone(midi);
    }

private:
    std::optional<SentProgram> takeHostProgram(juce::MidiBuffer& midi) noexcept;
    void takeTone(juce::MidiBuffer& midi) noexcept;

    std::atomic<int> msb{-1};
    std::atomic<int> lsb{-1};
    std::atomic<int> program{-1};
    std::atomic<int> channel{1};
    std::atomic<int> blocksLeft{0};
    std::atomic<int> hostProgram{-1}; // -1 = none pending
};
