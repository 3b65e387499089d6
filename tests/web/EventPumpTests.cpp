#include "Internals.h"
#include "ProcessorHarness.h"
#include "web/EventPump.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// One tick's events as "name payload-JSON" lines, in the order they were emitted.
std::vector<std::string> tick(EventPump& pump)
{
    std::vector<std::string> events;
    pump.tick(
        [&events](const juce::Identifier& event, const juce::var& payload)
        { events.push_back((event.toString() + " " + juce::JSON::toString(payload, true)).toStdString()); });
    return events;
}

const std::string firstTransport = R"(kvTransport {"bpm": 120.0, "playing": false})";

// A pump whose page has loaded and whose first tick (which always reports the transport) has
// already run.
struct Pump
{
    KeyvaneProcessor processor;
    EventPump pump{processor};

    Pump()
    {
        pump.pageLoaded();
        EXPECT_EQ(tick(pump), std::vector<std::string>{firstTransport});
    }
};

// n note-ons on channel 1, note 60, velocities 1, 2, ... (modulo 127), in one block each.
void playNotes(KeyvaneProcessor& processor, int n, int firstVelocity = 1)
{
    for (int i = 0; i < n; ++i)
        runBlock(processor, {{0, {0x90, 60, 1 + (firstVelocity - 1 + i) % 127}}}, 16);
}

// The velocities of the kvNote events among these, in order.
std::vector<int> noteVelocities(const std::vector<std::string>& events)
{
    std::vector<int> out;
    for (const auto& e : events)
        if (e.rfind("kvNote ", 0) == 0)
            out.push_back(static_cast<int>(juce::JSON::parse(juce::String(e.substr(7)))["vel"]));
    return out;
}

std::vector<std::string> tickUntilQuiet(EventPump& pump)
{
    std::vector<std::string> all;
    for (auto events = tick(pump); !events.empty(); events = tick(pump))
        all.insert(all.end(), events.begin(), events.end());
    return all;
}
} // namespace

TEST(EventPump, a_fresh_editor_reports_the_transport_on_its_first_tick)
{
    KeyvaneProcessor processor;
    EventPump pump(processor);
    EXPECT_EQ(tick(pump), std::vector<std::string>{firstTransport});
    EXPECT_TRUE(tick(pump).empty()) << "nothing changed since";
}

// What the processor kept while no editor was open is never heard; what came after the editor
// opened is, once its page has loaded, however long the load took.
TEST(EventPump, a_page_hears_only_what_came_after_its_editor_opened)
{
    KeyvaneProcessor processor;
    playNotes(processor, 1000); // no editor: the queue keeps the first 511

    EventPump pump(processor);
    playNotes(processor, 3, 1);
    EXPECT_EQ(tick(pump), std::vector<std::string>{firstTransport}) << "no page yet: held";
    playNotes(processor, 2, 4);
    EXPECT_TRUE(tick(pump).empty());

    pump.pageLoaded();
    playNotes(processor, 2, 6);
    EXPECT_EQ(noteVelocities(tickUntilQuiet(pump)), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    playNotes(processor, 1, 8);
    EXPECT_EQ(noteVelocities(tick(pump)), std::vector<int>{8});
}

// A long load under a stream of notes: the newest are held, the oldest give way.
TEST(EventPump, while_the_first_page_loads_the_newest_reports_are_held)
{
    KeyvaneProcessor processor;
    EventPump pump(processor);
    for (int burst = 0; burst < 4; ++burst)
    {
        playNotes(processor, 300, 1 + burst * 300);
        tick(pump);
    }
    pump.pageLoaded();
    const auto heard = noteVelocities(tickUntilQuiet(pump));
    ASSERT_EQ(heard.size(), static_cast<size_t>(EventPump::heldCapacity));
    EXPECT_EQ(heard.back(), 1 + (1200 - 1) % 127) << "the last note played";
    EXPECT_EQ(heard.front(), 1 + (1200 - EventPump::heldCapacity) % 127);
}

TEST(EventPump, incoming_midi_becomes_note_and_midi_events_with_keys_in_order)
{
    struct Case
    {
        std::vector<int> incoming;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {{0x90, 60, 100},
         {R"(kvNote {"ch": 1, "note": 60, "vel": 100, "on": true})",
          R"(kvMidi {"kind": "note", "ch": 1, "d1": 60, "d2": 100})"}},
        {{0x80, 60, 64},
         {R"(kvNote {"ch": 1, "note": 60, "vel": 64, "on": false})",
          R"(kvMidi {"kind": "note", "ch": 1, "d1": 60, "d2": 0})"}},
        {{0x9F, 60, 0},
         {R"(kvNote {"ch": 16, "note": 60, "vel": 0, "on": false})",
          R"(kvMidi {"kind": "note", "ch": 16, "d1": 60, "d2": 0})"}},
        {{0xB1, 64, 127}, {R"(kvMidi {"kind": "cc", "ch": 2, "d1": 64, "d2": 127})"}},
        {{0xB0, 0, 8}, {R"(kvMidi {"kind": "cc", "ch": 1, "d1": 0, "d2": 8})"}},
        {{0xC2, 5}, {R"(kvMidi {"kind": "pc", "ch": 3, "d1": 5, "d2": 0})"}},
        {{0xE0, 0, 64}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.incoming));
        Pump p;
        runBlock(p.processor, {{3, c.incoming}});
        EXPECT_EQ(tick(p.pump), c.events);
    }
}

