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

// The web view's local resources (the offline page and the cached site scripts) plug in here;
// until then the provider has nothing to give.
std::optional<juce::WebBrowserComponent::Resource> provideResource(const juce::String& path)
{
    juce::ignoreUnused(path);
    return std::nullopt;
}

juce::String bridgeScript()
{
    return juce::String::fromUTF8(BinaryData::bridge_js, BinaryData::bridge_jsSize);
}

const juce::Displays::Display* primaryDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}
} // namespace

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner) : AudioProcessorEditor(owner), keyvane(owner)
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
                if (editor == nullptr || editor->browser == nullptr)
                    return;
                editor->browser->offlineShown = false;
                editor->browser->goToURL(startUrl);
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
                       .withResourceProvider(provideResource);

    for (auto& function : makeNativeFunctions(keyvane, std::move(context)))
        options = options.withNativeFunction(function.name, std::move(function.body));
    return options;
}

void KeyvaneEditor::startBackgroundJobs()
{
    // The update check and the offline refresh start here; they get a copy of `alive` and a
    // SafePointer to the editor, and post their result back to the message thread.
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
