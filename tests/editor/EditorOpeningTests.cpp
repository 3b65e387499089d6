// How an editor opens: at which size for a project saved before any editor was opened, and what
// it needs of the system to show its pages.

#include "ProcessorHarness.h"
#include "editor/PluginEditor.h"
#include "web/WebViewLibraries.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testing_support;

namespace
{
constexpr const char* defaultBlock = R"({"tone": null, "ui": "", "w": 0, "h": 0, "v": 2})";

// Without a display (no web view) and with a home folder of its own, so the data folder, and the
// size file in it, start empty.
class FreshHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        const char* previous = std::getenv("HOME");
        savedHome = previous != nullptr ? previous : "";
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setenv("HOME", savedHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("keyvane-editor-opening-" + juce::Uuid().toString());
    juce::String savedHome;
};
} // namespace

TEST_F(FreshHome, a_project_saved_before_any_editor_opened_opens_at_the_chosen_size)
{
    // What a host saved from an instance whose editor was never opened, restored as the host
    // opens the project again: the block says no size is known.
    KeyvaneProcessor processor;
    restore(processor, defaultBlock);
    EXPECT_EQ(savedBytes(processor), defaultBlock) << "the host reads back what it stored, byte for byte";
    {
        KeyvaneEditor editor(processor);
        EXPECT_EQ(editor.getWidth(), 537)
            << "no size file, no display: the display default, not the smallest";
        EXPECT_EQ(editor.getHeight(), 980);
        editor.setSize(820, 640);
    }

    // The next project of this kind opens at the size the last editor closed at.
    KeyvaneProcessor next;
    restore(next, defaultBlock);
    KeyvaneEditor editor(next);
    EXPECT_EQ(editor.getWidth(), 820);
    EXPECT_EQ(editor.getHeight(), 640);
}

TEST_F(FreshHome, a_project_with_a_size_opens_at_it)
{
    KeyvaneProcessor processor;
    restore(processor, R"({"tone": null, "ui": "", "w": 1000, "h": 700, "v": 2})");
    KeyvaneEditor editor(processor);
    EXPECT_EQ(editor.getWidth(), 1000);
    EXPECT_EQ(editor.getHeight(), 700);
}

TEST(WebViewLibraries, are_found_by_the_names_their_runtime_packages_install)
{
#if JUCE_LINUX
    // This machine has WebKitGTK 4.1 (the build needs it); its runtime names must be found.
    juce::StringArray missing;
    for (const auto& library : WebViewLibraries::findMissing())
        missing.add(library.name);
    EXPECT_TRUE(missing.isEmpty()) << "missing: " << missing.joinIntoString(", ");
#else
    EXPECT_TRUE(WebViewLibraries::findMissing().empty()) << "the system's own web view is never missing";
#endif
}

TEST(WebViewLibraries, the_message_names_what_is_missing_and_how_to_install_it)
{
    const auto message = WebViewLibraries::describe(
        {{"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"}, {"libsoup-3.0.so.0", "libsoup-3.0-0"}});
    EXPECT_TRUE(message.startsWith("Keyvane cannot show its pages"));
    EXPECT_TRUE(message.contains("Missing: libwebkit2gtk-4.1.so.0, libsoup-3.0.so.0")) << message;
    EXPECT_TRUE(message.contains("sudo apt install libwebkit2gtk-4.1-0 libsoup-3.0-0")) << message;
}
