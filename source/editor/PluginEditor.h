#pragma once

#include "editor/PageKeyboard.h"
#include "editor/WindowFocus.h"
#include "editor/WindowLimits.h"
#include "engine/PluginProcessor.h"
#include "offline/UpdateCheck.h"
#include "web/EventPump.h"
#include "web/Navigation.h"
#include "web/OfflineSwitch.h"
#include "web/PageCalls.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <functional>
#include <memory>

// The first page the editor shows: the product site's plug-in application, told that it runs
// in the plug-in and in which version, or the value of the environment variable KEYVANE_URL,
// taken unchanged, when that is set.
extern const juce::String startUrl;
// The start page for a KEYVANE_URL value (nullptr when the variable is not set).
juce::String chooseStartUrl(const char* environmentValue);

// The plug-in's window. Its whole surface is one web view showing the product's web
// application; the pages reach the plug-in through the native functions registered here and
// hear from it through the events of the editor's timer.
class KeyvaneEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int timerPeriodMs = 33;

    // The web view. It shows only the start page's neighbours, the product site and the second
    // site; other web and mail addresses go to the system browser. When a page cannot load it
    // switches once to the offline page (a cached copy of the web application, or the built-in
    // page), from which the user can try again.
    class Browser : public juce::WebBrowserComponent
    {
    public:
        explicit Browser(const Options& options);

        bool pageAboutToLoad(const juce::String& newURL) override;
        void newWindowAttemptingToLoad(const juce::String& newURL) override;
        bool pageLoadHadNetworkError(const juce::String& errorInfo) override;
        void pageFinishedLoading(const juce::String& url) override;

        // Loads the start page again, re-arming the switch to the offline page.
        void retryOnline();
        bool isOfflineShown() const noexcept { return offline.isOfflineShown(); }
        int failedLoads(FailedLoad kind) const noexcept { return offline.failures(kind); }

        // Called on the message thread each time a page has arrived (not for the end of a
        // failed load).
        std::function<void()> onPageLoaded;

    private:
        const NavigationPolicy policy;
        OfflineSwitch offline;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Browser)
    };

    explicit KeyvaneEditor(KeyvaneProcessor& owner);
    // With the update check's site and data folder given (tests point it at a local server).
    // withWebView false makes an editor without a web view, and so without an update job,
    // whether or not there is a display (tests of the editor's own parts).
    KeyvaneEditor(KeyvaneProcessor& owner, UpdateCheck::Settings updateSettings, bool withWebView = true);
    ~KeyvaneEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The file that remembers the editor's size between runs, in the data folder.
    static juce::File windowSizeFile();

    // The web view; null when the editor was created without a display or the web view's
    // libraries are missing.
    Browser* getBrowser() const noexcept { return browser.get(); }

private:
    juce::WebBrowserComponent::Options webViewOptions();
    void startBackgroundJobs();
    // In place of the web view when it cannot start: the message, in the window.
    void showWebViewUnavailable(const juce::String& message);

    KeyvaneProcessor& keyvane;
    std::unique_ptr<PageCalls> pageCalls; // outlives the web view, whose events it serves
    std::unique_ptr<Browser> browser;     // every user tests it for emptiness
    PageKeyboard keyboard{*this};         // destroyed before the web view, whose window it watches
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    EventPump pump{keyvane};
    const UpdateCheck::Settings updateSettings;
    bool jobStarted = false;
    std::unique_ptr<juce::Label> unavailable;   // what is missing, when the web view cannot start
    std::unique_ptr<WindowLimits> windowLimits; // the standalone application's window only
    std::unique_ptr<WindowFocus> windowFocus;   // the standalone application's window only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KeyvaneEditor)
};
