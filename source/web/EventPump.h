#pragma once

#include "engine/PluginProcessor.h"

#include <array>
#include <deque>
#include <functional>

// Turns what the audio thread left in the processor into the page's events: kvNote and kvMidi
// for every incoming MIDI report, kvTransport when the host's tempo or play state changes.
// The editor's timer runs one tick about thirty times a second, on the message thread; the
// pump is the only reader of the processor's report queue.
//
// A page hears only what happened while it could listen: what the queue kept while no editor
// was open is dropped when the pump starts, and what arrives from then until the editor's first
// page has loaded is held and delivered once it has. The page's load ends after the editor
// opens, so nothing after the load is lost, even in the moment between the page's own load and
// the web view telling us about it.
class EventPump
{
public:
    static constexpr int maxReportsPerTick = 128;
    static constexpr double bpmThreshold = 0.01;

    using Emit = std::function<void(const juce::Identifier& event, const juce::var& payload)>;

    // Drops the reports that the processor kept while no editor was open.
    explicit EventPump(KeyvaneProcessor& processor);

    // Takes up to 128 waiting reports, oldest first, emitting kvNote (for notes) then kvMidi for
    // each, then kvTransport if the transport moved since the last one sent, then kvUpdate when
    // an update is due. The first tick always sends kvTransport. Until the first page has
    // loaded, reports are held instead (the newest heldCapacity of them).
    void tick(const Emit& emit);

    // A page finished loading: the next tick sends it the current transport and the known
    // update, once each, as if it had been listening all along; after the first page, the
    // reports held meanwhile, then all that follow.
    void pageLoaded() noexcept;

    static constexpr int heldCapacity = KeyvaneProcessor::queueCapacity;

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
    bool pageReady = false;      // a page of this editor has loaded
    std::deque<MidiReport> held; // reports that came before it, oldest first

    void holdWaitingReports();
    int takeReports(); // into reports: the held ones first, then the queue's

    JUCE_DECLARE_NON_COPYABLE(EventPump)
};