TEST(EventPump, a_program_the_host_selected_is_reported_via_program_on_the_tone_channel)
{
    struct Case
    {
        const char* tone; // nullptr: no tone selected
        std::string event;
    };
    const std::vector<Case> cases = {
        {nullptr, R"(kvMidi {"kind": "pc", "via": "program", "ch": 1, "d1": 5, "d2": 0})"},
        {R"({"ch": 3})", R"(kvMidi {"kind": "pc", "via": "program", "ch": 3, "d1": 5, "d2": 0})"},
        {R"({"ch": 20})", R"(kvMidi {"kind": "pc", "via": "program", "ch": 16, "d1": 5, "d2": 0})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tone ? c.tone : "no tone");
        Pump p;
        if (c.tone)
            p.processor.selectTone(juce::JSON::parse(c.tone));
        p.processor.setCurrentProgram(5);
        runBlock(p.processor);
        EXPECT_EQ(tick(p.pump), std::vector<std::string>{c.event});
    }
}

TEST(EventPump, delivers_300_waiting_reports_as_128_128_and_44_in_queue_order)
{
    Pump p;
    std::vector<Message> controllers;
    for (int i = 0; i < 300; ++i)
        controllers.push_back({i, {0xB0, i % 128, i / 128}});
    runBlock(p.processor, controllers, 512);

    std::vector<size_t> perTick;
    std::vector<std::string> all;
    for (int t = 0; t < 4; ++t)
    {
        const auto events = tick(p.pump);
        perTick.push_back(events.size());
        all.insert(all.end(), events.begin(), events.end());
    }
    EXPECT_EQ(perTick, (std::vector<size_t>{128, 128, 44, 0}));

    ASSERT_EQ(all.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(all[static_cast<size_t>(i)],
                  "kvMidi {\"kind\": \"cc\", \"ch\": 1, \"d1\": " + std::to_string(i % 128) +
                      ", \"d2\": " + std::to_string(i / 128) + "}");
}

TEST(EventPump, a_tick_at_the_limit_still_reports_the_transport_after_the_midi)
{
    Pump p;
    std::vector<Message> notes;
    for (int i = 0; i < 200; ++i)
        notes.push_back({i, {0x90, 60, 1 + i % 127}});
    runBlock(p.processor, notes, 512);
    ProcessorInternals::hostPlaying(p.processor) = true;

    const auto events = tick(p.pump);
    ASSERT_EQ(events.size(), 257u) << "128 notes as kvNote + kvMidi, then the transport";
    EXPECT_EQ(events.back(), R"(kvTransport {"bpm": 120.0, "playing": true})");
}

TEST(EventPump, reports_tempo_changes_above_a_hundredth_of_a_beat_per_minute_and_play_state_changes)
{
    struct Step
    {
        double bpm;
        bool playing;
        bool sends; // kvTransport {bpm, playing} with the values of this step
    };
    const std::vector<Step> steps = {
        {120.005, false, false}, {120.02, false, true},  {120.02, true, true}, {120.025, false, true},
        {120.03, false, false},  {120.036, false, true}, // a slow drift is sent once it adds up
        {90.0, true, true},      {90.0, true, false},
    };
    Pump p;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.bpm) + (step.playing ? " playing" : " stopped"));
        ProcessorInternals::hostBpm(p.processor) = step.bpm;
        ProcessorInternals::hostPlaying(p.processor) = step.playing;

        std::vector<std::pair<juce::Identifier, juce::var>> events;
        p.pump.tick([&](const juce::Identifier& event, const juce::var& payload)
                    { events.emplace_back(event, payload); });
        ASSERT_EQ(events.size(), step.sends ? 1u : 0u);
        if (step.sends)
        {
            EXPECT_EQ(events[0].first.toString(), "kvTransport");
            EXPECT_EQ(static_cast<double>(events[0].second["bpm"]), step.bpm);
            EXPECT_EQ(events[0].second["playing"], juce::var(step.playing));
        }
    }
}

