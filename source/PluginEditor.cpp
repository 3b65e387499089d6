#include "PluginEditor.h"

KeyvaneEditor::KeyvaneEditor(KeyvaneProcessor& owner) : AudioProcessorEditor(owner), keyvane(owner)
{
    setResizable(true, true);
    setResizeLimits(360, 420, 3000, 2000);
    setSize(500, 700);
}

KeyvaneEditor::~KeyvaneEditor() = default;

void KeyvaneEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff0f1115));
}

void KeyvaneEditor::resized()
{
    keyvane.editorWidth = getWidth();
    keyvane.editorHeight = getHeight();
}
