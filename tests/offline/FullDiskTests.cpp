// The program's files on a full disk: the update job, the editor's size and the direct port's
// name each keep what they held, and the published offline set stays whole and current.
//
// It runs on a small tmpfs of its own: run by CTest, the test starts itself again as root in a
// private mount namespace (unshare -m) with a 512 KiB tmpfs mounted there, and reports that run.
// Without root or unshare it is skipped.

#include "FakeMidiPorts.h"
#include "LocalSite.h"
#include "common/DataFolder.h"
#include "editor/EditorSize.h"
#include "editor/PluginEditor.h"
#include "offline/OfflineCopies.h"
#include "offline/UpdateCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>

using testing_support::FakeMidiPorts;
using testing_support::LocalSite;

namespace
{
const char* const folderVariable = "KEYVANE_FULL_DISK_FOLDER";
const char* const pagePath = "/studio/plugin/app/";
const char* const scriptPaths[] = {"/studio/kv-theme.js", "/studio/kv-menu-tiles.js",
                                   "/studio/kv-menu-icons.js", "/studio/plugin/connect.js"};

std::string page(char fill, size_t length)
{
    return "<html><body>" + std::string(length, fill) + "</body></html>";
}

void serveSet(LocalSite& site, char fill, size_t pageBytes, size_t scriptBytes)
{
    site.serve(pagePath, {page(fill, pageBytes), 200, "text/html"});
    for (const auto* path : scriptPaths)
        site.serve(path, {std::string(scriptBytes, fill), 200, "text/javascript"});
}

// The pointer's text, and every file of the current set with its size and a digest of its bytes.
std::map<std::string, std::string> snapshot(const juce::File& data)
{
    std::map<std::string, std::string> files;
    const auto root = data.getChildFile(OfflineCopies::folderName);
    files["current"] = root.getChildFile(OfflineCopies::pointerName).loadFileAsString().toStdString();
    for (const auto& entry : juce::RangedDirectoryIterator(OfflineCopies::currentFolder(data), false))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData(bytes);
        files[entry.getFile().getFileName().toStdString()] =
            std::to_string(bytes.getSize()) + " bytes, digest " +
            std::to_string(std::hash<std::string>{}(bytes.toString().toStdString()));
    }
    return files;
}

std::string digestOf(const std::string& text)
{
    return std::to_string(text.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(text));
}

// Fills the disk with one file, then gives back `leaveFree` bytes of it.
class Filler
{
public:
    Filler(const juce::File& folder, off_t leaveFree) : file(folder.getChildFile("filler"))
    {
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'f');
        off_t written = 0;
        for (;;)
        {
            const auto wrote = ::write(fd, block.data(), block.size());
            if (wrote <= 0)
                break;
            written += wrote;
        }
        full = errno == ENOSPC;
        [[maybe_unused]] const int truncated = ::ftruncate(fd, std::max<off_t>(0, written - leaveFree));
        ::close(fd);
    }
    ~Filler() { file.deleteFile(); }

    bool full = false;

private:
    const juce::File file;
};

bool canMountScratchDisks()
{
    return ::geteuid() == 0 && juce::File("/usr/bin/unshare").existsAsFile();
}
} // namespace

TEST(FullDisk, runs_on_a_small_disk_of_its_own)
{
    if (juce::SystemStats::getEnvironmentVariable(folderVariable, {}).isNotEmpty())
        GTEST_SKIP() << "this is the run on the small disk";
    if (!canMountScratchDisks())
        GTEST_SKIP() << "needs root and unshare (CI runs as root) to mount a small tmpfs";

    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const juce::String script =
        "d=$(mktemp -d) && mount -t tmpfs -o size=512k keyvane-full-disk \"$d\" || exit 90\n"
        "KEYVANE_FULL_DISK_FOLDER=\"$d\" \"$0\" --gtest_filter='FullDiskRun.*' 2>&1\n"
        "status=$?; umount \"$d\"; rmdir \"$d\"; exit $status";
    juce::ChildProcess run;
    ASSERT_TRUE(run.start(
        juce::StringArray{"unshare", "--mount", "--propagation", "private", "sh", "-c", script, self}));
    const auto output = run.readAllProcessOutput();
    run.waitForProcessToFinish(120000);
    if (run.getExitCode() == 90 || output.startsWith("unshare: "))
        GTEST_SKIP() << "this machine does not let root mount a private tmpfs: " << output;
    std::cout << output << std::flush;
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests.")) << "the run on the small disk did not pass";
    EXPECT_EQ(run.getExitCode(), 0u);
}

// The cases of the run on the small disk, registered only there (below).
class FullDiskRun : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.isListening());
        useDataDirForTests(data);
    }
    void TearDown() override { data.deleteRecursively(); }

    UpdateCheck::Settings settings() const { return {site.origin(), data, "0.3.9"}; }

    const juce::File disk{juce::SystemStats::getEnvironmentVariable(folderVariable, {})};
    const juce::File data = disk.getFullPathName().isEmpty() ? juce::File() : disk.getChildFile("Keyvane");
    LocalSite site;
};

