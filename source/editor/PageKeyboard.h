#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

// Who has the keyboard while the editor is open in a host's window: the page, from the moment
// the user clicks in it, for the keys its fields take; the host, for every other key, so that
// its shortcuts (space for the transport) work over the plug-in window as if it were not there.
// The bridge script decides per key and sends "kvKeyboard" messages: {take: true} when a
// pointer button goes down in the page, and {key, type, shift, ctrl, alt, meta} for a key it
// hands to the host (type "keydown" or "keyup", key a KeyboardEvent key value).
//
// On Linux the page lives in a window of the web view's helper process, embedded in the
// editor's (XEmbed). A window manager moves X's input focus to the host's window on every
// click into it, and JUCE hands the focus on to the embedded window only when its own window
// counts as focused, which under a window manager it often does not: the page then lost the
// keyboard on every other click. Here a click gives the embedded window X's input focus and
// tells it that it is focused, whatever JUCE believes; a key for the host is sent to the
// host's top-level window. Elsewhere both do nothing (and the bridge is told not to hand keys
// on).
//
// The host's own handling of the click comes later and may move the focus within its window
// again (Ardour's LV2 embedding did, a few hundred milliseconds after the click, on a loaded
// machine): for guardMs after a click the focus is looked at every checkEveryMs and taken back
// from the host's window at once, so that keys typed meanwhile reach the page. A focus the user
// gives another window (one outside the host's window) ends the guard.
class PageKeyboard : private juce::Timer
{
public:
    static const juce::Identifier messageEvent; // "kvKeyboard"
    static constexpr int guardMs = 3000;
    static constexpr int checkEveryMs = 20;

    // The keyboard for the web view inside `editor`, which outlives it.
    explicit PageKeyboard(juce::Component& editor);
    ~PageKeyboard() override;

    // Whether keys can be handed to a host from an editor in this wrapper: a plug-in format on
    // Linux.
    static bool canPassKeysToHost(juce::AudioProcessor::WrapperType wrapper) noexcept;

    // X's keysym for a KeyboardEvent key value ("a", " ", "Enter", "F5"), 0 when there is none.
    static std::uint32_t keysymFor(const juce::String& key) noexcept;

    // One message from the page. Message thread.
    void handle(const juce::var& message);

private:
    void timerCallback() override;

    juce::Component& editor;
    unsigned long page = 0, host = 0; // the X windows of the page and the host, while guarded
    juce::uint32 guardEnds = 0;       // juce::Time::getMillisecondCounter() at the guard's end

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PageKeyboard)
};
