#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "common/DataFolder.h"
#include "common/EditorLimits.h"
#include "editor/EditorSize.h"
#include "editor/PageKeyboard.h"
#include "offline/OfflineResources.h"
#include "web/NativeFunctions.h"
#include "web/WebViewLibraries.h"

#include <cstdlib>

juce::String chooseStartUrl(const char* environmentValue)
{
    if (environmentValue != nullptr)
        return juce::String::fromUTF8(environmentValue);
    return juce::String(KEYVANE_SITE_ORIGIN) +
           "/studio/plugin/app/?host=plugin&v=" + JucePlugin_VersionString;
}

const juce::String startUrl = chooseStartUrl(std::getenv("KEYVANE_URL"));

namespace
{
const juce::Colour background{0xfff3ead7};

juce::String bridgeScript()
{
    return juce::String::fromUTF8(BinaryData::bridge_js, BinaryData::bridge_jsSize);
}

const juce::Displays::Display* primaryDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}
} // namespace

// WebKitGTK puts its own error page over a failed load whatever pageLoadHadNetworkError answers.
#if JUCE_LINUX || JUCE_BSD
constexpr bool webViewShowsItsOwnErrorPages = true;
#else
constexpr bool webViewShowsItsOwnErrorPages = false;
#endif

KeyvaneEditor::Browser::Browser(const Options& options)
    : WebBrowserComponent(options), policy(NavigationPolicy::forProduct(startUrl, getResourceProviderRoot())),
      offline(getResourceProviderRoot(), webViewShowsItsOwnErrorPages)
{
}

bool KeyvaneEditor::Browser::pageAboutToLoad(const juce::String& newURL)
{
    const auto decision = policy.decide(newURL);
    if (decision == Navigation::refuseAndOpenInBrowser)
        openInSystemBrowser(newURL);
    offline.navigationDecided(newURL, decision == Navigation::load);
    return decision == Navigation::load;
}

void KeyvaneEditor::Browser::newWindowAttemptingToLoad(const juce::String& newURL)
{
    if (NavigationPolicy::opensNewWindowInBrowser(newURL))
        openInSystemBrowser(newURL);
}

bool KeyvaneEditor::Browser::pageLoadHadNetworkError(const juce::String& errorInfo)
{
    if (offline.pageFailedToLoad(errorInfo, juce::Time::getMillisecondCounterHiRes()))
        goToURL(getResourceProviderRoot() + "offline");
    return false;
}

void KeyvaneEditor::Browser::pageFinishedLoading(const juce::String& url)
{
    if (offline.pageFinishedLoading(url) && onPageLoaded)
        onPageLoaded();
}

void KeyvaneEditor::Browser::retryOnline()
{
    offline.retrying();
    goToURL(startUrl);
}

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner)
    : KeyvaneEditor(owner, UpdateCheck::Settings::forProduct())
{
}

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner, UpdateCheck::Settings settings, bool withWebView)
    : AudioProcessorEditor(owner), keyvane(owner), updateSettings(std::move(settings))
{
    // Read before anything resizes the editor: resized() overwrites the remembered size.
    const int rememberedWidth = keyvane.getEditorWidth();
    const int rememberedHeight = keyvane.getEditorHeight();

    // Without a display (the LV2 build's manifest step constructs the editor) there is no web
    // view: starting one there would fail.
    const auto* display = primaryDisplay();
    const auto missingLibraries = display != nullptr && withWebView
                                      ? WebViewLibraries::findMissing()
                                      : std::vector<WebViewLibraries::Missing>();
    if (!missingLibraries.empty())
        showWebViewUnavailable(WebViewLibraries::describe(missingLibraries));
    else if (display != nullptr && withWebView)
    {
        browser = std::make_unique<Browser>(webViewOptions());
        // Each page hears the transport and the known update once it has loaded and can listen.
        browser->onPageLoaded = [this] { pump.pageLoaded(); };
        addAndMakeVisible(*browser);
        browser->goToURL(startUrl);
    }

    setResizable(true, true);
    constexpr auto limits = editorLimits::window;
    setResizeLimits(limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);

    std::optional<juce::Rectangle<int>> userArea;
    if (display != nullptr)
        userArea = display->userArea;
    const auto size =
        EditorSize::choose(rememberedWidth, rememberedHeight, windowSizeFile().loadFileAsString(), userArea);
    setSize(size.width, size.height);
    if (keyvane.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        windowLimits = std::make_unique<WindowLimits>(*this);
        windowFocus = std::make_unique<WindowFocus>(*this,
                                                    [this]
                                                    {
                                                        auto* take = new juce::DynamicObject();
                                                        take->setProperty("take", true);
                                                        keyboard.handle(juce::var(take));
                                                    });
    }

    // The update job starts with the first tick in a window (timerCallback).
    startTimer(timerPeriodMs);
}

