#include "ProcessorHarness.h"
#include "web/NativeFunctions.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// A processor with its native functions, the editor's side replaced by recorders.
struct Bridge
{
    KeyvaneProcessor processor;
    juce::var updateRecord;
    int retryRequests = 0;
    juce::StringArray openedAddresses;
    std::vector<NamedNativeFunction> functions;

    Bridge()
    {
        NativeFunctionContext context;
        context.updateRecord = [this] { return updateRecord; };
        context.retryOnline = [this] { ++retryRequests; };
        context.openInBrowser = [this](const juce::String& address) { openedAddresses.add(address); };
        functions = makeNativeFunctions(processor, std::move(context));
    }

    // Calls the function as the page would and returns every completion it made.
    std::vector<juce::var> completions(const juce::String& name, const juce::Array<juce::var>& args)
    {
        std::vector<juce::var> results;
        for (auto& function : functions)
            if (function.name.toString() == name)
                function.body(args, [&results](juce::var result) { results.push_back(std::move(result)); });
        return results;
    }

    // The one result of a call; fails the test unless it completed exactly once.
    juce::var call(const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto results = completions(name, args);
        EXPECT_EQ(results.size(), 1u) << name << " must complete exactly once";
        return results.empty() ? juce::var("no completion") : results.front();
    }
};

juce::Array<juce::var> args(std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var>(values);
}
} // namespace

TEST(NativeFunctions, are_registered_as_the_fifteen_names_pages_call_in_order)
{
    Bridge bridge;
    juce::StringArray names;
    for (const auto& function : bridge.functions)
        names.add(function.name.toString());
    EXPECT_EQ(names.joinIntoString(" "),
              "kvSelectTone kvRememberTone kvMidiOutputs kvSetDirectOutput kvSetEcho kvSendMidi kvPlayGroove "
              "kvStopGroove kvSaveState kvLoadState kvInfo kvOpenExternal kvRetryOnline kvSetClock "
              "kvSetDirectLatency");
}

TEST(NativeFunctions, every_function_completes_exactly_once_whatever_the_page_sends)
{
    const std::vector<juce::Array<juce::var>> argumentLists = {
        {},
        args({juce::var()}),
        args({"text"}),
        args({-7.5}),
        args({true}),
        args({record("[1, [2], {\"a\": null}]")}),
        args({record(R"({"msb": "x", "pc": [], "ch": {"deep": 1}, "events": 3, "lengthBeats": -1})")}),
        args({record("[1e308, -1e308, 3]")}),
        args({1, 2, 3, 4, 5, 6}),
    };

    Bridge bridge;
    for (const auto& function : bridge.functions)
    {
        for (const auto& list : argumentLists)
        {
            SCOPED_TRACE(function.name.toString() + " " + jsonOf(juce::var(list)));
            int completions = 0;
            function.body(list, [&completions](juce::var) { ++completions; });
            EXPECT_EQ(completions, 1);
        }
    }
    runBlock(bridge.processor); // whatever was queued goes out without trouble
}

TEST(NativeFunctions, select_tone_sends_bank_select_and_program_change_in_the_next_block)
{
    Bridge bridge;
    const auto tone = record(R"({"name": "Grand", "id": "g1", "msb": 0, "lsb": 3, "pc": 5, "ch": 2})");
    EXPECT_EQ(bridge.call("kvSelectTone", args({tone})), juce::var(true));
    EXPECT_EQ(bytesOf(runBlock(bridge.processor)),
              (std::vector<Bytes>{{0xB1, 0x00, 0x00}, {0xB1, 0x20, 0x03}, {0xC1, 0x05}}));
    EXPECT_EQ(jsonOf(bridge.processor.getCurrentTone()), jsonOf(tone));
}

TEST(NativeFunctions, remember_tone_keeps_the_tone_without_sending_midi)
{
    Bridge bridge;
    const auto tone = record(R"({"name": "EP", "msb": 1, "lsb": 0, "pc": 4, "ch": 1})");
    EXPECT_EQ(bridge.call("kvRememberTone", args({tone})), juce::var(true));
    EXPECT_TRUE(runBlock(bridge.processor).empty());
    EXPECT_EQ(jsonOf(bridge.processor.getCurrentTone()), jsonOf(tone));
}

TEST(NativeFunctions, a_tone_that_is_not_an_object_changes_nothing)
{
    for (const juce::String name : {"kvSelectTone", "kvRememberTone"})
    {
        for (const auto& list : {juce::Array<juce::var>(), args({"Grand"}), args({5}), args({juce::var()})})
        {
            SCOPED_TRACE(name + " " + jsonOf(juce::var(list)));
            Bridge bridge;
            bridge.call("kvRememberTone", args({record(R"({"name": "kept"})")}));
            EXPECT_EQ(bridge.call(name, list), juce::var(true));
            EXPECT_EQ(bridge.processor.getCurrentTone().getProperty("name", {}), juce::var("kept"));
            EXPECT_TRUE(runBlock(bridge.processor).empty());
        }
    }
}

