/*
 * Works through a fixed list of steps, one at a time, from a 100 ms timer. begin() resets the
 * state of a step and performs its action, timerCallback() polls the harness's condition and the
 * page's, and pass() reports the result and begins the next step. The page answers asynchronously,
 * so each question carries the generation of its step and late answers are dropped. The journal is
 * shared with the audio thread and is read and written under its mutex. The steps build on one
 * another, so their order matters.
 */
#pragma once

#include "engine/PluginProcessor.h"
#include "support/Basics.h"
#include "support/HarnessPlayHead.h"
#include "support/Journal.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace e2e
{
// The studio scenario (--studio): the reference studio page, served by scripts/serve-site.py at
// KEYVANE_URL, driven from outside as a user would drive it. The harness clicks the page's
// buttons and reads its elements back through the web view's script evaluation, plays notes
// into processBlock, moves the play head and reads the processor's output and saved state.
// The page itself carries nothing for the test.

// One thing the user does, and what must follow within the step's time.
struct StudioStep
{
    juce::String what;                    // printed after "ok" or "FAIL"
    std::function<void()> act;            // done once when the step starts (may be empty)
    juce::String pageCondition;           // script that must evaluate to true in the page (may be empty)
    std::function<bool()> condition;      // what the harness must see (may be empty)
    std::function<juce::String()> detail; // shown when the step fails (may be empty)
    // Counted from begin() and looked at only on timer ticks, so a step can run slightly longer.
    int timeoutMs = 10000;
    bool required = false; // the steps after it make no sense when it fails
};

class StudioScenario final : private juce::Timer
{
public:
    using Expect = std::function<void(bool ok, const juce::String& what)>;

    // Only builds the list; nothing is clicked or played before start(). The four references are
    // kept, so their objects must outlive the scenario.
    StudioScenario(KeyvaneProcessor& p, HarnessPlayHead& head, Journal& j, juce::WebBrowserComponent& page,
                   Expect e, std::function<void()> done)
        : processor(p), playHead(head), journal(j), browser(page), expect(std::move(e)),
          onDone(std::move(done))
    {
        steps = makeSteps();
    }

    // The timer must be stopped while this class is still whole, or a tick could reach an object
    // that is partly destroyed.
    ~StudioScenario() override { stopTimer(); }

    void start()
    {
        begin(0);
        startTimer(100);
    }

private:
    // querySelector takes the first match, so this means the first tone in the list.
    static constexpr const char* firstTone = "#tone-list button";
    // Uses double quotes inside because makeSteps() puts it between single quotes in its scripts.
    static constexpr const char* key60 = "#keyboard .key[data-note=\"60\"]";

    // Each entry follows the order of StudioStep's fields, and {} leaves one empty, which
    // timerCallback() takes as fulfilled. The lambdas capture this, so the list is only valid
    // together with its scenario.
    std::vector<StudioStep> makeSteps()
    {
        std::vector<StudioStep> list;

        // The only required step: if the page does not come up within 60 s, pass() skips all the
        // others. It has a longer limit because it includes loading the page.
        list.push_back({"studio: the page is up with KeyvaneHost, its tones listed and its info read",
                        {},
                        "document.getElementById('status').classList.contains('connected')"
                        " && document.querySelectorAll('#tone-list button').length > 0"
                        " && document.querySelectorAll('#info-list dt').length === 5",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; },
                        60000,
                        true});

        list.push_back(
            {"studio: clicking the first tone (Grand Piano) sent B0 00 00, B0 20 00, C0 00 in one go",
             [this] { click(firstTone); },
             {},
             [this] {
                 return containsRun({{0xB0, 0x00, 0x00}, {0xB0, 0x20, 0x00}, {0xC0, 0x00}});
             },
             [this] { return "output since the click: " + outputSinceMark(); }});

        // Has no action of its own; it looks at what the click in the step before left in the
        // saved state.
        list.push_back(
            {"studio: clicking a tone kept the page's settings (toneId gm-piano) in getStateInformation",
             {},
             {},
             [this] { return savedSettings()["toneId"] == juce::var("gm-piano"); },
             [this] { return "\"ui\": " + savedUi(); }});

        list.push_back(
            {"studio: with the host playing, Play on the rock beat sent its notes (99 ..) to the output",
             [this]
             {
                 // The host has to be moving for the groove to sound on its timeline. At 120 bpm a
                 // beat lasts 500 ms, so several notes fit well within the step's 10 s.
                 playHead.bpm = 120.0;
                 playHead.playing = true;
                 playHead.hasPosition = true;
                 click("#groove-list button");
                 click("#groove-play");
             },
             {},
             [this] { return countSinceMark(isGrooveNoteOn) >= 4; },
             [this] { return "output since Play: " + outputSinceMark(); }});

        list.push_back({"studio: the groove panel shows the host playing",
                        {},
                        "document.getElementById('tempo').textContent.includes('host playing')",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; }});

        // Counts over the whole output, because the note-ons came before this step's mark. The
        // step waits until the two counts are equal, which leaves time for the last note-offs to
        // arrive.
        list.push_back({"studio: after Stop every groove note-on got its note-off",
                        [this]
                        {
                            click("#groove-stop");
                            playHead.playing = false;
                        },
                        "!document.getElementById('groove-play').classList.contains('active')",
                        [this] { return countAll(isGrooveNoteOn) == countAll(isGrooveNoteOff); },
                        [this]
                        {
                            return juce::String(countAll(isGrooveNoteOn)) + " note-ons, " +
                                   juce::String(countAll(isGrooveNoteOff)) + " note-offs";
                        }});

        list.push_back({"studio: a note played into the plug-in (90 3C 64) lit key 60 on the keyboard strip",
                        [this] {
                            play({0x90, 60, 100});
                        },
                        "document.querySelector('" + juce::String(key60) + "').classList.contains('lit')",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; }});

        // Relies on the step before having lit the key; on its own, an unlit key would pass at
        // once.
        list.push_back({"studio: its note-off (80 3C 00) put the key out",
                        [this] {
                            play({0x80, 60, 0});
                        },
                        "!document.querySelector('" + juce::String(key60) + "').classList.contains('lit')",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; }});

        // The page state is emptied first, so the values found afterwards must come from Save. The
        // tone and the groove expected here are those clicked in earlier steps.
        list.push_back({"studio: Save put the page's settings in the next getStateInformation",
                        [this]
                        {
                            processor.setPageState({}); // forget what the tone's click kept
                            click("#state-save");
                        },
                        {},
                        [this]
                        {
                            const auto s = savedSettings();
                            return s["studio"] == juce::var(1) && s["toneId"] == juce::var("gm-piano") &&
                                   s["groove"] == juce::var("rock");
                        },
                        [this] { return "\"ui\": " + savedUi(); }});
        return list;
    }

    void begin(size_t index)
    {
        current = index;
        // Reached after the last step, or directly when a required step fails. current stays at
        // steps.size(), which also keeps a later tick from reading past the list.
        if (current >= steps.size())
        {
            stopTimer();
            onDone();
            return;
        }
        // From here on, an answer to a question of the previous step no longer matches and is
        // ignored.
        ++generation;
        // Cleared even if an old question is still open, or the new step could not ask its own.
        evaluating = false;
        pageSaysYes = false;
        lastPageAnswer = {};
        startedAt = juce::Time::getMillisecondCounter();
        {
            const std::lock_guard<std::mutex> lock(journal.mutex);
            // Taken before the action, so whatever the action causes counts as output since the
            // mark.
            outputMark = journal.output.size();
        }
        // Runs after the lock is released: play() locks the same mutex, which is not recursive.
        if (steps[current].act)
            steps[current].act();
    }

    void timerCallback() override
    {
        if (current >= steps.size())
            return;
        const auto& step = steps[current];
        // Evaluated afresh on each tick, whereas pageSaysYes stays true once the page has said so.
        // The step passes on the first tick where both hold.
        const bool harnessSaysYes = !step.condition || step.condition();
        const bool pageDone = step.pageCondition.isEmpty() || pageSaysYes;
        // Success is tested before the time limit, so a step fulfilled on its last tick still
        // passes.
        if (harnessSaysYes && pageDone)
            return pass(true);
        // The unsigned subtraction stays right when the millisecond counter wraps: from 4294967290
        // to 10 gives 16 ms.
        if (static_cast<int>(juce::Time::getMillisecondCounter() - startedAt) > step.timeoutMs)
            return pass(false);
        // One question at a time; the next goes out on a tick after the answer has arrived.
        if (!pageDone && !evaluating)
            askPage(step.pageCondition);
    }

    void pass(bool ok)
    {
        const auto& step = steps[current];
        // detail() is called only on failure and before begin() moves the output mark, so it
        // describes the step that failed.
        expect(ok, step.what + (ok || !step.detail ? juce::String() : " (" + step.detail() + ")"));
        if (!ok && step.required)
            return begin(steps.size());
        begin(current + 1);
    }

    void askPage(const juce::String& script)
    {
        evaluating = true;
        const auto asked = generation;
        // The answer may arrive after the scenario is gone; the weak reference is then null and
        // the answer is dropped.
        juce::WeakReference<StudioScenario> self(this);
        browser.evaluateJavascript(script,
                                   [self, asked](juce::WebBrowserComponent::EvaluationResult result)
                                   {
                                       if (auto* scenario = self.get())
                                           scenario->pageAnswered(asked, result);
                                   });
    }

    void pageAnswered(int asked, const juce::WebBrowserComponent::EvaluationResult& result)
    {
        // Leaves evaluating alone, since it now belongs to the current step's question.
        if (generation != asked)
            return; // an answer for a step that has ended
        evaluating = false;
        if (const auto* value = result.getResult())
        {
            // Only a real boolean counts as yes: a script that gives 1 or the text "true" does not
            // fulfil the condition, but its value is kept for the failure message.
            pageSaysYes = value->isBool() && static_cast<bool>(*value);
            lastPageAnswer = value->isBool() ? (pageSaysYes ? "true" : "false") : value->toString();
        }
        else if (const auto* error = result.getError())
        {
            // pageSaysYes stays false, so the script is tried again until the time runs out. This
            // covers scripts that fail while the page is still loading.
            lastPageAnswer = "script error: " + error->message;
        }
    }

    void click(const juce::String& selector)
    {
        // JSON::toString quotes the selector and escapes the quotes inside it. No result is
        // awaited; if nothing matches, the step shows it by failing its conditions.
        browser.evaluateJavascript("document.querySelector(" + juce::JSON::toString(selector) + ").click()");
    }

    void play(Bytes bytes)
    {
        const std::lock_guard<std::mutex> lock(journal.mutex);
        // Due at once, so the audio thread takes it with one of its next blocks.
        journal.scheduled.push_back({epochMs(), std::move(bytes)});
    }

    // Accepts any note on status 99, as a beat uses several; velocity 0 counts as a note-off
    // below.
    static bool isGrooveNoteOn(const Bytes& b) { return b.size() == 3 && b[0] == 0x99 && b[2] > 0; }
    static bool isGrooveNoteOff(const Bytes& b)
    {
        return b.size() == 3 && (b[0] == 0x89 || (b[0] == 0x99 && b[2] == 0));
    }

    // Returns a copy, so the callers search and count without holding up the audio thread.
    std::vector<Bytes> outputFrom(size_t from)
    {
        const std::lock_guard<std::mutex> lock(journal.mutex);
        std::vector<Bytes> list;
        for (size_t i = from; i < journal.output.size(); ++i)
            list.push_back(journal.output[i].bytes);
        return list;
    }

    bool containsRun(const std::vector<Bytes>& run)
    {
        const auto out = outputFrom(outputMark);
        // Finds the run only when its messages are neighbours and in order; one foreign message in
        // between breaks it.
        return std::search(out.begin(), out.end(), run.begin(), run.end()) != out.end();
    }

    int countSinceMark(bool (*predicate)(const Bytes&))
    {
        const auto out = outputFrom(outputMark);
        return static_cast<int>(std::count_if(out.begin(), out.end(), predicate));
    }

    int countAll(bool (*predicate)(const Bytes&))
    {
        const auto out = outputFrom(0);
        return static_cast<int>(std::count_if(out.begin(), out.end(), predicate));
    }

    juce::String outputSinceMark()
    {
        const auto out = outputFrom(outputMark);
        juce::StringArray shown;
        // Shows 24 messages at most, while the number printed is the full count.
        for (size_t i = 0; i < std::min<size_t>(out.size(), 24); ++i)
            shown.add(hex(out[i]));
        return juce::String(static_cast<int>(out.size())) + " messages " + shown.joinIntoString(" ");
    }

    juce::String savedUi()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        // The state is JSON text whose "ui" is itself a string of JSON, as in
        // {"ui":"{\"toneId\":\"gm-piano\"}"}. That is why savedSettings() parses a second time.
        // Without "ui" the result is an empty string.
        return juce::JSON::parse(block.toString())["ui"].toString();
    }

    juce::var savedSettings() { return juce::JSON::parse(savedUi()); }

    KeyvaneProcessor& processor;
    HarnessPlayHead& playHead;
    Journal& journal;
    juce::WebBrowserComponent& browser;
    Expect expect;
    std::function<void()> onDone;
    std::vector<StudioStep> steps;
    size_t current = 0;
    // Index of the first output message that belongs to the current step.
    size_t outputMark = 0;
    juce::uint32 startedAt = 0;
    // Goes up by one with each step begun; askPage() stores it with the question and
    // pageAnswered() compares it.
    int generation = 0;
    bool evaluating = false;
    bool pageSaysYes = false;
    juce::String lastPageAnswer;

    JUCE_DECLARE_WEAK_REFERENCEABLE(StudioScenario)
};
} // namespace e2e
