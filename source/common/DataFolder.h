#pragma once

#include <juce_core/juce_core.h>

// The folder "Keyvane" in the user's application data, where the program keeps its own small
// files: the chosen direct port, the editor's size, the offline copies of the site and the web
// view's data. Created when missing; a folder that cannot be created shows up later as a
// failed write, which every writer ignores. Any thread.
juce::File dataDir();

// Tests: makes dataDir() answer `folder` instead (a folder of their own, so that they never
// read or write the user's files; on macOS the user's folder does not follow HOME). An empty
// juce::File goes back to the user's folder. Set it before the code under test runs.
void useDataDirForTests(const juce::File& folder);