TEST(NativeFunctions, midi_outputs_lists_the_ports_as_an_array)
{
    Bridge bridge;
    const auto outputs = bridge.call("kvMidiOutputs", args({"ignored"}));
    ASSERT_TRUE(outputs.isArray());
    for (const auto& port : *outputs.getArray())
    {
        EXPECT_TRUE(port.hasProperty("name"));
        EXPECT_TRUE(port.hasProperty("open"));
        EXPECT_TRUE(port.hasProperty("suggested"));
    }
}

TEST(NativeFunctions, set_direct_output_without_an_argument_turns_it_off_like_an_empty_name)
{
    Bridge bridge;
    const auto withoutArgument = bridge.call("kvSetDirectOutput");
    const auto withEmptyName = bridge.call("kvSetDirectOutput", args({""}));
    EXPECT_EQ(jsonOf(withoutArgument), jsonOf(withEmptyName));
    EXPECT_EQ(withoutArgument.getProperty("ok", {}), juce::var(true));
    EXPECT_TRUE(bridge.processor.getDirectName().isEmpty());

    const auto missing = bridge.call("kvSetDirectOutput", args({"No Such Port 42"}));
    EXPECT_EQ(missing.getProperty("ok", {}), juce::var(false));
    EXPECT_TRUE(missing.getProperty("error", {}).toString().isNotEmpty());
}

