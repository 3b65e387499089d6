#include "PluginEditor.h"

#include "BinaryData.h"
#include "EditorSize.h"
#include "NativeFunctions.h"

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

KeyvaneEditor::Browser::Browser(const Options& options)
    : WebBrowserComponent(options), policy(NavigationPolicy::forProduct(startUrl, getResourceProviderRoot()))
{
}

bool KeyvaneEditor::Browser::pageAboutToLoad(const juce::String& newURL)
{
    const auto decision = policy.decide(newURL);
    if (decision == Navigation::refuseAndOpenInBrowser)
        openInSystemBrowser(newURL);
    return decision == Navigation::load;
}

void KeyvaneEditor::Browser::newWindowAttemptingToLoad(const juce::String& newURL)
{
    if (NavigationPolicy::opensNewWindowInBrowser(newURL))
        openInSystemBrowser(newURL);
}

bool KeyvaneEditor::Browser::pageLoadHadNetworkError(const juce::String&)
{
    if (offline.pageFailedToLoad())
        goToURL(getResourceProviderRoot() + "offline");
    return false;
}

void KeyvaneEditor::Browser::retryOnline()
{
    offline.retrying();
    goToURL(startUrl);
}

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner) : KeyvaneEditor(owner, UpdateCheck::Settings::forProduct()) {}

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner, UpdateCheck::Settings settings)
    : AudioProcessorEditor(owner), keyvane(owner), updateSettings(std::move(settings))
{
    // Read before anything resizes the editor: resized() overwrites the remembered size.
    const int rememberedWidth = keyvane.editorWidth.load();
    const int rememberedHeight = keyvane.editorHeight.load();

    // Without a display (the LV2 build's manifest step constructs the editor) there is no web
    // view: starting one there would fail.
    const auto* display = primaryDisplay();
    if (display != nullptr)
    {
        browser = std::make_unique<Browser>(webViewOptions());
        addAndMakeVisible(*browser);
        browser->goToURL(startUrl);
    }

    setResizable(true, true);
    setResizeLimits(EditorSize::minWidth, EditorSize::minHeight, EditorSize::maxWidth, EditorSize::maxHeight);

    std::optional<juce::Rectangle<int>> userArea;
    if (display != nullptr)
        userArea = display->userArea;
    const auto size =
        EditorSize::choose(rememberedWidth, rememberedHeight, windowSizeFile().loadFileAsString(), userArea);
    setSize(size.width, size.height);

    startTimer(timerPeriodMs);
    // The job serves the web view (its offline copies and the update banner). Without one
    // there is nothing to serve, and a host that only measures the editor (the LV2 manifest
    // step) unloads the plug-in at once, which a running job thread would not survive.
    if (browser != nullptr)
        startBackgroundJobs();
}

KeyvaneEditor::~KeyvaneEditor()
{
    alive->store(false);
    stopTimer();
    windowSizeFile().replaceWithText(EditorSize::toFileText(getWidth(), getHeight()));
}

juce::WebBrowserComponent::Options KeyvaneEditor::webViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    NativeFunctionContext context;
    context.updateRecord = [this] { return updateRecord; };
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
    for (const auto& name : pageCalls->names())
        options = options.withInitialisationData("__juce__functions", name);
    return options;
}

void KeyvaneEditor::startBackgroundJobs()
{
    // The job refreshes the offline copies and fetches the version record on its own thread; it
    // shares `alive` and delivers a newer version's record here, on the message thread, only
    // while this editor still exists.
    UpdateCheck::start(updateSettings, alive, juce::Component::SafePointer<juce::Component>(this),
                       [this](const juce::var& record)
                       {
                           updateRecord = record;
                           if (browser != nullptr)
                               browser->emitEventIfBrowserIsVisible("kvUpdate", record);
                       });
}

juce::File KeyvaneEditor::dataDir()
{
    const auto dir =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Keyvane");
    dir.createDirectory();
    return dir;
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
        browser->setBounds(0, 0, getWidth(), getHeight());
    keyvane.editorWidth = getWidth();
    keyvane.editorHeight = getHeight();
}

void KeyvaneEditor::timerCallback()
{
    if (browser == nullptr)
        return;
    pump.tick([this](const juce::Identifier& event, const juce::var& payload)
              { browser->emitEventIfBrowserIsVisible(event, payload); });
}
