// The anchor for the editor's figures: the least a web-UI MIDI plug-in built with the same
// framework carries. Its processor silences the audio and passes MIDI through; its editor
// holds only a framework web view (native integration on, as any web-UI plug-in needs it)
// showing the page named by KEYVANE_URL, the same page the Keyvane editor shows in the same run.
// Built as a VST3 for the editor cost benchmark only; never installed.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

namespace
{
juce::String pageUrl()
{
    const char* value = std::getenv("KEYVANE_URL");
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String("about:blank");
}

class BareEditor final : public juce::AudioProcessorEditor
{
public:
    explicit BareEditor(juce::AudioProcessor& owner) : AudioProcessorEditor(owner)
    {
        addAndMakeVisible(browser);
        browser.goToURL(pageUrl());
        setSize(480, 900); // the Keyvane editor's first size on the benchmark's 1600x1000 display
    }

    void resized() override { browser.setBounds(getLocalBounds()); }

private:
    juce::WebBrowserComponent browser{juce::WebBrowserComponent::Options{}.withNativeIntegrationEnabled()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BareEditor)
};

class BareProcessor final : public juce::AudioProcessor
{
public:
    BareProcessor()
        : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        const juce::ScopedNoDenormals noDenormals;
        audio.clear();
    }
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new BareEditor(*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BareProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BareProcessor();
}
