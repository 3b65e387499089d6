/*
 * Carries MIDI reports, transport changes and update records from the processor to a page, one
 * batch per tick. Before pageLoaded() is called, tick() stores reports in `held`; afterwards it
 * drains `held` ahead of the processor's queue, which keeps them in order of arrival. Transport
 * and update are not queued: only the latest state counts, and pageLoaded() makes both due again
 * for the new page.
 */
#include "web/EventPump.h"

#include <cmath>
#include <utility>

namespace
{
const juce::Identifier noteEvent{"kvNote"};
const juce::Identifier midiEvent{"kvMidi"};
const juce::Identifier transportEvent{"kvTransport"};
const juce::Identifier updateEvent{"kvUpdate"};

const char* kindName(int kind)
{
    switch (kind)
    {
        case MidiReport::note:
            return "note";
        case MidiReport::controller:
            return "cc";
        // Every kind other than note and controller, hostProgram among them, reads as a program
        // change.
        default:
            return "pc";
    }
}
} // namespace

EventPump::EventPump(KeyvaneProcessor& processor) : keyvane(processor)
{
    keyvane.discardReports();
}

void EventPump::holdWaitingReports()
{
    // A tick takes at most a queue's worth: as many as the queue can have kept since the last.
    for (int round = 0; round < heldCapacity / maxReportsPerTick; ++round)
    {
        const int n = keyvane.takeReports(reports.data(), maxReportsPerTick);
        for (int i = 0; i < n; ++i)
        {
            if (held.size() >= static_cast<size_t>(heldCapacity))
                held.pop_front(); // the oldest gives way: the newest are nearest to the page's load
            held.push_back(reports[static_cast<size_t>(i)]);
        }
        // A batch that is not full means the queue has been emptied.
        if (n < maxReportsPerTick)
            return;
    }
}

int EventPump::takeReports()
{
    if (!pageReady)
    {
        holdWaitingReports();
        // Zero stops only the MIDI events; tick() goes on to emit transport and update even now,
        // which is why pageLoaded() makes them due again.
        return 0;
    }

    int taken = 0;
    for (; taken < maxReportsPerTick && !held.empty(); ++taken)
    {
        reports[static_cast<size_t>(taken)] = held.front();
        held.pop_front();
    }
    // Held reports use up the tick's allowance first: with 100 held, at most 28 come from the
    // queue, and with 128 or more the queue waits for a later tick.
    return taken + keyvane.takeReports(reports.data() + taken, maxReportsPerTick - taken);
}

void EventPump::tick(const Emit& emit)
{
    const int taken = takeReports();
    for (int i = 0; i < taken; ++i)
    {
        const auto& report = reports[static_cast<size_t>(i)];
        if (report.kind == MidiReport::note)
            emit(noteEvent, notePayload(report));
        emit(midiEvent, midiPayload(report));
    }

    const double bpm = keyvane.getHostBpm();
    const bool playing = keyvane.isHostPlaying();
    // The comparison is with the tempo last sent, not last seen, so slow drift adds up: after
    // 120.000 is sent, 120.006 is skipped and 120.012 goes out.
    if (std::abs(bpm - lastBpm) > bpmThreshold || playing != lastPlaying)
    {
        lastBpm = bpm;
        lastPlaying = playing;
        emit(transportEvent, transportPayload(bpm, playing));
    }

    // The flag is cleared before emitting, so an announcement made from within emit stays due for
    // the next tick.
    if (std::exchange(updateDue, false))
        emit(updateEvent, updateRecord);
}

void EventPump::pageLoaded() noexcept
{
    pageReady = true;
    // No real tempo lies within the threshold of -1, so the next tick sends the transport even if
    // nothing changed.
    lastBpm = -1.0;
    updateDue = !updateRecord.isVoid();
}

void EventPump::announceUpdate(const juce::var& record)
{
    // A record not yet sent is replaced, so the page gets only the latest.
    updateRecord = record;
    updateDue = true;
}

// Backslashes are doubled before quotes are escaped. In the reverse order the backslash added for
// a quote would itself be doubled, and the quote would end the literal early.
juce::String EventPump::emitScript(const juce::Identifier& event, const juce::var& payload)
{
    // The framework's own escaping: its call puts the JSON text between single quotes.
    const auto json = juce::JSON::toString(payload, true).replace("\\", "\\\\").replace("'", "\\'");
    return "try{window.__JUCE__.backend.emitByBackend(" + event.toString().quoted() + ", " +
           json.quoted('\'') + ");}catch(e){}\n";
}

juce::var EventPump::notePayload(const MidiReport& report)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty("ch", report.channel);
    payload->setProperty("note", report.data1);
    payload->setProperty("vel", report.data2);
    payload->setProperty("on", report.isNoteOn);
    return juce::var(payload);
}

juce::var EventPump::midiPayload(const MidiReport& report)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty("kind", kindName(report.kind));
    // Both program kinds share the name "pc"; "via" lets the page tell the host's own program
    // choice apart.
    if (report.kind == MidiReport::hostProgram)
        payload->setProperty("via", "program");
    payload->setProperty("ch", report.channel);
    payload->setProperty("d1", report.data1);
    // A note-off reports 0 here whatever its release velocity: with data2 at 64, d2 is 0 while
    // notePayload still gives vel 64.
    payload->setProperty("d2", report.kind == MidiReport::note && !report.isNoteOn ? 0 : report.data2);
    return juce::var(payload);
}

juce::var EventPump::transportPayload(double bpm, bool playing)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty("bpm", bpm);
    payload->setProperty("playing", playing);
    return juce::var(payload);
}
