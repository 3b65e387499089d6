#include "engine/GroovePlayer.h"

#include "common/Numbers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double defaultLengthBeats = 4.0;
constexpr double shortestLoop = 0.25;   // beats
constexpr double shortestNote = 0.01;   // beats
constexpr double loopEndGap = 0.001;    // a note lasts at most the loop length minus this
constexpr double sameBeat = 1e-9;       // events closer than this count as simultaneous
constexpr double continuityGap = 0.001; // a host position this close to the last block's end is no jump
constexpr double snapSamples = 1e-6;    // rounding error allowed in an event's sample position

struct Keys
{
    const juce::Identifier lengthBeats{"lengthBeats"};
    const juce::Identifier freeRun{"freeRun"};
    const juce::Identifier events{"events"};
    const juce::Identifier beat{"beat"};
    const juce::Identifier note{"note"};
    const juce::Identifier vel{"vel"};
    const juce::Identifier dur{"dur"};
    const juce::Identifier ch{"ch"};
};

const Keys& keys()
{
    static const Keys instance;
    return instance;
}

double readNumber(const juce::var& object, const juce::Identifier& key, double fallback)
{
    return static_cast<double>(object.getProperty(key, fallback));
}

// The loop length in beats: 4 by default, at least 0.25. A length that is not a finite
// number (text such as "inf" converts to one) takes the default.
double readLength(const juce::var& pattern)
{
    const double length = readNumber(pattern, keys().lengthBeats, defaultLengthBeats);
    if (std::isnan(length) || std::isinf(length))
        return defaultLengthBeats;
    return length > shortestLoop ? length : shortestLoop;
}

// Each element gives a note-on at its beat and a note-off where it ends, both within the loop.
std::vector<GroovePlayer::Event> readEvents(const juce::var& pattern, double length)
{
    std::vector<GroovePlayer::Event> events;
    const auto list = pattern.getProperty(keys().events, {});
    const auto* elements = list.getArray();
    if (elements == nullptr)
        return events;

    const int notes = std::min(elements->size(), GroovePlayer::maxNotes);
    events.reserve(static_cast<size_t>(notes) * 2);
    for (int i = 0; i < notes; ++i)
    {
        const auto& element = elements->getReference(i);
        double beat = readNumber(element, keys().beat, 0.0);
        if (!(beat > 0.0) || std::isinf(beat)) // negative, NaN or infinite: the loop start
            beat = 0.0;
        beat = std::fmod(beat, length);

        const double dur = readNumber(element, keys().dur, 0.25);
        const int channel = juce::jlimit(1, 16, numbers::intProperty(element, keys().ch, 1));
        const int note = juce::jlimit(0, 127, numbers::intProperty(element, keys().note, 60));
        const int velocity = juce::jlimit(1, 127, numbers::intProperty(element, keys().vel, 100));

        // Not at least the shortest note (NaN included): the shortest note.
        const double held = dur >= shortestNote ? std::min(dur, length - loopEndGap) : shortestNote;

        events.push_back({beat, channel, note, velocity, true});
        events.push_back({std::fmod(beat + held, length), channel, note, 0, false});
    }
    return events;
}

// Orders events by beat, with note-offs before note-ons among events within 1e-9 beats of
// each other. "Within 1e-9" is not transitive, so it cannot be the sort's comparison: the
// events are sorted by exact beat, then each run that starts at some event and holds the
// events up to 1e-9 after it puts its note-offs first. Events of the same kind at the same
// beat keep the pattern's order.
void sortEvents(std::vector<GroovePlayer::Event>& events)
{
    using Event = GroovePlayer::Event;
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b)
                     {
                         if (a.beat != b.beat)
                             return a.beat < b.beat;
                         return !a.isOn && b.isOn;
                     });

    for (auto runStart = events.begin(); runStart != events.end();)
    {
        auto runEnd = std::next(runStart);
        while (runEnd != events.end() && runEnd->beat - runStart->beat <= sameBeat)
            ++runEnd;
        std::stable_partition(runStart, runEnd, [](const Event& e) { return !e.isOn; });
        runStart = runEnd;
    }
}

// The greatest beat up to each event. The sorted list is in beat order only to within 1e-9 (a
// note-off may come before a note-on a hair earlier), so the list itself cannot be searched by
// beat; this running maximum can, and no event after i lies more than 1e-9 below reach[i].
std::vector<double> reachOf(const std::vector<GroovePlayer::Event>& events)
{
    std::vector<double> reach;
    reach.reserve(events.size());
    double highest = -std::numeric_limits<double>::infinity();
    for (const auto& event : events)
        reach.push_back(highest = std::max(highest, event.beat));
    return reach;
}

void addNote(juce::MidiBuffer& midi, int channel, int note, int velocity, int sample) noexcept
{
    const auto status = static_cast<juce::uint8>((velocity > 0 ? 0x90 : 0x80) | (channel - 1));
    const juce::uint8 bytes[] = {status, static_cast<juce::uint8>(note), static_cast<juce::uint8>(velocity)};
    midi.addEvent(bytes, 3, sample);
}

size_t keyIndex(int channel, int note) noexcept
{
    return static_cast<size_t>((channel - 1) * 128 + note);
}
} // namespace

//==============================================================================
// Message thread

