/*
 * Writes texts with writeWholeFile into a scratch folder and compares the bytes on disk, then
 * counts the folder's children to catch leftovers. A second test makes the write impossible in two
 * ways and checks that nothing changed.
 */
#include "ScratchFolder.h"
#include "common/WholeFile.h"

#include <gtest/gtest.h>

using testing_support::ScratchFolder;

namespace
{
std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes.toString().toStdString();
}
} // namespace

TEST(WholeFile, replaces_the_file_with_exactly_the_text_and_leaves_nothing_else)
{
    const ScratchFolder scratch;
    const auto target = scratch.file("size.txt");
    struct Case
    {
        const char* what;
        juce::String text;
        const char* lineEnds;
        std::string expected;
    };
    // The cases share one target and run in order, so each after the first replaces an existing
    // file, and the last must shrink it to nothing. With "\r\n" given, a lone line feed gains a
    // carriage return, while an existing CR LF is not doubled.
    const Case cases[] = {
        {"a new file", "1100 760", nullptr, "1100 760"},
        {"over the old one", "900 700", nullptr, "900 700"},
        {"UTF-8, no byte-order mark", juce::String::fromUTF8("caf\xc3\xa9"), nullptr, "caf\xc3\xa9"},
        {"line ends kept", "a\nb\r\nc", nullptr, "a\nb\r\nc"},
        {"line feeds as CR LF", "a\nb\r\nc\n", "\r\n", "a\r\nb\r\nc\r\n"},
        {"empty", "", nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeWholeFile(target, c.text, c.lineEnds));
        EXPECT_EQ(bytesOf(target), c.expected);
        EXPECT_EQ(scratch.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
            << "no temporary file is left beside it";
    }
}

TEST(WholeFile, a_write_that_cannot_happen_reports_failure_and_changes_nothing)
{
    const ScratchFolder scratch;
    const auto folderInItsPlace = scratch.file("taken");
    ASSERT_TRUE(folderInItsPlace.createDirectory());
    ASSERT_TRUE(folderInItsPlace.getChildFile("inside.txt").replaceWithText("kept"));

    EXPECT_FALSE(writeWholeFile(scratch.file("no-such-folder").getChildFile("size.txt"), "1100 760"));
    EXPECT_FALSE(writeWholeFile(folderInItsPlace, "1100 760"));
    EXPECT_EQ(folderInItsPlace.getChildFile("inside.txt").loadFileAsString(), "kept");
    // The one child is the folder "taken" itself; the count does not descend to inside.txt.
    EXPECT_EQ(scratch.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file is left behind";
}