TEST(NativeFunctions, set_echo_stores_the_flag_and_answers_it)
{
    struct Case
    {
        juce::Array<juce::var> arguments;
        bool expected;
    };
    const std::vector<Case> cases = {
        {args({true}), true},
        {args({false}), false},
        {{}, false},
        {args({1}), true},
        {args({0}), false},
        {args({"true"}), true},
        {args({juce::var()}), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(jsonOf(juce::var(c.arguments)));
        Bridge bridge;
        bridge.processor.setEcho(!c.expected);
        EXPECT_EQ(bridge.call("kvSetEcho", c.arguments), juce::var(c.expected));
        EXPECT_EQ(bridge.processor.isEchoOn(), c.expected);
    }
}

TEST(NativeFunctions, send_midi_queues_one_message_of_one_to_three_clamped_bytes)
{
    struct Case
    {
        const char* argument; // JSON text of the first argument; nullptr: no argument
        std::vector<Bytes> sent;
    };
    const std::vector<Case> cases = {
        {"[144, 60, 100]", {{0x90, 0x3C, 0x64}}},
        {"[144, 60, 300]", {{0x90, 0x3C, 0xFF}}},
        {"[192, 5.7]", {{0xC0, 0x05}}},
        {"[176, -4, 64.99]", {{0xB0, 0x00, 0x40}}},
        {R"(["144", "60", "100"])", {{0x90, 0x3C, 0x64}}},
        {"[248]", {{0xF8}}},
        {"[]", {}},
        {"[1, 2, 3, 4]", {}},
        {"[144, 60, 100, 0]", {}},
        {"\"144 60 100\"", {}},
        {R"({"0": 144})", {}},
        {"144", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.argument ? c.argument : "no argument");
        Bridge bridge;
        EXPECT_EQ(
            bridge.call("kvSendMidi", c.argument ? args({record(c.argument)}) : juce::Array<juce::var>()),
            juce::var(true));
        EXPECT_EQ(bytesOf(runBlock(bridge.processor)), c.sent);
    }
}

// The page may send bytes that are no MIDI message at all; the framework's message class would
// assert on them in a debug build (and the test program fails on assertions there).
TEST(NativeFunctions, send_midi_without_a_status_byte_sends_nothing_and_trips_no_assertion)
{
    for (const char* argument :
         {"[60, 1, 2]", "[0]", "[127, 127]", "[144, 60]", "[192, 5, 7]", "[240, 1, 2]"})
    {
        SCOPED_TRACE(argument);
        Bridge bridge;
        EXPECT_EQ(bridge.call("kvSendMidi", args({record(argument)})), juce::var(true));
        for (const auto& message : runBlock(bridge.processor))
            EXPECT_GE(message.bytes.front(), 0x80) << "only messages that start with a status byte go out";
    }
}

TEST(NativeFunctions, send_midi_beyond_the_queue_capacity_drops_messages_and_still_completes)
{
    Bridge bridge;
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(bridge.call("kvSendMidi", args({juce::Array<juce::var>{0xB0, i % 128, i / 128}})),
                  juce::var(true));
    const auto sent = runBlock(bridge.processor);
    ASSERT_EQ(sent.size(), 511u);
    EXPECT_EQ(sent.front().bytes, (Bytes{0xB0, 0, 0}));
    EXPECT_EQ(sent.back().bytes, (Bytes{0xB0, 510 % 128, 510 / 128}));
}

TEST(NativeFunctions, save_and_load_state_keep_the_page_string_and_the_tone)
{
    Bridge bridge;
    EXPECT_EQ(jsonOf(bridge.call("kvLoadState")), R"({"ui": "", "tone": null})") << "a fresh processor";

    EXPECT_EQ(bridge.call("kvSaveState", args({R"({"a":1})"})), juce::var(true));
    bridge.call("kvSelectTone", args({record(R"({"name": "Organ", "pc": 16})")}));
    EXPECT_EQ(jsonOf(bridge.call("kvLoadState")),
              R"({"ui": "{\"a\":1}", "tone": {"name": "Organ", "pc": 16}})");

    // A number is kept as its text; no argument changes nothing.
    bridge.call("kvSaveState", args({42}));
    EXPECT_EQ(bridge.processor.getPageState(), "42");
    EXPECT_EQ(bridge.call("kvSaveState"), juce::var(true));
    EXPECT_EQ(bridge.processor.getPageState(), "42");
}

TEST(NativeFunctions, info_reports_version_host_format_transport_and_update_in_order)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    Bridge bridge;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    bridge.call("kvSetClock", args({false}));
    bridge.call("kvSetDirectLatency", args({0}));

    const auto info = bridge.call("kvInfo", args({"ignored"}));
    auto* object = info.getDynamicObject();
    ASSERT_NE(object, nullptr);
    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add(property.name.toString());
    EXPECT_EQ(keys.joinIntoString(","), "version,host,format,bpm,playing,update,clock,directLatency");

    EXPECT_EQ(info["version"], juce::var(JucePlugin_VersionString));
    EXPECT_EQ(info["host"], juce::var(juce::PluginHostType().getHostDescription()));
    EXPECT_EQ(info["format"], juce::var("Standalone"));
    EXPECT_EQ(jsonOf(info["bpm"]), "120.0");
    EXPECT_EQ(info["playing"], juce::var(false));
    EXPECT_TRUE(info["update"].isVoid());
    EXPECT_TRUE(
        jsonOf(info).endsWith(R"("playing": false, "update": null, "clock": false, "directLatency": 0})"));

    ScriptedPlayHead head;
    bridge.processor.setPlayHead(&head);
    head.set(97.5, 0.0, true);
    runBlock(bridge.processor);
    bridge.processor.setPlayHead(nullptr);
    bridge.updateRecord = record(R"({"latest": "0.4.0", "url": "https://site.test/dl"})");

    const auto later = bridge.call("kvInfo");
    EXPECT_EQ(later["bpm"], juce::var(97.5));
    EXPECT_EQ(later["playing"], juce::var(true));
    EXPECT_EQ(jsonOf(later["update"]), R"({"latest": "0.4.0", "url": "https://site.test/dl"})");
}

TEST(NativeFunctions, clock_and_direct_latency_answer_what_is_in_force_and_are_kept_for_the_next_processor)
{
    {
        Bridge bridge;
        EXPECT_EQ(bridge.call("kvSetClock", args({true})), juce::var(true));
        EXPECT_EQ(bridge.call("kvSetClock", args({"yes"})), juce::var(true));
        EXPECT_EQ(bridge.call("kvSetClock"), juce::var(false)) << "no argument turns it off, as kvSetEcho";
        EXPECT_EQ(bridge.call("kvSetClock", args({1})), juce::var(true));

        const std::vector<std::pair<juce::var, int>> latencies = {{120, 120},   {-5, 0},    {9999, 500},
                                                                  {"35.9", 35}, {12.7, 12}, {juce::var(), 0},
                                                                  {"x", 0},     {250, 250}};
        for (const auto& [asked, inForce] : latencies)
            EXPECT_EQ(bridge.call("kvSetDirectLatency", args({asked})), juce::var(inForce)) << jsonOf(asked);

        const auto info = bridge.call("kvInfo");
        EXPECT_EQ(info["clock"], juce::var(true));
        EXPECT_EQ(info["directLatency"], juce::var(250));
    }

    Bridge next; // kept beside the port's name, in the data folder
    EXPECT_EQ(next.processor.isClockOn(), true);
    EXPECT_EQ(next.processor.getDirectLatency(), 250);
    next.call("kvSetClock", args({false}));
    next.call("kvSetDirectLatency", args({}));
}

TEST(NativeFunctions, format_names_follow_the_wrapper_type)
{
    using P = juce::AudioProcessor;
    EXPECT_EQ(formatName(P::wrapperType_Undefined), "Undefined");
    EXPECT_EQ(formatName(P::wrapperType_VST3), "VST3");
    EXPECT_EQ(formatName(P::wrapperType_AudioUnit), "AU");
    EXPECT_EQ(formatName(P::wrapperType_Standalone), "Standalone");
    EXPECT_EQ(formatName(P::wrapperType_LV2), "LV2");
}

TEST(NativeFunctions, open_external_opens_only_secure_web_addresses)
{
    struct Case
    {
        juce::Array<juce::var> arguments;
        bool opens;
    };
    const std::vector<Case> cases = {
        {args({"https://site.test/download?v=1"}), true},
        {args({"HTTPS://SITE.TEST/"}), true},
        {args({"http://site.test/"}), false},
        {args({"mailto:help@site.test"}), false},
        {args({"/studio/plugin/app/"}), false},
        {args({"javascript:alert(1)"}), false},
        {args({" https://site.test/"}), false},
        {args({""}), false},
        {{}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(jsonOf(juce::var(c.arguments)));
        Bridge bridge;
        EXPECT_EQ(bridge.call("kvOpenExternal", c.arguments), juce::var(true));
        EXPECT_EQ(bridge.openedAddresses.size(), c.opens ? 1 : 0);
        if (c.opens)
        {
            EXPECT_TRUE(bridge.openedAddresses[0].startsWithIgnoreCase("https://site.test/"));
        }
    }
}

TEST(NativeFunctions, retry_online_asks_for_the_start_page_and_completes_at_once)
{
    Bridge bridge;
    EXPECT_EQ(bridge.call("kvRetryOnline", args({"ignored"})), juce::var(true));
    EXPECT_EQ(bridge.retryRequests, 1);
}

TEST(NativeFunctions, play_groove_plays_the_pattern_on_the_host_timeline)
{
    Bridge bridge;
    ScriptedPlayHead head;
    bridge.processor.setPlayHead(&head);
    bridge.processor.prepareToPlay(48000.0, 512);
    head.set(120.0, 0.0, true);

    EXPECT_EQ(
        bridge.call(
            "kvPlayGroove",
            args({record(
                R"({"lengthBeats": 4, "events": [{"beat": 0, "note": 36, "vel": 110, "dur": 0.5, "ch": 10}]})")})),
        juce::var(true));
    EXPECT_EQ(runBlock(bridge.processor), (std::vector<Message>{{0, {0x99, 0x24, 0x6E}}}));
    bridge.processor.setPlayHead(nullptr);
}

TEST(NativeFunctions, play_and_stop_groove_answer_true_and_play_without_a_pattern_changes_nothing)
{
    Bridge bridge;
    ScriptedPlayHead head;
    bridge.processor.setPlayHead(&head);
    bridge.processor.prepareToPlay(48000.0, 4096);
    const auto playingBlock = [&](double ppq)
    {
        head.set(120.0, ppq, true);
        return runBlock(bridge.processor, {}, 6000);
    };

    EXPECT_EQ(bridge.call("kvPlayGroove"), juce::var(true));
    EXPECT_TRUE(playingBlock(0).empty());

    bridge.call("kvPlayGroove", args({record(R"({"events": [{"beat": 0, "note": 36, "dur": 2}]})")}));
    EXPECT_EQ(bridge.call("kvPlayGroove"), juce::var(true));
    EXPECT_EQ(playingBlock(0), (std::vector<Message>{{0, {0x90, 0x24, 0x64}}}));

    EXPECT_EQ(bridge.call("kvStopGroove", args({1, "ignored"})), juce::var(true));
    EXPECT_EQ(playingBlock(0.25), (std::vector<Message>{{0, {0x80, 0x24, 0x00}}}));
    bridge.processor.setPlayHead(nullptr);
}

TEST(NativeFunctions, stop_groove_ends_the_sounding_notes_in_the_next_block)
{
    Bridge bridge;
    ScriptedPlayHead head;
    bridge.processor.setPlayHead(&head);
    bridge.processor.prepareToPlay(48000.0, 512);
    head.set(120.0, 0.0, true);
    bridge.call("kvPlayGroove", args({record(R"({"events": [{"note": 36, "dur": 2, "ch": 10}]})")}));
    runBlock(bridge.processor);

    EXPECT_EQ(bridge.call("kvStopGroove", args({"ignored"})), juce::var(true));
    head.set(120.0, 512.0 / 48000.0 * 2.0, true);
    EXPECT_EQ(runBlock(bridge.processor), (std::vector<Message>{{0, {0x89, 0x24, 0x00}}}));
    EXPECT_TRUE(runBlock(bridge.processor).empty());
    EXPECT_EQ(bridge.call("kvPlayGroove"), juce::var(true)) << "without a pattern nothing starts";
    EXPECT_TRUE(runBlock(bridge.processor).empty());
    bridge.processor.setPlayHead(nullptr);
}
