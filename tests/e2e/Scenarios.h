#pragma once

#include <juce_events/juce_events.h>

// The harness's scenarios, each a JUCE application of its own (one file each).
namespace e2e
{
// The page's tour of KeyvaneHost; with --studio, the reference studio (PageTourScenario.cpp).
juce::JUCEApplicationBase* createPageTourApplication();
// The offline page and the update check (OfflineAndUpdateScenario.cpp).
juce::JUCEApplicationBase* createOfflineAndUpdateApplication();
// Notes from before the editor never reach its page; all after the page's load do
// (NotesBeforePageScenario.cpp).
juce::JUCEApplicationBase* createNotesBeforePageApplication();
} // namespace e2e
