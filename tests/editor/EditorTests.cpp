/*
 * Checks how an editor picks, keeps and stores its size, how it runs without a web view, and which
 * start address and bridge script are built in. An editor takes its size from its processor, else
 * from the size file, else from the display; it passes changes on to the processor and writes the
 * file when it closes. The end of a scope in these tests therefore matters, since it closes the
 * editor and writes the file.
 */
#include "BinaryData.h"
#include "ProcessorHarness.h"
#include "ScratchFolder.h"
#include "common/DataFolder.h"
#include "editor/EditorSize.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <climits>

using namespace testing_support;

namespace
{
const juce::Displays::Display* primaryDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
}

// The size an editor opens at without a remembered size or a size file, on this machine's display
// (537 x 980 without one; the table below has the figures for others).
EditorSize displayDefault()
{
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = primaryDisplay())
        userArea = display->userArea;
    // Two zeros stand for no remembered size and the empty text for no file, which leaves the
    // choice to the display.
    return EditorSize::choose(0, 0, "", userArea);
}

// Gives each test a data folder of its own, so the editor's files start fresh. The editors are
// made without a web view, with or without a display: these tests are about the editor's own
// parts; the real web view is tested end to end under Xvfb.
class EditorFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = dataDir();
        // The old folder must be read before this call, or TearDown would have nothing to put
        // back.
        useDataDirForTests(data);
    }

    void TearDown() override
    {
        useDataDirForTests(previous);
        data.getParentDirectory().deleteRecursively();
    }

    // The data folder is looked up at each call, so call this after SetUp has switched it.
    static UpdateCheck::Settings noSite() { return {"http://127.0.0.1:9", dataDir(), "0.3.9"}; }

    static void writeSizeFile(const juce::String& text)
    {
        // A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_TRUE(KeyvaneEditor::windowSizeFile().replaceWithText(text));
    }

    // The data folder lies inside a unique one, so it can keep the fixed name Keyvane while
    // TearDown deletes the parent with all that the test wrote.
    const juce::File data =
        testing_support::uniqueTemporaryFolder("keyvane-editor-test").getChildFile("Keyvane");
    juce::File previous;
};
} // namespace