class UpdateJobOnAFullDisk final : public FullDiskRun
{
public:
    void TestBody() override;
};

class WindowSizeOnAFullDisk final : public FullDiskRun
{
public:
    void TestBody() override;
};

class DirectPortNameOnAFullDisk final : public FullDiskRun
{
public:
    void TestBody() override;
};

void UpdateJobOnAFullDisk::TestBody()
{
    serveSet(site, 'o', 6000, 3000);
    ASSERT_TRUE(UpdateCheck::refreshOfflineCopies(settings()));
    const auto before = snapshot(data);
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(before.at("offline.html"), digestOf(page('o', 6000)));

    // New content on the site, and the disk full, or with room for only part of the new set (so
    // that the job fails at its mark, its page, one of its scripts or its pointer).
    serveSet(site, 'n', 40000, 20000);
    for (const off_t free : {0, 4096, 16384, 49152, 73728, 98304})
    {
        SCOPED_TRACE("bytes left free: " + std::to_string(free));
        const Filler filler(disk, free);
        ASSERT_TRUE(filler.full);

        EXPECT_FALSE(UpdateCheck::refreshOfflineCopies(settings()));
        EXPECT_EQ(snapshot(data), before) << "the published set changed";
        const auto root = data.getChildFile(OfflineCopies::folderName);
        EXPECT_EQ(root.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2)
            << "the failed job left something behind beside the set and its pointer";
    }

    // With room again, the next job publishes the new set.
    ASSERT_TRUE(UpdateCheck::refreshOfflineCopies(settings()));
    EXPECT_EQ(snapshot(data).at("offline.html"), digestOf(page('n', 40000)));
}

void WindowSizeOnAFullDisk::TestBody()
{
    const auto sizeFile = KeyvaneEditor::windowSizeFile();
    ASSERT_TRUE(EditorSize::writeFile(sizeFile, 1100, 760));

    {
        const Filler filler(disk, 0);
        ASSERT_TRUE(filler.full);
        KeyvaneProcessor processor;
        {
            KeyvaneEditor editor(processor, settings(), false);
            editor.setSize(900, 700);
        } // closing it writes its size
        EXPECT_EQ(sizeFile.loadFileAsString(), "1100 760");
        EXPECT_FALSE(EditorSize::writeFile(sizeFile, 900, 700));
        EXPECT_EQ(sizeFile.loadFileAsString(), "1100 760");

        // What the framework's own writer does here, for the record (not asserted).
        const auto copy = disk.getChildFile("framework-copy.txt");
        const bool reported = copy.replaceWithText("900 700");
        std::cout << "figure: juce::File::replaceWithText on the full disk reported "
                  << (reported ? "success" : "failure") << " and left " << copy.getSize() << " bytes\n";
    }
}

void DirectPortNameOnAFullDisk::TestBody()
{
    const auto file = DirectOutput::directFileIn(data);
    {
        KeyvaneProcessor processor(
            std::make_unique<FakeMidiPorts>(std::vector<juce::String>{"CASIO USB-MIDI", "Yamaha Piano"}),
            data);
        ASSERT_TRUE(static_cast<bool>(processor.setDirectOutput("CASIO USB-MIDI")["ok"]));
        ASSERT_EQ(file.loadFileAsString(), "CASIO USB-MIDI");

        const Filler filler(disk, 0);
        ASSERT_TRUE(filler.full);
        EXPECT_TRUE(static_cast<bool>(processor.setDirectOutput("Yamaha Piano")["ok"]))
            << "the port changed; only its remembering failed";
        EXPECT_EQ(processor.getDirectName(), "Yamaha Piano");
        EXPECT_EQ(file.loadFileAsString(), "CASIO USB-MIDI");
        // Turning it off writes an empty file, which needs no room on the disk.
        EXPECT_TRUE(static_cast<bool>(processor.setDirectOutput("")["ok"]));
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_EQ(file.getSize(), 0);
    }
}

const bool registeredOnTheSmallDisk = []
{
    if (juce::SystemStats::getEnvironmentVariable(folderVariable, {}).isEmpty())
        return false;
    testing::RegisterTest("FullDiskRun", "the_update_job_keeps_the_published_set_whole_and_current", nullptr,
                          nullptr, __FILE__, __LINE__,
                          []() -> FullDiskRun* { return new UpdateJobOnAFullDisk; });
    testing::RegisterTest("FullDiskRun", "the_window_size_keeps_its_old_contents", nullptr, nullptr, __FILE__,
                          __LINE__, []() -> FullDiskRun* { return new WindowSizeOnAFullDisk; });
    testing::RegisterTest("FullDiskRun", "the_direct_port_name_keeps_its_old_contents", nullptr, nullptr,
                          __FILE__, __LINE__, []() -> FullDiskRun* { return new DirectPortNameOnAFullDisk; });
    return true;
}();
