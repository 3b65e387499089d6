// The editor end to end, in its real web view: this program hosts one KeyvaneProcessor and
// its editor in a window, drives processBlock from an audio thread of its own with a play head
// it controls, and serves a test page on 127.0.0.1 (the address in KEYVANE_URL, which the
// editor loads). The page works through KeyvaneHost alone and reports back to this program by
// fetch; this program plays notes into the processor, moves the transport, records every MIDI
// message the processor writes and checks them. It prints, without asserting them, the native
// call round trip, the time from a played note to the page's event and the time from editor
// construction to a ready page. Exit status 0 when every check passed.
//
// With --studio it serves nothing: KEYVANE_URL is the reference studio, served by its own
// server, and the harness drives that page from outside (StudioScenario.h).
//
// Run it through tests/headless/editor-web-view.sh (private X display, HOME and port), the
// studio scenario through tests/headless/studio.sh and the offline page and update check
// (--offline-and-update) through tests/headless/offline-and-update.sh.
//
// The pieces: support/ (the web server, the audio thread, the play head, the journal they
// share), one file per scenario, and this entry point.

#include "Scenarios.h"

#include <juce_events/juce_events.h>

// The framework's application entry, written out: its macro is reserved for the plug-in's own
// standalone build. Running as a JUCE application also lets the web view start its helper
// process from this program and installs the framework's X error handlers.
static bool offlineAndUpdateScenario = false;
static bool notesBeforePageScenario = false;

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    if (offlineAndUpdateScenario)
        return e2e::createOfflineAndUpdateApplication();
    if (notesBeforePageScenario)
        return e2e::createNotesBeforePageApplication();
    return e2e::createPageTourApplication();
}

// With --offline-and-update: the offline page and update check scenario; with
// --notes-before-page: what a page hears of the notes from before it; otherwise the page's
// tour of KeyvaneHost.
int main(int argc, char* argv[])
{
    offlineAndUpdateScenario = argc > 1 && juce::String(argv[1]) == "--offline-and-update";
    notesBeforePageScenario = argc > 1 && juce::String(argv[1]) == "--notes-before-page";
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