TEST(EventPump, follows_the_transport_the_audio_thread_publishes)
{
    Pump p;
    ScriptedPlayHead head;
    p.processor.setPlayHead(&head);
    head.set(133.0, 8.0, true);
    runBlock(p.processor);
    EXPECT_EQ(tick(p.pump), std::vector<std::string>{R"(kvTransport {"bpm": 133.0, "playing": true})"});
    p.processor.setPlayHead(nullptr);
}

// The page that finishes loading was not listening when the editor's first tick went out.
TEST(EventPump, a_freshly_loaded_page_receives_one_transport_with_the_current_values)
{
    Pump p;
    ProcessorInternals::hostBpm(p.processor) = 98.5;
    ProcessorInternals::hostPlaying(p.processor) = true;
    EXPECT_EQ(tick(p.pump), std::vector<std::string>{R"(kvTransport {"bpm": 98.5, "playing": true})"});

    p.pump.pageLoaded();
    runBlock(p.processor, {{0, {0x90, 60, 100}}}); // without a play head the block reads 120, stopped
    ProcessorInternals::hostBpm(p.processor) = 98.5;
    ProcessorInternals::hostPlaying(p.processor) = true;
    const auto events = tick(p.pump);
    ASSERT_EQ(events.size(), 3u) << "the waiting note, then the transport";
    EXPECT_EQ(events.back(), R"(kvTransport {"bpm": 98.5, "playing": true})");
    EXPECT_TRUE(tick(p.pump).empty()) << "once per page";

    p.pump.pageLoaded();
    p.pump.pageLoaded(); // a page that reports its load twice still hears it once
    EXPECT_EQ(tick(p.pump), std::vector<std::string>{R"(kvTransport {"bpm": 98.5, "playing": true})"});
    EXPECT_TRUE(tick(p.pump).empty());
}

TEST(EventPump, an_update_reaches_the_page_and_every_page_loaded_after_it)
{
    const auto record = juce::JSON::parse(R"({"latest": "0.4.0", "url": "https://site.test/dl"})");
    const std::string update = R"(kvUpdate {"latest": "0.4.0", "url": "https://site.test/dl"})";

    // The record arrives before any page has loaded (the start page not even requested yet).
    KeyvaneProcessor processor;
    EventPump pump(processor);
    pump.announceUpdate(record);
    EXPECT_EQ(tick(pump), (std::vector<std::string>{firstTransport, update}));
    EXPECT_TRUE(tick(pump).empty()) << "announced once";
    EXPECT_EQ(juce::JSON::toString(pump.knownUpdate(), true), juce::JSON::toString(record, true));

    for (int page = 0; page < 3; ++page)
    {
        SCOPED_TRACE("page " + std::to_string(page));
        pump.pageLoaded();
        EXPECT_EQ(tick(pump), (std::vector<std::string>{firstTransport, update}));
        EXPECT_TRUE(tick(pump).empty());
    }

    // Without an announcement, a page load sends the transport only.
    Pump quiet;
    quiet.pump.pageLoaded();
    EXPECT_EQ(tick(quiet.pump), std::vector<std::string>{firstTransport});
    EXPECT_TRUE(quiet.pump.knownUpdate().isVoid());
}

TEST(EventPump, a_ticks_script_is_the_frameworks_emit_call_per_event_with_its_escaping)
{
    // What the framework's emitEventIfBrowserIsVisible evaluates for one event, each call guarded
    // so that a page listener that throws leaves the tick's later events alone.
    auto* payload = new juce::DynamicObject();
    payload->setProperty("ch", 1);
    payload->setProperty("text", "it's a \\ \"test\"");
    EXPECT_EQ(
        EventPump::emitScript("kvMidi", juce::var(payload)).toStdString(),
        R"(try{window.__JUCE__.backend.emitByBackend("kvMidi", '{"ch": 1, "text": "it\'s a \\\\ \\"test\\""}');}catch(e){})"
        "\n");
}