KeyvaneEditor::~KeyvaneEditor()
{
    alive->store(false);
    stopTimer();
    if (browser != nullptr)
        browser->onPageLoaded = nullptr; // the pump goes before the web view
    EditorSize::writeFile(windowSizeFile(), getWidth(), getHeight());
}

juce::WebBrowserComponent::Options KeyvaneEditor::webViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    NativeFunctionContext context;
    context.updateRecord = [this] { return pump.knownUpdate(); };
    context.retryOnline = [editor = juce::Component::SafePointer<KeyvaneEditor>(this)]
    {
        juce::MessageManager::callAsync(
            [editor]
            {
                if (editor != nullptr && editor->browser != nullptr)
                    editor->browser->retryOnline();
            });
    };

    auto options = Options{}
                       .withBackend(Options::Backend::webview2)
                       .withWinWebView2Options(Options::WinWebView2{}
                                                   .withUserDataFolder(dataDir().getChildFile("WebView2"))
                                                   .withStatusBarDisabled())
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withUserScript(bridgeScript())
                       .withInitialisationData("keyvaneVersion", JucePlugin_VersionString)
                       .withInitialisationData("hostName", juce::PluginHostType().getHostDescription())
                       .withResourceProvider(OfflineResources::forProduct(dataDir()));

    // The page's calls go through our own dispatcher, which checks each call before a function
    // runs, rather than through the framework's, which does not (see PageCalls).
    pageCalls = std::make_unique<PageCalls>(makeNativeFunctions(keyvane, std::move(context)),
                                            [this](const juce::Identifier& event, const juce::var& payload)
                                            {
                                                if (browser != nullptr)
                                                    browser->emitEventIfBrowserIsVisible(event, payload);
                                            });
    options =
        options.withEventListener(PageCalls::invokeEvent, [calls = pageCalls.get()](const juce::var& message)
                                  { calls->handleInvoke(message); });
    // The keyboard between the page and the host (see PageKeyboard).
    options = options.withInitialisationData("hostKeys", PageKeyboard::canPassKeysToHost(keyvane.wrapperType))
                  .withEventListener(PageKeyboard::messageEvent,
                                     [this](const juce::var& message) { keyboard.handle(message); });
    for (const auto& name : pageCalls->names())
        options = options.withInitialisationData("__juce__functions", name);
    return options;
}

void KeyvaneEditor::showWebViewUnavailable(const juce::String& message)
{
    unavailable = std::make_unique<juce::Label>("web view unavailable", message);
    unavailable->setJustificationType(juce::Justification::centred);
    unavailable->setColour(juce::Label::textColourId, juce::Colour(0xff3a2f22));
    unavailable->setFont(juce::FontOptions(16.0f));
    unavailable->setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(*unavailable);
}

void KeyvaneEditor::startBackgroundJobs()
{
    // The job refreshes the offline copies and fetches the version record on its own thread; it
    // shares `alive` and delivers a newer version's record here, on the message thread, only
    // while this editor still exists. The pump sends it to the page and to every page after.
    // The processor owns the job's thread: closing the editor never waits for the network, and
    // the processor cancels and waits for the job before the plug-in goes.
    keyvane.backgroundJobs().start(
        UpdateCheck::makeJob(updateSettings, alive, juce::Component::SafePointer<juce::Component>(this),
                             [this](const juce::var& record) { pump.announceUpdate(record); }));
}

juce::File KeyvaneEditor::windowSizeFile()
{
    return dataDir().getChildFile("window-size.txt");
}

void KeyvaneEditor::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void KeyvaneEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds(getLocalBounds());
    if (unavailable != nullptr)
        unavailable->setBounds(getLocalBounds().reduced(24));
    keyvane.setEditorSize(getWidth(), getHeight());
}

void KeyvaneEditor::timerCallback()
{
    if (browser == nullptr)
        return;
    // The job serves the web view (its offline copies and the update banner), so an editor
    // without one starts none. It starts once the editor is in a window: a host may make an
    // editor only to learn whether there is one (JUCE's VST3 host does, in hasEditor()) and
    // delete it at once, which must not cost the site a second job.
    if (!jobStarted && getPeer() != nullptr)
    {
        jobStarted = true;
        startBackgroundJobs();
    }
    // A tick's events go to the page as one script: each evaluation is a round trip through the
    // web view's helper process and the page, so one per event made a burst of notes cost many.
    juce::String script;
    pump.tick([&script](const juce::Identifier& event, const juce::var& payload)
              { script << EventPump::emitScript(event, payload); });
    if (script.isNotEmpty() && browser->isVisible())
        browser->evaluateJavascript(script);
}

//==============================================================================
// The processor's editor is made here, so that the engine never includes the editor.
juce::AudioProcessorEditor* KeyvaneProcessor::createEditor()
{
    return new KeyvaneEditor(*this);
}