void GroovePlayer::setPattern(const juce::var& pattern)
{
    const double length = readLength(pattern);
    auto parsed = readEvents(pattern, length);
    sortEvents(parsed);
    auto parsedReach = reachOf(parsed);
    const bool newFreeRun = static_cast<bool>(pattern.getProperty(keys().freeRun, false));

    {
        const juce::SpinLock::ScopedLockType guard(lock);
        events.swap(parsed);
        reach.swap(parsedReach);
        searchHint = 0;
        lengthBeats = length;
        freeRun = newFreeRun;
        playing = true;
        flushPending = false;
        hasWork = true;
    }
    // parsed and parsedReach now hold the previous pattern, freed here, after the lock is released.
}

void GroovePlayer::stop()
{
    const juce::SpinLock::ScopedLockType guard(lock);
    playing = false;
    flushPending = true;
    hasWork = true;
}

//==============================================================================
// Audio thread

bool GroovePlayer::renderWork(juce::MidiBuffer& midi, int numSamples, double sampleRate, double bpm,
                              double ppq, bool hostPlaying) noexcept
{
    const juce::SpinLock::ScopedTryLockType guard(lock);
    if (!guard.isLocked())
        return false;

    if (flushPending)
    {
        releaseAll(midi);
        flushPending = false;
        running = false;
    }

    if (!playing)
    {
        hasWork = false;
        return true;
    }
    if (!(sampleRate > 0.0) || numSamples <= 0)
        return true;

    const double beats = numSamples / sampleRate * (bpm / 60.0);

    if (hostPlaying)
    {
        // A block that continues the previous one starts writing where that one stopped, not
        // at the host's position: hosts report positions that differ from it by rounding, or
        // by up to the continuity gap under tempo automation, and no event may play twice or
        // be lost in between.
        double from = ppq;
        if (running)
        {
            if (std::abs(ppq - lastHostEnd) > continuityGap)
                releaseAll(midi); // the host jumped, looped or restarted
            else if (previousOnHost)
                from = hostWrittenTo;
        }

        const double end = ppq + beats;
        hostWrittenTo = emitRange(midi, ppq, end, numSamples, from);
        lastHostEnd = end;
        previousOnHost = true;
        running = true;
    }
    else if (freeRun)
    {
        if (!running)
        {
            freePosition = 0.0;
            freeWrittenTo = 0.0;
        }
        const double start = freePosition;
        freeWrittenTo = emitRange(midi, start, start + beats, numSamples, freeWrittenTo);
        freePosition = start + beats;
        lastHostEnd = -1.0;
        previousOnHost = false;
        running = true;
    }
    else if (running)
    {
        releaseAll(midi);
        running = false;
    }
    return true;
}

double GroovePlayer::emitRange(juce::MidiBuffer& midi, double startBeat, double endBeat, int numSamples,
                               double fromBeat) noexcept
{
    const double span = endBeat - startBeat;
    if (!(span > 0.0))
        return fromBeat;

    // An event in the block's last snapSamples belongs to the next block's first sample; one
    // that the arithmetic puts a hair before a sample boundary counts as on it.
    const double cutBeat = endBeat - snapSamples * span / numSamples;
    const double firstRepetition = std::floor(fromBeat / lengthBeats);
    const double repetitions = std::floor(cutBeat / lengthBeats) - firstRepetition;

    // Counting from 0 keeps the loop finite even where adding 1 to a huge repetition number
    // would not change it.
    for (double r = 0.0; r <= repetitions && !events.empty(); r += 1.0)
    {
        const double offset = (firstRepetition + r) * lengthBeats;

        // The events of this repetition that can fall in [fromBeat, cutBeat): from the first whose
        // reach comes near fromBeat to the first whose reach passes cutBeat. The margin is far
        // wider than the rounding of beat + offset, so the exact test below decides alone which
        // events play, as a walk over the whole list would.
        const double margin = 2.0 * sameBeat + 1e-9 * (1.0 + std::abs(offset) + std::abs(cutBeat));
        const double last = cutBeat - offset + margin;
        size_t i = firstReaching(fromBeat - offset - margin);
        for (; i < events.size() && reach[i] <= last; ++i)
        {
            const auto& event = events[i];
            const double t = event.beat + offset;
            if (!(fromBeat <= t && t < cutBeat))
                continue;

            // Before the block's start (a gap the host left) is sample 0.
            const double position = (t - startBeat) / span * numSamples + snapSamples;
            const int sample = position > 0.0 ? static_cast<int>(std::min(position, numSamples - 1.0)) : 0;
            const size_t key = keyIndex(event.channel, event.note);

            if (event.isOn)
            {
                if (sounding.test(key))
                    addNote(midi, event.channel, event.note, 0, sample);
                addNote(midi, event.channel, event.note, event.velocity, sample);
                sounding.set(key);
            }
            else if (sounding.test(key))
            {
                addNote(midi, event.channel, event.note, 0, sample);
                sounding.reset(key);
            }
        }
        searchHint = i;
    }
    return std::max(fromBeat, cutBeat);
}

size_t GroovePlayer::firstReaching(double beat) const noexcept
{
    // A block that continues the previous one starts where that one's walk stopped, as a rule.
    const size_t hint = std::min(searchHint, reach.size());
    if ((hint == 0 || reach[hint - 1] < beat) && (hint == reach.size() || reach[hint] >= beat))
        return hint;
    return static_cast<size_t>(std::lower_bound(reach.begin(), reach.end(), beat) - reach.begin());
}

void GroovePlayer::releaseAll(juce::MidiBuffer& midi) noexcept
{
    if (sounding.none())
        return;

    for (size_t key = 0; key < sounding.size(); ++key)
        if (sounding.test(key))
            addNote(midi, static_cast<int>(key / 128) + 1, static_cast<int>(key % 128), 0, 0);
    sounding.reset();
}
