#pragma once

#include "engine/PluginProcessor.h"

#include <array>
#include <functional>

// Turns what the audio thread left in the processor into the page's events: kvNote and kvMidi
// for every incoming MIDI report, kvTransport when the host's tempo or play state changes.
// The editor's timer runs one tick about thirty times a second, on the message thread; the
// pump is the only reader of the processor's report queue.
class EventPump
{
public:
    static constexpr int maxReportsPerTick = 128;
    static constexpr double bpmThreshold = 0.01;

    using Emit = std::function<void(const juce::Identifier& event, const juce::var& payload)>;

    explicit EventPump(KeyvaneProcessor& processor) : keyvane(processor) {}

    // Takes up to 128 waiting reports, oldest first, emitting kvNote (for notes) then kvMidi for
    // each, then kvTransport if the transport moved since the last one sent, then kvUpdate when
    // an update is due. The first tick always sends kvTransport.
    void tick(const Emit& emit);

    // A page finished loading: the next tick sends it the current transport and the known
    // update, once each, as if it had been listening all along.
    void pageLoaded() noexcept;

    // A newer version was announced: the next tick sends kvUpdate with its record, and so does
    // the tick after each page load from then on. The record is kept for kvInfo.
    void announceUpdate(const juce::var& record);
    const juce::var& knownUpdate() const noexcept { return updateRecord; }

    // One event as the script that the framework's emitEventIfBrowserIsVisible evaluates for it
    // (window.__JUCE__.backend.emitByBackend with the payload's JSON, escaped the same way),
    // guarded so that a page listener that throws does not stop the events after it. The editor
    // evaluates a whole tick's events as one script: one evaluation per tick instead of one per
    // event, the same events with the same payloads in the same order.
    static juce::String emitScript(const juce::Identifier& event, const juce::var& payload);

    // Payloads, their keys in the order the page sees them.
    static juce::var notePayload(const MidiReport& report);      // {ch, note, vel, on}
    static juce::var midiPayload(const MidiReport& report);      // {kind, [via], ch, d1, d2}
    static juce::var transportPayload(double bpm, bool playing); // {bpm, playing}

private:
    KeyvaneProcessor& keyvane;
    double lastBpm = -1.0;    // tempo sent in the last kvTransport; -1.0: none sent to this page
    bool lastPlaying = false; // play state sent in the last kvTransport
    juce::var updateRecord;   // the last update record announced (void when none has arrived)
    bool updateDue = false;   // the page has not been sent updateRecord yet
    std::array<MidiReport, maxReportsPerTick> reports{};

    JUCE_DECLARE_NON_COPYABLE(EventPump)
};
