/*
 * Checks the dispatcher that takes a page's call message, runs the registered function it names
 * and sends the result back as an event. The Dispatch fixture registers two functions and records
 * both the arguments that reach "echo" and the events sent to the page. Tests pass in a message
 * and then compare the two records, which tells a call that ran from one that was answered without
 * running.
 */
#include "web/PageCalls.h"

#include <gtest/gtest.h>

namespace
{
// A dispatcher over two recording functions; what it sends to the page is kept in `sent`.
struct Dispatch
{
    std::vector<std::pair<juce::String, juce::var>> sent;
    std::vector<juce::Array<juce::var>> echoed; // the arguments each call of "echo" got
    // Its functions hold a pointer to this Dispatch, so the object must not be copied or moved
    // once built.
    PageCalls calls;

    Dispatch()
        : calls({{"echo",
                  [this](const juce::Array<juce::var>& args,
                         juce::WebBrowserComponent::NativeFunctionCompletion done)
                  {
                      echoed.push_back(args);
                      // Without arguments the result is a void var, the same as the answer to a
                      // malformed call; only `echoed` tells the two apart.
                      done(args.isEmpty() ? juce::var() : args.getReference(0));
                  }},
                 {"twice",
                  [](const juce::Array<juce::var>&, juce::WebBrowserComponent::NativeFunctionCompletion done)
                  {
                      done(1);
                      done(2);
                  }}},
                [this](const juce::Identifier& event, const juce::var& payload)
                { sent.emplace_back(event.toString(), payload); })
    {
    }

    void invoke(const char* json) { calls.handleInvoke(juce::JSON::parse(juce::String::fromUTF8(json))); }
};
} // namespace

TEST(PageCalls, lists_the_functions_in_registration_order)
{
    Dispatch d;
    EXPECT_EQ(d.calls.names().joinIntoString(" "), "echo twice");
}

TEST(PageCalls, runs_a_well_formed_call_and_completes_it_with_its_result)
{
    Dispatch d;
    // The page's resultId has to come back as promiseId, and text outside ASCII has to survive
    // both ways.
    d.invoke(R"({"name": "echo", "params": ["Grüße 🎹"], "resultId": 900000001})");
    ASSERT_EQ(d.sent.size(), 1u);
    EXPECT_EQ(d.sent[0].first, "__juce__complete");
    EXPECT_EQ(d.sent[0].second["promiseId"], juce::var(900000001));
    EXPECT_EQ(d.sent[0].second["result"].toString(), juce::String::fromUTF8("Grüße 🎹"));
}

// Every malformed call that names a result completes with null without running a function;
// one without a number for resultId is dropped, since nobody waits for it.
TEST(PageCalls, answers_malformed_calls_with_null_and_drops_unanswerable_ones)
{
    struct Case
    {
        const char* what;
        const char* json;
        // True for the rows where the message is an object with a numeric resultId; a well-formed
        // call wrapped in an array is still dropped.
        bool answered;
    };
    const Case cases[] = {
        {"params null", R"({"name": "echo", "params": null, "resultId": 1})", true},
        {"params missing", R"({"name": "echo", "resultId": 1})", true},
        {"params an object", R"({"name": "echo", "params": {"0": 1}, "resultId": 1})", true},
        {"params a string", R"({"name": "echo", "params": "abc", "resultId": 1})", true},
        {"params a number", R"({"name": "echo", "params": 7, "resultId": 1})", true},
        {"unknown name", R"({"name": "kvNoSuchThing", "params": [], "resultId": 1})", true},
        {"name not a string", R"({"name": ["echo"], "params": [], "resultId": 1})", true},
        {"name missing", R"({"params": [], "resultId": 1})", true},
        {"resultId missing", R"({"name": "echo", "params": []})", false},
        {"resultId a string", R"({"name": "echo", "params": [], "resultId": "1"})", false},
        {"resultId null", R"({"name": "echo", "params": [], "resultId": null})", false},
        {"message an array", R"([{"name": "echo", "params": [], "resultId": 1}])", false},
        {"message a string", R"("echo")", false},
        {"message null", "null", false},
    };
    for (const auto& c : cases)
    {
        // A new fixture for each row keeps both records free of earlier calls.
        Dispatch d;
        d.invoke(c.json);
        EXPECT_TRUE(d.echoed.empty()) << c.what << ": no function may run";
        if (!c.answered)
        {
            EXPECT_TRUE(d.sent.empty()) << c.what;
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below read sent[0], which must exist.
        ASSERT_EQ(d.sent.size(), 1u) << c.what;
        EXPECT_EQ(d.sent[0].first, "__juce__complete") << c.what;
        EXPECT_EQ(d.sent[0].second["promiseId"], juce::var(1)) << c.what;
        EXPECT_TRUE(d.sent[0].second["result"].isVoid()) << c.what;
    }
    // These values go in directly, without the JSON parser: a void var and an empty array, neither
    // of which has a resultId.
    Dispatch d;
    d.calls.handleInvoke({});
    d.calls.handleInvoke(juce::var(juce::Array<juce::var>{}));
    EXPECT_TRUE(d.sent.empty());
}

TEST(PageCalls, completes_a_call_only_once_even_when_its_function_answers_twice)
{
    Dispatch d;
    d.invoke(R"({"name": "twice", "params": [], "resultId": 5})");
    ASSERT_EQ(d.sent.size(), 1u);
    // The first answer wins: "twice" completes with 1 and then 2, and the 2 is dropped.
    EXPECT_EQ(d.sent[0].second["result"], juce::var(1));
}
