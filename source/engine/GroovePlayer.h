#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <bitset>
#include <vector>

// Plays a looping MIDI pattern that the page hands over, in step with the host's
// timeline or on its own clock, and ends the notes it holds on when the pattern's
// note-offs come, when it is stopped, when the host stops and when the host jumps.
//
// Threads: setPattern and stop run on the message thread; renderBlock runs on the audio
// thread once per block. Every field below `lock` is guarded by it. The message thread
// enters it only to swap in a pattern that is already parsed and sorted, or to set the
// flags; the audio thread only tries it and skips the block when it is busy.
class GroovePlayer
{
public:
    // One entry of the installed pattern: a note-on or a note-off at a beat of the loop.
    struct Event
    {
        double beat = 0.0; // 0 <= beat < loop length
        int channel = 1;   // 1..16
        int note = 60;     // 0..127
        int velocity = 0;  // 1..127 for a note-on, 0 for a note-off
        bool isOn = false;
    };

    static constexpr int numKeys = 16 * 128; // one bit per channel and note
    // The most notes a pattern keeps: the page's first 8,192 elements of "events" are read, the
    // rest ignored. A 64-bar groove of 32nd notes on four keys at once fits.
    static constexpr int maxNotes = 8192;

    GroovePlayer() = default;

    // ---- Message thread ------------------------------------------------------------------
    // Reads a pattern record {lengthBeats, freeRun, events}, sorts its events and starts
    // playing it. No pattern is refused: missing or wrong values take their defaults or are
    // clamped, and notes beyond maxNotes are left out. Notes that the previous pattern left on stay on until
    // this one ends them or the next flush.
    void setPattern(const juce::var& pattern);

    // Stops playing; the next block that gets the lock ends every sounding note.
    void stop();

    // ---- Audio thread --------------------------------------------------------------------
    // Renders this block's groove notes into midi. Never waits: returns false, having done
    // nothing, when the message thread holds the lock at this moment.
    // The idle check is inline: most blocks have no groove to play.
    bool renderBlock(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm, double ppq,
                     bool hostPlaying) noexcept
    {
        return !hasWork.load() || renderWork(midi, numSamples, sampleRate, bpm, ppq, hostPlaying);
    }

private:
    bool renderWork(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm, double ppq,
                    bool hostPlaying) noexcept;

    friend struct GrooveInternals; // lets tests look at the sounding set and hold the lock

    // Writes the events whose times fall in [fromBeat, endBeat) into midi, each at its sample in
    // a block of numSamples that spans [startBeat, endBeat); fromBeat is where the previous block
    // stopped writing, and an event before startBeat goes at sample 0. Returns the beat up to
    // which it wrote, where the next block continues. Looks only at the events near that range
    // (found by binary search), so a block costs the same whatever the pattern's length. Lock held.
    double emitRange(juce::MidiBuffer& midi, double startBeat, double endBeat, int numSamples,
                     double fromBeat) noexcept;
    // The index of the first event whose reach is at least beat (as std::lower_bound finds it,
    // in one step when the previous walk stopped there). Lock held.
    size_t firstReaching(double beat) const noexcept;
    // A note-off at sample 0 for every sounding note, then none sounds. Lock held.
    void releaseAll(juce::MidiBuffer& midi) noexcept;

    // Whether a block has anything to do: a pattern plays or a flush is pending. Set by the
    // message thread and cleared by the audio thread, each while holding `lock`; the audio
    // thread reads it first and leaves an idle block without touching the lock, whose locked
    // instructions were most of an idle block's time.
    std::atomic<bool> hasWork{false};
    juce::SpinLock lock;
    std::vector<Event> events;     // sorted: by beat, note-offs first among events within 1e-9 beats
    std::vector<double> reach;     // reach[i]: the greatest beat of events[0..i], for the search
    size_t searchHint = 0;         // where the last walk over events stopped
    double lengthBeats = 4.0;      // at least 0.25
    bool freeRun = false;          // play on the player's own clock while the host is stopped
    bool playing = false;          // a pattern is active
    bool flushPending = false;     // end every sounding note at the next block
    std::bitset<numKeys> sounding; // bit (channel - 1) * 128 + note: the player holds it on
    double lastHostEnd = -1.0;     // end beat of the last block on the host's timeline; -1 after free-run
    double freePosition = 0.0;     // the free-run clock, in beats
    bool running = false;          // the previous rendered block produced groove output
    bool previousOnHost = false;   // that block was on the host's timeline
    double hostWrittenTo = 0.0;    // beat of the host's timeline up to which events are written
    double freeWrittenTo = 0.0;    // the same on the free-run clock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GroovePlayer)
};
