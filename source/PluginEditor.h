#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

// The plug-in's window. Its whole surface will be the product's web application.
class KeyvaneEditor : public juce::AudioProcessorEditor
{
public:
    explicit KeyvaneEditor(KeyvaneProcessor& owner);
    ~KeyvaneEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    KeyvaneProcessor& keyvane;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KeyvaneEditor)
};
