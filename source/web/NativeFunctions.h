#pragma once

#include "engine/PluginProcessor.h"
#include "web/Navigation.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <vector>

// What the native functions reach besides the processor. The editor fills it in when it
// builds its web view; tests fill it with recorders, so every function runs without one.
struct NativeFunctionContext
{
    // The last update record announced to the page (void when none has arrived).
    std::function<juce::var()> updateRecord = [] { return juce::var(); };
    // Posts the return from the offline page to the start page; the work happens later, on
    // the message thread, and only if the editor and its web view still exist.
    std::function<void()> retryOnline = [] {};
    // Opens an address that passed the https check in the system's default browser.
    std::function<void(const juce::String&)> openInBrowser = [](const juce::String& address)
    { openInSystemBrowser(address); };
};

// One function that pages call by name through KeyvaneHost.
struct NamedNativeFunction
{
    juce::Identifier name;
    juce::WebBrowserComponent::NativeFunction body;
};

// The fifteen native functions, in the order the editor registers them: kvSelectTone,
// kvRememberTone, kvMidiOutputs, kvSetDirectOutput, kvSetEcho, kvSendMidi, kvPlayGroove,
// kvStopGroove, kvSaveState, kvLoadState, kvInfo, kvOpenExternal, kvRetryOnline, kvSetClock,
// kvSetDirectLatency.
//
// Pages are outside code: any arguments of any type may arrive. Every function accepts them,
// ignores what it cannot use, and calls its completion exactly once before it returns.
// All of them run on the message thread; the processor must outlive them.
std::vector<NamedNativeFunction> makeNativeFunctions(KeyvaneProcessor& processor,
                                                     NativeFunctionContext context);

// The plug-in format the processor runs in, as pages see it: "Standalone", "VST3", "LV2", ...
juce::String formatName(juce::AudioProcessor::WrapperType type);