TEST(EditorSize, comes_from_the_remembered_size_the_size_file_or_the_display)
{
    using Area = std::optional<juce::Rectangle<int>>;
    const Area fullHd = juce::Rectangle<int>(0, 0, 1920, 1080);
    struct Case
    {
        int rememberedWidth, rememberedHeight;
        const char* file;
        Area display;
        EditorSize expected;
    };
    // A file counts when its trimmed text is two numbers with a single space between them, at
    // least 380 and 420; otherwise the whole file is ignored, so "379 800" does not even keep its
    // 800. There is no upper limit, and a number too large for an int becomes INT_MAX. Without a
    // file, display heights 1080 and 1400 give 100 less, while 600 gives 560 and 4000 gives 2000.
    // A remembered size needs both parts above zero, so 900 x 0 falls through to the file, but 200
    // x 100 is taken although a file could not ask for it.
    const std::vector<Case> cases = {
        {0, 0, "700 800", fullHd, {700, 800}},
        {0, 0, "700 800\n", fullHd, {700, 800}},
        {0, 0, "\t700 800\r\n", fullHd, {700, 800}},
        {0, 0, "700  800", fullHd, {537, 980}},
        {0, 0, "700x800", fullHd, {537, 980}},
        {0, 0, "700 800 900", fullHd, {537, 980}},
        {0, 0, "379 800", fullHd, {537, 980}},
        {0, 0, "700 419", fullHd, {537, 980}},
        {0, 0, "380 420", fullHd, {380, 420}},
        {0, 0, "5000 5000", fullHd, {5000, 5000}},
        {0, 0, "+700 800px", fullHd, {700, 800}},
        {0, 0, "99999999999999 800", fullHd, {INT_MAX, 800}},
        {0, 0, "", fullHd, {537, 980}},
        {0, 0, "", juce::Rectangle<int>(0, 0, 2560, 1400), {680, 1300}},
        {0, 0, "", juce::Rectangle<int>(0, 0, 1280, 600), {480, 560}},
        {0, 0, "", juce::Rectangle<int>(0, 0, 8000, 4000), {680, 2000}},
        {0, 0, "", std::nullopt, {537, 980}},
        {900, 700, "700 800", fullHd, {900, 700}},
        {900, 0, "700 800", fullHd, {700, 800}},
        {200, 100, "", fullHd, {200, 100}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rememberedWidth) + "x" + juce::String(c.rememberedHeight) + " file \"" +
                     c.file + "\"");
        const auto size = EditorSize::choose(c.rememberedWidth, c.rememberedHeight, c.file, c.display);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(StartUrl, is_the_site_application_unless_the_environment_names_another_page)
{
    EXPECT_EQ(chooseStartUrl(nullptr), juce::String(KEYVANE_SITE_ORIGIN) +
                                           "/studio/plugin/app/?host=plugin&v=" + JucePlugin_VersionString);
    EXPECT_EQ(chooseStartUrl("http://127.0.0.1:8123/page.html"), "http://127.0.0.1:8123/page.html");
    // An empty value is not the same as an unset one: it is returned as it is, not replaced by the
    // site.
    EXPECT_EQ(chooseStartUrl(""), "");
    // The two escaped bytes are é in UTF-8, so the value must be decoded as UTF-8 and not byte by
    // byte.
    EXPECT_EQ(chooseStartUrl("http://127.0.0.1/caf\xc3\xa9"),
              juce::String::fromUTF8("http://127.0.0.1/caf\xc3\xa9"));
}

TEST(BridgeScript, is_built_in_with_the_site_origin_written_into_it)
{
    const auto script = juce::String::fromUTF8(BinaryData::bridge_js, BinaryData::bridge_jsSize);
    EXPECT_TRUE(script.contains("const siteOrigin = \"" KEYVANE_SITE_ORIGIN "\";"));
    // A placeholder still present would mean that the build had not filled in the origin.
    EXPECT_FALSE(script.contains("@KEYVANE_SITE_ORIGIN@"));
    EXPECT_TRUE(script.contains("window.KeyvaneHost = host;"));
}

TEST_F(EditorFiles, an_editor_without_a_display_has_no_web_view)
{
    if (primaryDisplay() != nullptr)
        GTEST_SKIP()
            << "there is a display here: the editor's web view is checked under Xvfb by the headless runs";
    // As the LV2 build's manifest step makes it.
    KeyvaneProcessor processor;
    KeyvaneEditor editor(processor);
    EXPECT_EQ(editor.getBrowser(), nullptr);
    EXPECT_TRUE(editor.isTimerRunning());
}

TEST_F(EditorFiles, an_editor_without_a_web_view_still_works)
{
    KeyvaneProcessor processor;
    // The false keeps the web view out even on a machine with a display, so this test need not be
    // skipped there.
    KeyvaneEditor editor(processor, noSite(), false);
    EXPECT_EQ(editor.getBrowser(), nullptr);
    EXPECT_TRUE(editor.isTimerRunning());
    EXPECT_EQ(editor.getTimerInterval(), 33);

    runBlock(processor, {{0, {0x90, 60, 100}}});
    editor.timerCallback();
    // The block's note-on made one report. Had the timer taken it, the count here would be 0.
    EXPECT_EQ(takeAllReports(processor).size(), 1u)
        << "without a web view the timer leaves the reports waiting";
}

TEST_F(EditorFiles, opens_at_the_size_file_or_the_default_and_remembers_its_size)
{
    KeyvaneProcessor processor;
    {
        KeyvaneEditor editor(processor, noSite(), false);
        EXPECT_EQ(editor.getWidth(), displayDefault().width) << "no file: the display's default";
        EXPECT_EQ(editor.getHeight(), displayDefault().height);
    }

    writeSizeFile("700 800\n");
    // The first processor now remembers the size of its closed editor, which would win over the
    // file, so reading the file takes a new processor.
    KeyvaneProcessor fresh;
    KeyvaneEditor editor(fresh, noSite(), false);
    EXPECT_EQ(editor.getWidth(), 700);
    EXPECT_EQ(editor.getHeight(), 800);
    EXPECT_EQ(fresh.getEditorWidth(), 700);
    EXPECT_EQ(fresh.getEditorHeight(), 800);

    editor.setSize(1000, 640);
    EXPECT_EQ(fresh.getEditorWidth(), 1000);
    EXPECT_EQ(fresh.getEditorHeight(), 640);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The minimum equals the smallest size accepted from the file, 380 x 420.
    EXPECT_EQ(constrainer->getMinimumWidth(), 380);
    EXPECT_EQ(constrainer->getMinimumHeight(), 420);
    EXPECT_EQ(constrainer->getMaximumWidth(), 3000);
    EXPECT_EQ(constrainer->getMaximumHeight(), 2000);
    EXPECT_TRUE(editor.isResizable());
}

TEST_F(EditorFiles, a_reopened_editor_takes_the_processor_size_whatever_the_file_says)
{
    writeSizeFile("700 800");
    KeyvaneProcessor processor;
    processor.setEditorSize(900, 700);
    KeyvaneEditor editor(processor, noSite(), false);
    EXPECT_EQ(editor.getWidth(), 900);
    EXPECT_EQ(editor.getHeight(), 700);
}

TEST_F(EditorFiles, closing_the_editor_writes_its_size_to_the_file)
{
    KeyvaneProcessor processor;
    {
        KeyvaneEditor editor(processor, noSite(), false);
        editor.setSize(1100, 760);
    }
    EXPECT_EQ(KeyvaneEditor::windowSizeFile().loadFileAsString(), "1100 760");
    // Four digits, a space and three digits make 8 bytes, so a line end or byte order mark would
    // show up here.
    EXPECT_EQ(KeyvaneEditor::windowSizeFile().getSize(), 8);
    EXPECT_EQ(dataDir().getFileName(), "Keyvane");

    // The next editor of a new processor opens at that size.
    KeyvaneProcessor next;
    KeyvaneEditor editor(next, noSite(), false);
    EXPECT_EQ(editor.getWidth(), 1100);
    EXPECT_EQ(editor.getHeight(), 760);
}

TEST_F(EditorFiles, paints_the_offline_page_colour)
{
    KeyvaneProcessor processor;
    KeyvaneEditor editor(processor, noSite(), false);
    editor.setSize(400, 450);
    // At scale 1.0 image pixels match component coordinates, so both points below lie inside the
    // 400 x 450 editor, one near the corner and one well into the page.
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), 0xfff3ead7u);
    EXPECT_EQ(image.getPixelAt(200, 300).getARGB(), 0xfff3ead7u);
}
