// A page hears only what came after it opened, end to end (run with --notes-before-page): 1,000
// notes arrive while no editor is open; then a stream of numbered notes plays, one per block,
// while the editor opens and its page loads. The page counts what it hears and reports back with
// the moment its load event fired. Checks: none of the 1,000 reaches the page, and every note of
// the stream played after the page's load does. Prints how many stream notes from before the
// load the page heard (those that came while the editor was open and the page loading).

#include "Scenarios.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "support/Basics.h"
#include "support/PageServer.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace e2e;

namespace
{
constexpr int notesWithoutEditor = 1000;
constexpr int streamLength = 127 * 12; // about 8 s at one note per block
constexpr int afterLoadAtLeast = 100;  // the stream must go on well past the page's load

// The page: listens from its first script, notes the moment of its load event, and reports once
// the stream's last note has come (or 20 s after its load).
const char* const pageHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Notes before the page</title>
<script>
  const heard = [];
  let before = 0, other = 0, loadedAt = 0;
  window.KeyvaneHost.onNote((n) => {
    if (n.ch === 2) before++;
    else if (n.ch === 3 && n.on) heard.push(n.note * 127 + n.vel - 1);
    else other++;
  });
  window.addEventListener("load", () => {
    loadedAt = performance.timeOrigin + performance.now();
    const last = )"
                             "STREAM_LAST"
                             R"(;
    const give = () => fetch("/report", { method: "POST",
      body: JSON.stringify({ loadedAt, before, other, heard }) });
    const started = performance.now();
    (function wait() {
      if (heard.includes(last) || performance.now() - started > 20000) give();
      else setTimeout(wait, 50);
    })();
  });
</script></head><body><p>Listening for notes.</p></body></html>)";

// Runs one block per block's worth of time; from start() on, each block carries the next note of
// the stream (channel 3, its number as note * 127 + velocity - 1) and notes when it was played.
class StreamThread final : public juce::Thread
{
public:
    explicit StreamThread(KeyvaneProcessor& p) : Thread("harness audio"), processor(p) {}

    void run() override
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        const double blockMs = blockSize / sampleRate * 1000.0;
        auto next = juce::Time::getMillisecondCounterHiRes();
        for (int number = 0; !threadShouldExit();)
        {
            next += blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < next && !threadShouldExit())
                juce::Thread::sleep(1);
            midi.clear();
            if (number < streamLength)
            {
                const juce::uint8 on[] = {0x92, static_cast<juce::uint8>(number / 127),
                                          static_cast<juce::uint8>(number % 127 + 1)};
                midi.addEvent(on, 3, 0);
                const std::lock_guard<std::mutex> lock(mutex);
                playedAt.push_back(epochMs());
                ++number;
            }
            processor.processBlock(audio, midi);
        }
    }

    std::vector<double> played()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return playedAt;
    }

private:
    KeyvaneProcessor& processor;
    std::mutex mutex;
    std::vector<double> playedAt; // epoch ms at which stream note n went into processBlock
};

class NotesBeforePageApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane notes-before-page harness"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const int port = juce::URL(startUrl).getPort();
        if (!startUrl.startsWith("http://127.0.0.1:") || port <= 0)
            return failNow("KEYVANE_URL must be http://127.0.0.1:<port>/ (it is \"" + startUrl + "\")");
        server = std::make_unique<PageServer>(
            port, [this](const auto& method, const auto& path, const auto& body, auto& contentType)
            { return handle(method, path, body, contentType); });
        if (!server->isListening())
            return failNow("cannot listen on 127.0.0.1:" + juce::String(port));
        server->startThread();

        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(sampleRate, blockSize);

        // No editor: the notes' reports wait in the processor (as many as its queue keeps).
        juce::AudioBuffer<float> audio(2, blockSize);
        for (int i = 0; i < notesWithoutEditor; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(2, 60, static_cast<juce::uint8>(1 + i % 127)), 0);
            processor->processBlock(audio, midi);
        }

        stream = std::make_unique<StreamThread>(*processor);
        stream->startThread(juce::Thread::Priority::high);
        juce::Thread::sleep(100); // the stream runs before the editor opens, and on through its load

        editor.reset(processor->createEditorIfNeeded());
        if (editor == nullptr || dynamic_cast<KeyvaneEditor&>(*editor).getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");
        window = std::make_unique<juce::DocumentWindow>("Keyvane notes before the page", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setContentNonOwned(editor.get(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);

        juce::Timer::callAfterDelay(timeoutSeconds * 1000,
                                    [this]
                                    {
                                        if (!finished)
                                            failNow("timed out: the page did not report");
                                    });
    }

    void shutdown() override
    {
        server.reset();
        if (stream != nullptr)
            stream->stopThread(2000);
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        stream.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::String handle(const juce::String& method, const juce::String& path, const juce::String& body,
                        juce::String& contentType)
    {
        if (method == "GET" && (path == "/" || path.startsWith("/?")))
        {
            contentType = "text/html; charset=utf-8";
            return juce::String(pageHtml).replace("STREAM_LAST", juce::String(streamLength - 1));
        }
        if (method == "POST" && path == "/report")
        {
            const auto report = juce::JSON::parse(body);
            juce::MessageManager::callAsync([this, report] { finish(report); });
            return "{}";
        }
        contentType = {};
        return "not found";
    }

    void finish(const juce::var& report)
    {
        if (finished)
            return;
        finished = true;
        stream->stopThread(2000);

        const double loadedAt = report["loadedAt"];
        std::set<int> heard;
        if (const auto* numbers = report["heard"].getArray())
            for (const auto& n : *numbers)
                heard.insert(static_cast<int>(n));

        // A note played in the block that was running at the load may have gone in a moment
        // before it: only notes played a whole block after the load are owed to the page.
        const double blockMs = blockSize / sampleRate * 1000.0;
        const auto played = stream->played();
        int afterLoad = 0, missing = 0, heardBeforeLoad = 0, firstMissing = -1;
        for (size_t n = 0; n < played.size(); ++n)
        {
            const bool wasHeard = heard.count(static_cast<int>(n)) != 0;
            if (played[n] >= loadedAt + blockMs)
            {
                ++afterLoad;
                if (!wasHeard && missing++ == 0)
                    firstMissing = static_cast<int>(n);
            }
            else if (played[n] < loadedAt && wasHeard)
            {
                ++heardBeforeLoad;
            }
        }

        expect(static_cast<int>(report["before"]) == 0,
               "none of the " + juce::String(notesWithoutEditor) +
                   " notes from before the editor reached the page (" + report["before"].toString() +
                   " did)");
        expect(static_cast<int>(report["other"]) == 0, "the page heard no other notes");
        expect(afterLoad >= afterLoadAtLeast,
               "the stream went on after the page's load (" + juce::String(afterLoad) + " notes)");
        expect(missing == 0,
               "every one of the " + juce::String(afterLoad) +
                   " notes played after the page's load reached it (missing " + juce::String(missing) +
                   (firstMissing >= 0 ? ", the first number " + juce::String(firstMissing) : "") + ")");
        std::cout
            << "figure: stream notes played before the page's load that it heard (the editor was open): "
            << heardBeforeLoad << std::endl;

        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        (ok ? passes : failures)++;
    }

    void failNow(const juce::String& why)
    {
        finished = true;
        std::cout << "FAIL: " << why << std::endl;
        setApplicationReturnValue(1);
        quit();
    }

    std::unique_ptr<PageServer> server;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<StreamThread> stream;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    bool finished = false;
    int passes = 0;
    int failures = 0;
};
} // namespace

juce::JUCEApplicationBase* e2e::createNotesBeforePageApplication()
{
    return new NotesBeforePageApplication();
}
