#include "web/ExternalOpener.h"

#include <gtest/gtest.h>

#include <thread>

#if JUCE_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

TEST(RateLimiter, grants_at_most_so_many_in_any_window)
{
    RateLimiter limiter(3, 1000.0);
    const std::vector<std::pair<double, bool>> steps = {
        {0.0, true},    {0.0, true},     {10.0, true},   {20.0, false},   {999.0, false}, {1000.0, true},
        {1000.0, true}, {1005.0, false}, {1010.0, true}, {1500.0, false}, {5000.0, true},
    };
    for (const auto& [at, granted] : steps)
    {
        SCOPED_TRACE(at);
        EXPECT_EQ(limiter.tryAcquire(at), granted);
    }
}

TEST(ExternalOpener, a_page_in_a_loop_opens_three_addresses_a_second)
{
    double now = 0.0;
    juce::StringArray launched;
    ExternalOpener opener(
        [&launched](const juce::String& address)
        {
            launched.add(address);
            return true;
        },
        [&now] { return now; });

    int opened = 0;
    for (int i = 0; i < 20; ++i)
        opened += opener.open("https://keyvane.example/" + juce::String(i)) ? 1 : 0;
    EXPECT_EQ(opened, ExternalOpener::launchesPerSecond);
    EXPECT_EQ(launched.joinIntoString(" "),
              "https://keyvane.example/0 https://keyvane.example/1 https://keyvane.example/2");

    now = 999.0;
    EXPECT_FALSE(opener.open("https://keyvane.example/late"));
    now = 1000.0;
    EXPECT_TRUE(opener.open("https://keyvane.example/next-second"));
}

// On macOS and Windows the address goes to the system through juce::URL: it must arrive as the
// page gave it, not decoded and encoded again.
TEST(ExternalOpener, the_system_handler_gets_the_address_exactly_as_given)
{
    const char* const addresses[] = {
        "https://keyvane.example/studio/#/grooves/12",
        "https://keyvane.example/search?flag",
        "https://keyvane.example/search?q=a%20b&x=1/2#top",
        "https://keyvane.example/p?a=%2F&b=caf%C3%A9",
        "https://keyvane.example/p?redirect=https://other.example/x?y=1",
        "mailto:help@keyvane.example?subject=Hello%20there",
        "http://127.0.0.1:8123/page.html#a/b?c",
    };
    for (const auto* address : addresses)
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(urlAsGiven(address).toString(true), juce::String(address));
    }
    // What juce::URL(address) alone would have handed over (the fault this avoids).
    EXPECT_NE(juce::URL("https://keyvane.example/studio/#/grooves/12").toString(true),
              "https://keyvane.example/studio/#/grooves/12");
}

#if JUCE_LINUX
namespace
{
// This process's children that have ended and not been waited for (state Z in /proc).
int zombieChildren()
{
    int zombies = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf(")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens(afterName, " ", "");
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == static_cast<int>(getpid()))
            ++zombies;
    }
    return zombies;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; !condition(); waited += 20)
    {
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
} // namespace

// The opener is a small spawned process (not a fork of the host) that is waited for when it
// ends: many openings leave no zombie behind.
TEST(ExternalOpener, twenty_openings_leave_no_zombie_process)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 20; ++i)
        ASSERT_GT(spawnReapedChild("true", "https://keyvane.example/$(touch /tmp/keyvane-pwned)"), 0);
    const auto spawnMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_TRUE(waitUntil([] { return childrenAwaitingReaping() == 0; }, 5000))
        << childrenAwaitingReaping() << " children not reaped";
    EXPECT_EQ(zombieChildren(), 0);
    EXPECT_FALSE(juce::File("/tmp/keyvane-pwned").exists()) << "the address ran as a command";
    std::cout << "figure: 20 openers started in " << juce::String(spawnMs, 1) << " ms, " << zombieChildren()
              << " zombies afterwards" << std::endl;
}

TEST(ExternalOpener, a_program_that_cannot_start_reports_failure_and_leaves_nothing)
{
    EXPECT_EQ(spawnReapedChild("keyvane-no-such-program", "https://keyvane.example/"), -1);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(ExternalOpener, the_child_gets_the_address_as_one_argument_and_none_of_the_host_descriptors)
{
    const auto folder = juce::File::createTempFile("keyvane-opener");
    ASSERT_TRUE(folder.createDirectory());
    const auto script = folder.getChildFile("opener.sh");
    const auto report = folder.getChildFile("report.txt");
    // Writes its argument count, its first argument and what its descriptors above 2 are.
    ASSERT_TRUE(script.replaceWithText("#!/bin/sh\n"
                                       "out=\"" +
                                           report.getFullPathName() +
                                           "\"\n"
                                           "{ printf '%s\\n' \"$#\" \"$1\"\n"
                                           "  for f in /proc/$$/fd/*; do [ \"${f##*/}\" -gt 2 ] && readlink "
                                           "\"$f\"; done; } > \"$out.part\"\n"
                                           "mv \"$out.part\" \"$out\"\n",
                                       false, false, "\n"));
    ASSERT_TRUE(script.setExecutePermission(true));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0); // descriptors of the host, not marked close-on-exec

    const auto address =
        juce::String::fromUTF8("https://keyvane.example/a b?q='x\";$(id)`id` Gr\xc3\xbc\xc3\x9f"
                               "e");
    ASSERT_GT(spawnReapedChild(script.getFullPathName().toRawUTF8(), address), 0);
    EXPECT_TRUE(waitUntil([&report] { return report.existsAsFile(); }, 5000));

    auto lines = juce::StringArray::fromLines(report.loadFileAsString().trim());
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], address);
    lines.removeRange(0, 2);
    struct stat pipeStatus
    {
    };
    ASSERT_EQ(fstat(pipeEnds[0], &pipeStatus), 0);
    const auto hostPipe = "pipe:[" + juce::String(static_cast<juce::int64>(pipeStatus.st_ino)) + "]";
    EXPECT_FALSE(lines.contains(hostPipe))
        << "the child holds the host's pipe: " << lines.joinIntoString(" ");

    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_TRUE(waitUntil([] { return childrenAwaitingReaping() == 0; }, 5000));
    folder.deleteRecursively();
}
#endif
