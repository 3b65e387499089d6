// JSON's reader as the program is built with it: nesting bounded within what any thread's stack
// takes, and objects read member by member with the last of a repeated name winning.
#include "common/RecordLimits.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

juce::String text(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

// Arrays and objects in turn, `levels` deep, with a number at the bottom.
std::string nested(int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += i % 2 ? R"({"k":)" : "[";
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "1" + close;
}

// AddressSanitizer's red zones around locals, in a debug build, make each level's frames several
// times larger than a release build's: the stack is scaled so the test still measures the reader.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t stackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t stackScale = 8;
#else
constexpr size_t stackScale = 1;
#endif
#else
constexpr size_t stackScale = 1;
#endif

// Runs `body` on a thread with a stack of `stackBytes` (a macOS secondary thread has 512 KiB).
void onSmallStack(size_t stackBytes, std::function<void()> body)
{
    stackBytes *= stackScale;
    struct Runner : juce::Thread
    {
        Runner(size_t stack, std::function<void()> b) : juce::Thread("json reader", stack), run_(std::move(b))
        {
        }
        void run() override { run_(); }
        std::function<void()> run_;
    } runner(stackBytes, std::move(body));
    ASSERT_TRUE(runner.startThread());
    ASSERT_TRUE(runner.waitForThreadToExit(60000));
}
} // namespace

TEST(JsonReading, text_nested_past_the_readers_limit_is_refused_without_a_crash)
{
    const std::string cases[] = {
        std::string(300000, '['),                // a hostile page's message
        repeat(R"({"a":)", 300000),              // the same with objects
        nested(recordLimits::readerNesting + 1), // one level past the limit, closed properly
        R"({"eventId":"__juce__invoke","payload":)" + std::string(65536, '[') + "1",
    };
    for (const auto& c : cases)
    {
        juce::var result;
        const auto read = juce::JSON::parse(text(c), result);
        EXPECT_TRUE(read.failed()) << c.substr(0, 40);
        EXPECT_TRUE(read.getErrorMessage().contains("Nesting too deep")) << read.getErrorMessage();
        EXPECT_TRUE(juce::JSON::fromString(text(c)).isVoid()) << c.substr(0, 40);
    }
}

TEST(JsonReading, text_nested_to_the_limit_is_read_on_a_small_stack)
{
    const auto deepest = nested(recordLimits::readerNesting);
    bool read = false, refused = false;
    onSmallStack(512 * 1024,
                 [&]
                 {
                     read = juce::JSON::parse(text(deepest)).isArray();
                     refused = juce::JSON::parse(text(std::string(300000, '['))).isVoid();
                 });
    EXPECT_TRUE(read);
    EXPECT_TRUE(refused);
}

TEST(JsonReading, a_repeated_name_keeps_its_first_place_and_takes_its_last_value)
{
    const auto object = juce::JSON::parse(R"({"a":1,"b":2,"a":3,"c":{"x":1,"x":[2]},"b":"two"})");
    const auto& members = object.getDynamicObject()->getProperties();
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members.getName(0).toString(), "a");
    EXPECT_EQ(members.getValueAt(0), juce::var(3));
    EXPECT_EQ(members.getName(1).toString(), "b");
    EXPECT_EQ(members.getValueAt(1), juce::var("two"));
    EXPECT_EQ(juce::JSON::toString(members.getValueAt(2), true), R"({"x": [2]})");
}

TEST(JsonReading, an_object_of_many_members_reads_each_once_in_order)
{
    constexpr int count = 200000;
    std::string json = "{";
    for (int i = 0; i < count; ++i)
        json += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    json += ",\"k7\":-7}";

    const auto object = juce::JSON::parse(text(json));
    const auto& members = object.getDynamicObject()->getProperties();
    ASSERT_EQ(members.size(), count);
    for (int i = 0; i < count; i += 997)
    {
        EXPECT_EQ(members.getName(i).toString(), "k" + juce::String(i));
        EXPECT_EQ(members.getValueAt(i), juce::var(i == 7 ? -7 : i));
    }
    EXPECT_EQ(object["k7"], juce::var(-7));
    EXPECT_EQ(object["k199999"], juce::var(199999));
}
