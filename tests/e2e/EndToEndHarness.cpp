// The editor end to end, in its real web view: this program hosts one KeyvaneProcessor and
// its editor in a window, drives processBlock from an audio thread of its own with a play head
// it controls, and serves a test page on 127.0.0.1 (the address in KEYVANE_URL, which the
// editor loads). The page works through KeyvaneHost alone and reports back to this program by
// fetch; this program plays notes into the processor, moves the transport, records every MIDI
// message the processor writes and checks them. It prints, without asserting them, the native
// call round trip, the time from a played note to the page's event and the time from editor
// construction to a ready page. Exit status 0 when every check passed.
//
// With --studio it serves nothing: KEYVANE_URL is the reference studio, served by its own
// server, and the harness drives that page from outside (see "The studio scenario" below).
//
// Run it through tests/headless/editor-web-view.sh (private X display, HOME and port), and the
// studio scenario through tests/headless/studio.sh.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
// Both values are shared by prepareToPlay, the pacing of the audio thread and the play head, so
// the three must keep using them together. One block is 256 / 48000 s, about 5.33 ms, which is
// also the resolution of the times in the journal.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// Limits the whole run, in either application, on top of the limits that single steps have. The
// callback set up with it does nothing once the run has finished.
constexpr int timeoutSeconds = 120;

// Wall-clock milliseconds since the epoch. Times the page reports are subtracted from these in
// printFigures, so both sides have to use the same scale. The pacing of the audio thread uses
// JUCE's high-resolution counter instead.
double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

using Bytes = std::vector<int>;

// Formats a message the way the checks print it: {0x90, 60, 100} becomes "[90 3C 64]". The padding
// keeps a small value such as 5 at two digits, "05".
juce::String hex(const Bytes& bytes)
{
    juce::StringArray parts;
    for (auto b : bytes)
        parts.add(juce::String::toHexString(b).paddedLeft('0', 2).toUpperCase());
    return "[" + parts.joinIntoString(" ") + "]";
}

// A play head that the page moves through the harness: no position until the first change.
class HarnessPlayHead final : public juce::AudioPlayHead
{
public:
    // These three are atomic because the message thread (studio steps) or the HTTP thread
    // (/transport) writes them while the audio thread reads them. Both writers set hasPosition
    // last, so the first position handed out already carries the tempo and playing state that were
    // asked for.
    std::atomic<bool> hasPosition{false};
    std::atomic<double> bpm{120.0};
    std::atomic<bool> playing{false};

    // Reports the position at the start of the block being processed. It reads ppq, a plain double
    // that advance() changes, so it has to be called from the audio thread, inside processBlock,
    // which is where JUCE lets a processor ask for it.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition.load())
            return {};
        PositionInfo info;
        info.setBpm(bpm.load());
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing.load());
        return info;
    }

    // Runs after processBlock, so that the block just processed saw its own start and not its end.
    // At 120 BPM a block adds 256 / 48000 * 120 / 60, about 0.0107 quarter notes. While stopped,
    // ppq stays where it is, and playing again goes on from there.
    void advance(int numSamples) // audio thread, after each block
    {
        if (hasPosition.load() && playing.load())
            ppq += numSamples / sampleRate * bpm.load() / 60.0;
    }

private:
    double ppq = 0.0; // audio thread only
};

// What the harness saw and did, shared by its threads.
struct Journal
{
    // A message waiting to be played. The time is an epochMs() value; the first block that starts
    // at or after it takes the message.
    struct Scheduled
    {
        double at;
        Bytes bytes;
    };
    // A message the processor wrote, stamped with the start of its block. The position inside the
    // block is not kept, so messages of one block share one time and their order in the vector is
    // what tells them apart.
    struct Output
    {
        double at;
        Bytes bytes;
    };

    // Guards the members below, which the audio, HTTP and message threads share while the run is
    // going. It is not recursive: code that runs while it is held, such as checkOutput() and
    // printFigures() under finish(), must not lock it again.
    std::mutex mutex;
    std::vector<Scheduled> scheduled;     // notes to play into the processor
    // A later note-on with the same number overwrites the earlier time, whatever its channel, so a
    // latency is meaningful only for note numbers that are played in once. The /inject request
    // gives each of its notes a number of its own.
    std::map<int, double> noteInjectedAt; // note number -> start of the block that carried it
    std::vector<Output> output;           // everything the processor wrote
    // Named moments the page sets through /mark. checkOutput() uses them in pairs as the start and
    // end of a time window over the output.
    std::map<juce::String, double> marks;
    std::vector<juce::var> reports;
    int pageLoads = 0;
};

// Stands in for the host's audio callback: it calls processBlock in real time, feeds in the
// scheduled notes and files what comes out. It keeps references only, so it must be stopped before
// the processor, the play head or the journal goes away.
class AudioThread final : public juce::Thread
{
public:
    AudioThread(KeyvaneProcessor& p, HarnessPlayHead& head, Journal& j)
        : Thread("harness audio"), processor(p), playHead(head), journal(j)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        const double blockMs = blockSize / sampleRate * 1000.0;
        // The deadline is advanced by a fixed step from the starting moment and not from the
        // current time, so that the inexact sleeps do not add up to drift. After a late block the
        // next deadlines have already passed, and blocks follow without a wait until the schedule
        // is caught up.
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (!threadShouldExit())
        {
            next += blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < next && !threadShouldExit())
                juce::Thread::sleep(1);

            // Taken once, after the wait, and used for both the notes going in and the messages
            // coming out, so an injected note and the output of the same block carry the same
            // time.
            const double blockStart = epochMs();
            // The buffer carries MIDI both into and out of processBlock. Without this clear, the
            // output of the previous block would be played back in as input. For the same reason
            // the due notes are added before the call and the result is recorded after it.
            midi.clear();
            takeDueNotes(midi, blockStart);
            processor.processBlock(audio, midi);
            record(midi, blockStart);
            playHead.advance(blockSize);
        }
    }

private:
    // Moves the messages that are due from the journal into the block, all at sample 0. They keep
    // their order in the list, so a note-off scheduled behind its note-on stays behind it even
    // when one block takes both.
    void takeDueNotes(juce::MidiBuffer& midi, double now)
    {
        // The lock is held for this scan only, and not across processBlock, so the other threads
        // do not wait for the processor.
        const std::lock_guard<std::mutex> lock(journal.mutex);
        auto& list = journal.scheduled;
        for (auto it = list.begin(); it != list.end();)
        {
            // With blocks starting at 1000 and 1005.33 ms, a message due at 1003 is skipped by the
            // first and taken by the second. The scan goes on past it, since the list need not be
            // sorted by time.
            if (it->at > now)
            {
                ++it;
                continue;
            }
            std::vector<juce::uint8> raw(it->bytes.begin(), it->bytes.end());
            midi.addEvent(raw.data(), static_cast<int>(raw.size()), 0);
            // Masking off the channel makes a note-on of any channel count: 0x94 & 0xF0 is 0x90.
            // The time stored is that of the block and not the scheduled one, so the latency
            // figure leaves out the wait for a block to start.
            if ((it->bytes[0] & 0xF0) == 0x90)
                journal.noteInjectedAt[it->bytes[1]] = now;
            it = list.erase(it);
        }
    }

    void record(const juce::MidiBuffer& midi, double at)
    {
        // Blocks without output return here and do not take the lock.
        if (midi.isEmpty())
            return;
        const std::lock_guard<std::mutex> lock(journal.mutex);
        // The bytes are copied because the metadata only points into the MIDI buffer, which is
        // cleared for the next block.
        for (const auto metadata : midi)
            journal.output.push_back({at, Bytes(metadata.data, metadata.data + metadata.numBytes)});
    }

    KeyvaneProcessor& processor;
    HarnessPlayHead& playHead;
    Journal& journal;
};

// A minimal HTTP/1.1 server on 127.0.0.1, one request per connection, one connection at a time.
class PageServer final : public juce::Thread
{
public:
    using Handler = std::function<juce::String(const juce::String& method, const juce::String& path,
                                               const juce::String& body, juce::String& contentType)>;

    // Listening starts here and not in run(), so the owner can check isListening() before starting
    // the thread. With port 0 the system picks a free port, which port() then reports.
    PageServer(int port, Handler h) : Thread("harness http"), handler(std::move(h))
    {
        listening = listener.createListener(port, "127.0.0.1");
    }

    // The exit flag is set first, so that when closing the listener ends the wait for a
    // connection, the loop sees the flag and leaves. A handler still busy at that point has three
    // seconds to return.
    ~PageServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread(3000);
    }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }

    // Requests are served one after the other on this thread, and the handler runs here too. A
    // handler that waits therefore holds up the requests behind it, and whatever it shares with
    // other threads needs a lock or an atomic.
    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
            if (connection != nullptr)
                serve(*connection);
        }
    }

private:
    void serve(juce::StreamingSocket& socket)
    {
        juce::MemoryBlock received;
        int headerEnd = -1;
        char buffer[4096];
        // A request may arrive in pieces. The search runs over everything received so far, so a
        // blank line split between two reads is still found. Two seconds without data, or a closed
        // connection, drops the request without an answer.
        while (headerEnd < 0)
        {
            if (socket.waitUntilReady(true, 2000) != 1)
                return;
            const int n = socket.read(buffer, sizeof(buffer), false);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
            headerEnd = received.toString().indexOf("\r\n\r\n");
        }

        const auto text = received.toString();
        const auto head = text.substring(0, headerEnd);
        const auto requestLine = head.upToFirstOccurrenceOf("\r\n", false, false);
        const auto method = requestLine.upToFirstOccurrenceOf(" ", false, false);
        const auto path =
            requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
        // Stays 0 when the header is absent, as for a plain GET; the loop below then reads nothing
        // more and the body is empty.
        int contentLength = 0;
        for (const auto& line : juce::StringArray::fromLines(head))
            if (line.startsWithIgnoreCase("content-length:"))
                contentLength = line.fromFirstOccurrenceOf(":", false, false).trim().getIntValue();

        // headerEnd is a character index and is used here as a byte offset, which holds as long as
        // the request head is ASCII. The 4 steps over the blank line's \r\n\r\n.
        const auto bodyStart = static_cast<size_t>(headerEnd + 4);
        while (received.getSize() < bodyStart + static_cast<size_t>(contentLength))
        {
            if (socket.waitUntilReady(true, 2000) != 1)
                return;
            const int n = socket.read(buffer, sizeof(buffer), false);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
        }
        // The body is cut from the raw bytes and not from the decoded text, because Content-Length
        // counts bytes: a body with one two-byte character has one character fewer than its length
        // says.
        const auto body =
            juce::String::fromUTF8(static_cast<const char*>(received.getData()) + bodyStart, contentLength);

        // The content type doubles as the handler's status. A handler that leaves it alone answers
        // 200 with JSON; one that empties it answers 404 as plain text.
        juce::String contentType = "application/json";
        const auto response = handler(method, path, body, contentType);
        // Converted to UTF-8 before the header is built, since Content-Length must be the number
        // of bytes sent and not the number of characters.
        const auto responseBody = response.toStdString();
        const auto status = contentType.isEmpty() ? "404 Not Found" : "200 OK";
        // no-store keeps the web view from answering a later load from its cache, which matters to
        // the checks that count page loads. Connection: close tells the client that this socket
        // takes no second request.
        const auto header = juce::String("HTTP/1.1 ") + status + "\r\nContent-Type: " +
                            (contentType.isEmpty() ? juce::String("text/plain") : contentType) +
                            "\r\nContent-Length: " + juce::String(static_cast<int>(responseBody.size())) +
                            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        const auto all = header.toStdString() + responseBody;
        socket.write(all.data(), static_cast<int>(all.size()));
    }

    juce::StreamingSocket listener;
    bool listening = false;
    Handler handler;
};

struct Figures
{
    // Nearest-rank percentile: the value at position ceil(p * n) in sorted order. With 10 values,
    // p = 0.5 gives index 4, the fifth smallest, and p = 0.95 gives ceil(9.5) - 1 = 9, the
    // largest. p must be above 0. The vector is taken by value because it is sorted here; an empty
    // one gives 0.
    static double percentile(std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    }

    static juce::String describe(const std::vector<double>& values)
    {
        return "median " + juce::String(percentile(values, 0.5), 2) + " ms, p95 " +
               juce::String(percentile(values, 0.95), 2) + " ms (" +
               juce::String(static_cast<int>(values.size())) + " samples)";
    }
};

//==============================================================================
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
    // Counted from the moment the step begins, before its action runs.
    int timeoutMs = 10000;
    bool required = false; // the steps after it make no sense when it fails
};

// Runs the steps one at a time from a timer on the message thread. begin() performs a step's
// action, timerCallback() polls until both of its conditions hold or its time is up, and pass()
// records the result and begins the next. Script answers come back on the same thread, so the
// fields need no lock; only the journal does.
class StudioScenario final : private juce::Timer
{
public:
    using Expect = std::function<void(bool ok, const juce::String& what)>;

    StudioScenario(KeyvaneProcessor& p, HarnessPlayHead& head, Journal& j, juce::WebBrowserComponent& page,
                   Expect e, std::function<void()> done)
        : processor(p), playHead(head), journal(j), browser(page), expect(std::move(e)),
          onDone(std::move(done))
    {
        // The steps' functions capture this object, so it has to stay at one address for as long
        // as they exist.
        steps = makeSteps();
    }

    ~StudioScenario() override { stopTimer(); }

    void start()
    {
        // The first step is set up before the timer starts, so no tick sees a step without its
        // start time and output mark.
        begin(0);
        startTimer(100);
    }

private:
    static constexpr const char* firstTone = "#tone-list button";
    static constexpr const char* key60 = "#keyboard .key[data-note=\"60\"]";

    // The order of the list matters, since later steps build on what earlier ones left behind: the
    // tone chosen by the first click is looked for in the saved state, the groove steps need the
    // transport that Play's step starts, and the last step expects both the tone and the groove
    // picked before.
    std::vector<StudioStep> makeSteps()
    {
        std::vector<StudioStep> list;

        // This one has a minute, because the page and its web view are still starting, and it is
        // required: the steps after it click elements that exist only once the page is up.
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
                 // Bank select high, bank select low and program change must be neighbours in this
                 // order; another message between them would make the step fail.
                 return containsRun({{0xB0, 0x00, 0x00}, {0xB0, 0x20, 0x00}, {0xC0, 0x00}});
             },
             [this] { return "output since the click: " + outputSinceMark(); }});

        // There is no action here: the step waits for a further effect of the click before it, in
        // the processor's saved state this time and not in its MIDI output.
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
                 // The transport is running before the groove is started, so Play meets a host
                 // that is already playing. A groove has to be selected first, hence the click in
                 // the list before the click on Play.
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

        // The counts cover the whole run, because a note-on from before this step may get its
        // note-off during it. They can also be equal for a moment between two notes of a running
        // groove, so the page must show Play as no longer active as well.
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

        // The note is left held on purpose of the sequence: the next step sends its note-off and
        // expects the same key to go out.
        list.push_back({"studio: a note played into the plug-in (90 3C 64) lit key 60 on the keyboard strip",
                        [this] {
                            play({0x90, 60, 100});
                        },
                        "document.querySelector('" + juce::String(key60) + "').classList.contains('lit')",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; }});

        list.push_back({"studio: its note-off (80 3C 00) put the key out",
                        [this] {
                            play({0x80, 60, 0});
                        },
                        "!document.querySelector('" + juce::String(key60) + "').classList.contains('lit')",
                        {},
                        [this] { return "the page answered " + lastPageAnswer; }});

        list.push_back({"studio: Save put the page's settings in the next getStateInformation",
                        [this]
                        {
                            processor.setPageState({}); // forget what the tone's click kept
                            click("#state-save");
                        },
                        {},
                        [this]
                        {
                            // When the saved text is empty or is not a JSON object, these lookups
                            // give void values, the comparisons are false and the step keeps
                            // waiting.
                            const auto s = savedSettings();
                            return s["studio"] == juce::var(1) && s["toneId"] == juce::var("gm-piano") &&
                                   s["groove"] == juce::var("rock");
                        },
                        [this] { return "\"ui\": " + savedUi(); }});
        return list;
    }

    // Starts the step at this index, or ends the scenario when the index is past the last one.
    // pass() uses the second case to stop early after a required step has failed.
    void begin(size_t index)
    {
        current = index;
        if (current >= steps.size())
        {
            stopTimer();
            onDone();
            return;
        }
        // A new generation makes pageAnswered() ignore answers to scripts that the previous step
        // sent, so a late "true" cannot pass this step.
        ++generation;
        evaluating = false;
        pageSaysYes = false;
        lastPageAnswer = {};
        startedAt = juce::Time::getMillisecondCounter();
        {
            // The mark is set before the action, so that output caused by the action counts as
            // new. The braces release the lock before the action runs: an action that calls play()
            // takes the same mutex and would otherwise block for good.
            const std::lock_guard<std::mutex> lock(journal.mutex);
            outputMark = journal.output.size();
        }
        if (steps[current].act)
            steps[current].act();
    }

    // The harness's condition is tested afresh on each tick, while a yes from the page is kept
    // until the next step. A step with a page condition therefore needs two ticks at least, one to
    // ask and one to see the answer.
    void timerCallback() override
    {
        if (current >= steps.size())
            return;
        const auto& step = steps[current];
        const bool harnessSaysYes = !step.condition || step.condition();
        const bool pageDone = step.pageCondition.isEmpty() || pageSaysYes;
        if (harnessSaysYes && pageDone)
            return pass(true);
        // Success is tested before this, so a step whose conditions hold on its last tick still
        // passes. The subtraction is unsigned and stays right when the 32-bit millisecond counter
        // wraps.
        if (static_cast<int>(juce::Time::getMillisecondCounter() - startedAt) > step.timeoutMs)
            return pass(false);
        // One script is in flight at a time; after an answer other than true, the next tick asks
        // again.
        if (!pageDone && !evaluating)
            askPage(step.pageCondition);
    }

    void pass(bool ok)
    {
        const auto& step = steps[current];
        // The detail is built for a failed step only, since it may copy the output or ask the
        // processor for its state.
        expect(ok, step.what + (ok || !step.detail ? juce::String() : " (" + step.detail() + ")"));
        if (!ok && step.required)
            return begin(steps.size());
        begin(current + 1);
    }

    // The answer arrives later and may outlive both the step and this object. The generation
    // handed along covers the first case and the weak reference the second.
    void askPage(const juce::String& script)
    {
        evaluating = true;
        const auto asked = generation;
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
        // Tested before the evaluating flag is cleared: the flag now belongs to the current step,
        // which may have a script of its own in flight.
        if (generation != asked)
            return; // an answer for a step that has ended
        evaluating = false;
        if (const auto* value = result.getResult())
        {
            // Only a real boolean true counts as yes. A string or a number is kept as text for the
            // failure message but does not pass the step.
            pageSaysYes = value->isBool() && static_cast<bool>(*value);
            lastPageAnswer = value->isBool() ? (pageSaysYes ? "true" : "false") : value->toString();
        }
        else if (const auto* error = result.getError())
        {
            lastPageAnswer = "script error: " + error->message;
        }
    }

    // Clicks the first element that matches. JSON quoting turns the selector into a valid script
    // string, including any quotes inside it. No result is read, so a selector without a match
    // shows up as the step timing out.
    void click(const juce::String& selector)
    {
        browser.evaluateJavascript("document.querySelector(" + juce::JSON::toString(selector) + ").click()");
    }

    // Due at once, so the next block that starts takes it.
    void play(Bytes bytes)
    {
        const std::lock_guard<std::mutex> lock(journal.mutex);
        journal.scheduled.push_back({epochMs(), std::move(bytes)});
    }

    // Groove notes are told apart by their channel, the tenth (status 0x99). By MIDI's rule a
    // note-on with velocity 0 is a note-off, so it is counted by the function below and not by
    // this one.
    static bool isGrooveNoteOn(const Bytes& b) { return b.size() == 3 && b[0] == 0x99 && b[2] > 0; }
    static bool isGrooveNoteOff(const Bytes& b)
    {
        return b.size() == 3 && (b[0] == 0x89 || (b[0] == 0x99 && b[2] == 0));
    }

    // Copies the messages under the lock, so that searching, counting and printing happen without
    // holding up the audio thread. An index at the end of the output gives an empty list.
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
        for (size_t i = 0; i < std::min<size_t>(out.size(), 24); ++i)
            shown.add(hex(out[i]));
        return juce::String(static_cast<int>(out.size())) + " messages " + shown.joinIntoString(" ");
    }

    // Takes the same route as a host saving its project: the whole state is fetched and parsed as
    // JSON. Its "ui" property is a string that itself holds the page's JSON, which is why
    // savedSettings() parses a second time.
    juce::String savedUi()
    {
        juce::MemoryBlock block;
        processor.getStateInformation(block);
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
    // An index into journal.output. It stays valid because messages are only ever added to that
    // vector.
    size_t outputMark = 0;
    juce::uint32 startedAt = 0;
    int generation = 0;
    bool evaluating = false;
    bool pageSaysYes = false;
    juce::String lastPageAnswer;

    JUCE_DECLARE_WEAK_REFERENCEABLE(StudioScenario)
};

// Sets up the processor, the audio thread and the editor, then leaves the lead to the page, whose
// requests reach handle() on the HTTP thread, or to the studio scenario. finish() or
// finishStudio() runs on the message thread, prints the verdict, sets the exit status and quits.
class EndToEndApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane end-to-end harness"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // With false, JUCE would let a second run hand its command line to the one already going and
    // quit.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        studioMode = juce::StringArray::fromTokens(commandLine, true).contains("--studio");
        const int port = juce::URL(startUrl).getPort();
        // A missing port fails here as well. The address has to be on this machine, because
        // outside studio mode the harness opens that very port itself.
        if (!startUrl.startsWith("http://127.0.0.1:") || port <= 0)
            return failNow("KEYVANE_URL must be http://127.0.0.1:<port>/ (it is \"" + startUrl + "\")");

        if (!studioMode) // the studio comes from its own server
        {
            // The server has to be up before the editor is created, since the editor loads its
            // start page from it.
            server = std::make_unique<PageServer>(
                port, [this](const auto& method, const auto& path, const auto& body, auto& contentType)
                { return handle(method, path, body, contentType); });
            if (!server->isListening())
                return failNow("cannot listen on 127.0.0.1:" + juce::String(port));
            server->startThread();
        }

        // The wrapper type is picked up by the next processor constructed, so it is set just
        // before and put back just after.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        // The play head is in place and the processor is prepared before the audio thread makes
        // its first call to processBlock.
        processor->setPlayHead(&playHead);
        processor->prepareToPlay(sampleRate, blockSize);
        audioThread = std::make_unique<AudioThread>(*processor, playHead, journal);
        audioThread->startThread(juce::Thread::Priority::high);

        // The starting point of the construction-to-ready figure, so nothing else should come
        // between this line and the creation of the editor.
        editorCreatedAt = epochMs();
        editor.reset(processor->createEditorIfNeeded());
        if (editor == nullptr || dynamic_cast<KeyvaneEditor&>(*editor).getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");

        window = std::make_unique<juce::DocumentWindow>("Keyvane end to end", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        // The window shows the editor without owning it. The editor belongs to the unique_ptr,
        // which is why shutdown() takes it out of the window before deleting it.
        window->setContentNonOwned(editor.get(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);
        if (studioMode)
            startStudio();

        juce::Timer::callAfterDelay(timeoutSeconds * 1000,
                                    [this]
                                    {
                                        if (!finished)
                                            failNow("timed out after " + juce::String(timeoutSeconds) +
                                                    " s: the page did not finish");
                                    });
    }

    void shutdown() override
    {
        // The order follows who uses whom. The scenario's timer, the HTTP handler and the audio
        // thread are stopped first; the editor then goes before its processor, and the processor
        // drops its pointer to the play head. The null checks cover a run that initialise() ended
        // early.
        studio.reset();
        server.reset();
        if (audioThread != nullptr)
            audioThread->stopThread(2000);
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        if (processor != nullptr)
            processor->setPlayHead(nullptr);
        audioThread.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::String handle(const juce::String& method, const juce::String& path, const juce::String& body,
                        juce::String& contentType)
    {
        const auto request = juce::JSON::parse(body);
        // A query is accepted too, so the start page is also served for an address such as
        // "/?x=1". The file is read from disk on each load.
        if (method == "GET" && (path == "/" || path.startsWith("/?")))
        {
            contentType = "text/html; charset=utf-8";
            return juce::File(KEYVANE_E2E_PAGE).loadFileAsString();
        }
        if (method != "POST")
        {
            contentType = {};
            return "not found";
        }

        // Held for the rest of the request, so a request that adds several messages adds them as
        // one: the audio thread cannot take part of the list in between.
        const std::lock_guard<std::mutex> lock(journal.mutex);
        // The page asks this on each load. Its own variables are lost when it is reloaded, so the
        // count kept here tells it whether it is on its first visit (1) or its second (2).
        if (path == "/phase")
        {
            auto* answer = new juce::DynamicObject();
            answer->setProperty("phase", ++journal.pageLoads);
            answer->setProperty("version", JucePlugin_VersionString);
            answer->setProperty("host", juce::PluginHostType().getHostDescription());
            return juce::JSON::toString(juce::var(answer), true);
        }
        if (path == "/transport")
        {
            playHead.bpm = static_cast<double>(request["bpm"]);
            playHead.playing = static_cast<bool>(request["playing"]);
            playHead.hasPosition = true;
        }
        else if (path == "/mark")
        {
            journal.marks[request["name"].toString()] = epochMs();
        }
        else if (path == "/inject")
        {
            // With count 3 and an interval of 100 ms, the note-ons for 40, 41 and 42 fall at 0,
            // 100 and 200 ms after the start, their note-offs at 50, 150 and 250, the controller
            // message at 300 and the program change at 400. Note numbers stay within MIDI's 127 up
            // to a count of 88.
            const int count = request["count"];
            const double interval = request["intervalMs"];
            const double start = epochMs() + 50.0;
            for (int i = 0; i < count; ++i)
            {
                journal.scheduled.push_back({start + i * interval, {0x94, 40 + i, 100}});
                journal.scheduled.push_back({start + (i + 0.5) * interval, {0x84, 40 + i, 0}});
            }
            journal.scheduled.push_back({start + count * interval, {0xB1, 64, 127}});
            journal.scheduled.push_back({start + (count + 1) * interval, {0xC2, 5}});
        }
        else if (path == "/log")
        {
            std::cout << "page: " << body << std::endl;
        }
        else if (path == "/report")
        {
            journal.reports.push_back(request);
            // finish() is posted to the message thread because it locks the journal, which this
            // thread holds here, and because it ends the application. Being posted twice does no
            // harm: the second call returns at once.
            if (static_cast<int>(request["phase"]) >= 2 || journal.reports.size() >= 2)
                juce::MessageManager::callAsync([this] { finish(); });
        }
        return "{}";
    }

    void finish()
    {
        if (finished)
            return;
        finished = true;
        // The audio thread is stopped before the journal is locked. The other way round it could
        // be waiting for that lock in record() and would not end within the timeout.
        audioThread->stopThread(2000);

        const std::lock_guard<std::mutex> lock(journal.mutex);
        for (const auto& report : journal.reports)
        {
            if (const auto* checks = report["checks"].getArray())
                for (const auto& c : *checks)
                    expect(static_cast<bool>(c["ok"]),
                           "page " + report["phase"].toString() + ": " + c["name"].toString() +
                               (c["ok"] ? juce::String() : " " + c["detail"].toString()));
        }
        // Exactly two: the first load and the one that the page's retry causes.
        expect(journal.pageLoads == 2, "retryOnline() loaded the start page again (page loads: " +
                                           juce::String(journal.pageLoads) + ")");
        // Compared as text, so a changed spacing of the same JSON would fail as well.
        expect(processor->getPageState() == R"({"a":1})",
               "the processor keeps the page state the page saved");
        checkOutput();
        printFigures();

        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    // Checks the complete output after the audio thread has ended. The caller holds the journal's
    // lock.
    void checkOutput()
    {
        std::vector<Bytes> all;
        for (const auto& o : journal.output)
            all.push_back(o.bytes);
        // The position of the first equal message at or after `from`, or -1. The results are
        // signed so that -1 can be compared with real positions.
        const auto indexOf = [&all](const Bytes& b, size_t from = 0)
        {
            for (size_t i = from; i < all.size(); ++i)
                if (all[i] == b)
                    return static_cast<long>(i);
            return -1L;
        };

        const auto tone = indexOf({0xB1, 0x00, 0x00});
        // The three positions must be consecutive, for example 7, 8 and 9, so a message slipped in
        // between fails the check.
        expect(tone >= 0 && indexOf({0xB1, 0x20, 0x03}) == tone + 1 && indexOf({0xC1, 0x05}) == tone + 2,
               "selectTone sent B1 00 00, B1 20 03, C1 05 in one go");
        const auto noteOn = indexOf({0x90, 0x3C, 0x64});
        // The search starts at the note-on, so an earlier note-off does not count. A missing one
        // gives -1, which is never greater than noteOn.
        expect(noteOn >= 0 && indexOf({0x80, 0x3C, 0x00}, static_cast<size_t>(noteOn)) > noteOn,
               "sendMidi sent 90 3C 64 and then 80 3C 00");
        expect(indexOf({0xC0, 0x05}) >= 0, "sendMidi([192, 5.7]) sent C0 05");
        expect(std::none_of(all.begin(), all.end(), [](const Bytes& b) { return b.empty() || b[0] < 0x80; }),
               "no message without a status byte went out");
        // Recognises what /inject played in: everything on the fifth channel (low nibble 4) and
        // the two closing messages, B1 40 7F and C2 05. The page's own messages must differ from
        // these for the check to tell the two apart.
        expect(std::none_of(all.begin(), all.end(),
                            [](const Bytes& b) {
                                return b.empty() || (b[0] & 0x0F) == 4 || b == Bytes{0xB1, 64, 127} ||
                                       b == Bytes{0xC2, 5};
                            }),
               "the notes played into the plug-in did not come out");

        if (failures > 0)
        {
            juce::StringArray shown;
            for (size_t i = 0; i < std::min<size_t>(all.size(), 40); ++i)
                shown.add(hex(all[i]));
            std::cout << "output (" << all.size() << " messages): " << shown.joinIntoString(" ") << std::endl;
        }

        // Needs the groove player.
        const auto between = [this](const juce::String& from, const juce::String& to, auto predicate)
        {
            // The window includes its start and excludes its end. It is compared with the start of
            // the block that wrote a message, not with the message's own place in that block.
            const double start = journal.marks.count(from) ? journal.marks[from] : 0.0;
            const double end = journal.marks.count(to) ? journal.marks[to] : 0.0;
            int n = 0;
            for (const auto& o : journal.output)
                if (o.at >= start && o.at < end && predicate(o.bytes))
                    ++n;
            return n;
        };
        const auto grooveOn = [](const Bytes& b)
        { return b.size() == 3 && b[0] == 0x99 && b[1] == 36 && b[2] > 0; };
        const auto grooveOff = [](const Bytes& b)
        { return b.size() == 3 && (b[0] == 0x89 || (b[0] == 0x99 && b[2] == 0)) && b[1] == 36; };
        expect(between("groove-play", "groove-stop", grooveOn) >= 2,
               "groove: playGroove played 99 24 6E on the host's timeline (needs the groove player)");
        expect(between("groove-quiet", "groove-quiet-end", grooveOn) == 0,
               "groove: nothing plays after stopGroove (needs the groove player)");
        // Counted over the whole run and not within a window, because the last note-off may come
        // after the mark set at the stop.
        expect(std::count_if(all.begin(), all.end(), grooveOn) ==
                   std::count_if(all.begin(), all.end(), grooveOff),
               "groove: every groove note-on got its note-off");
    }

    // ---- the studio scenario

    void startStudio()
    {
        // The scenario works on the same processor, play head and journal as the audio thread, and
        // on the browser owned by the editor, so it has to be destroyed before the editor.
        studio = std::make_unique<StudioScenario>(
            *processor, playHead, journal, *dynamic_cast<KeyvaneEditor&>(*editor).getBrowser(),
            [this](bool ok, const juce::String& what) { expect(ok, what); }, [this] { finishStudio(); });
        studio->start();
    }

    // Called from inside the scenario's own begin(), so the scenario must not be deleted here;
    // shutdown() does that later.
    void finishStudio()
    {
        if (finished)
            return;
        finished = true;
        audioThread->stopThread(2000);
        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    void printFigures()
    {
        if (journal.reports.empty())
            return;
        // The figures come from the first report alone.
        const auto& first = journal.reports.front();

        std::vector<double> roundTrips;
        if (const auto* values = first["roundTripsMs"].getArray())
            for (const auto& v : *values)
                roundTrips.push_back(static_cast<double>(v));

        std::vector<double> latencies;
        if (auto* received = first["noteReceivedAt"].getDynamicObject())
            for (const auto& property : received->getProperties())
            {
                // The page's object is keyed by note number as text, "40" and so on. A number that
                // was never played in is left out of the figures.
                const int note = property.name.toString().getIntValue();
                if (journal.noteInjectedAt.count(note))
                    latencies.push_back(static_cast<double>(property.value) - journal.noteInjectedAt[note]);
            }

        std::cout << "figure: native call round trip (kvInfo): " << Figures::describe(roundTrips) << ", mean "
                  << juce::String(static_cast<double>(first["roundTripMeanMs"]), 2) << " ms" << std::endl;
        std::cout << "figure: note played into processBlock -> kvNote on the page: "
                  << Figures::describe(latencies) << std::endl;
        std::cout << "figure: editor construction -> page ready with KeyvaneHost (keyvane-host-ready already "
                     "sent): "
                  << juce::String(static_cast<double>(first["firstScriptAt"]) - editorCreatedAt, 1) << " ms"
                  << std::endl;
    }

    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        (ok ? passes : failures)++;
    }

    // Setting the flag first silences finish(), finishStudio() and the timeout that may still
    // follow. quit() only asks the message loop to end, so callers still have to return by
    // themselves, and shutdown() then clears up whatever had been created.
    void failNow(const juce::String& why)
    {
        finished = true;
        std::cout << "FAIL: " << why << std::endl;
        setApplicationReturnValue(1);
        quit();
    }

    // The play head and the journal are declared first and so destroyed last, after the objects
    // below that keep references or pointers to them.
    HarnessPlayHead playHead;
    Journal journal;
    std::unique_ptr<PageServer> server;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<AudioThread> audioThread;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<StudioScenario> studio;
    bool studioMode = false;
    double editorCreatedAt = 0.0;
    bool finished = false;
    int passes = 0;
    int failures = 0;
};

// The offline page and the update check, end to end (run with --offline-and-update). The start
// page (KEYVANE_URL, http://127.0.0.1:<port>/) is unreachable at first; this program opens that
// port itself later. The update check is pointed at a second server of this program, which
// publishes a newer version once the harness lets it. Each step reads the page's state
// through the web view's script evaluation. With KEYVANE_E2E_SCREENSHOTS naming a folder, the
// window is captured there (`import`) at the offline page, the update banner and the cached copy.
class OfflineAndUpdateApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane offline and update harness"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        startPort = juce::URL(startUrl).getPort();
        if (!startUrl.startsWith("http://127.0.0.1:") || startPort <= 0)
            return failNow("KEYVANE_URL must be http://127.0.0.1:<port>/ (it is \"" + startUrl + "\")");

        // Port 0 lets the system choose, so this server cannot collide with the start page's port,
        // which has to stay closed until the harness opens it.
        siteServer = std::make_unique<PageServer>(
            0, [this](const auto& method, const auto& path, const auto&, auto& contentType)
            { return serveSite(method, path, contentType); });
        if (!siteServer->isListening())
            return failNow("cannot listen on 127.0.0.1");
        siteServer->startThread();

        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);

        // The address can be formed only now that the site server has its port. The data folder is
        // the one the editor itself uses, which is where a later step puts its cached files.
        UpdateCheck::Settings settings{"http://127.0.0.1:" + juce::String(siteServer->port()),
                                       KeyvaneEditor::dataDir(), JucePlugin_VersionString};
        settings.connectionTimeoutMs = 60000; // the version record waits for the harness
        // Longer than the connection timeout above, so that waiting for the held-back answer does
        // not run into the job's deadline first.
        settings.jobDeadlineMs = 120000;
        editor = std::make_unique<KeyvaneEditor>(*processor, settings);
        if (editor->getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");

        window = std::make_unique<juce::DocumentWindow>("Keyvane offline", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setContentNonOwned(editor.get(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);

        juce::Timer::callAfterDelay(timeoutSeconds * 1000,
                                    [this]
                                    {
                                        if (!finished)
                                        {
                                            screenshot("timed-out.png");
                                            failNow("timed out after " + juce::String(timeoutSeconds) + " s");
                                        }
                                    });
        // Starts the chain of steps. Each step passes the next one as a continuation, so nothing
        // more is done here.
        showsBuiltInOfflinePage();
    }

    void shutdown() override
    {
        // Releases a version request that may still be waiting in serveSite(). Otherwise the site
        // server's thread could stay blocked for up to a minute, longer than its destructor waits.
        versionReleased.signal();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        processor.reset();
        startServer.reset();
        siteServer.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    static constexpr const char* bannerText = R"(\u2728 Keyvane 0.4.0 is ready \u00b7 click to update)";

    juce::String serveSite(const juce::String& method, const juce::String& path, juce::String& contentType)
    {
        if (method == "GET" && path == "/plugin/version.json")
        {
            // Holds the answer back until the harness signals, so the banner cannot show before
            // its step. As the server takes one connection at a time, other requests to it wait as
            // well. After a minute the record is sent anyway.
            versionReleased.wait(60000);
            return R"({"latest": "0.4.0", "url": "https://example.invalid/download", "notes": "harness"})";
        }
        contentType = {}; // the offline copies: not found, so nothing is stored
        return "not found";
    }

    juce::String serveStartPage(const juce::String& method, const juce::String& path,
                                juce::String& contentType)
    {
        // Only the start page itself is counted; a request for an icon, say, gets a 404 and leaves
        // the count as it is.
        if (method != "GET" || path != "/")
        {
            contentType = {};
            return "not found";
        }
        ++startPageRequests;
        contentType = "text/html; charset=utf-8";
        return "<!doctype html><html><head><title>Keyvane "
               "online</title></head><body><p>online</p></body></html>";
    }

    // Step 1: the start page cannot load, so the built-in offline page shows.
    void showsBuiltInOfflinePage()
    {
        waitForPage(
            "the built-in offline page shows when the start page cannot load (card, amber dot, button)",
            "location.href === " + quoted(offlineAddress()) +
                " && document.title === 'Keyvane' && document.querySelector('.card h1').textContent === "
                "'KEYVANE' && getComputedStyle(document.querySelector('.card .dot')).backgroundColor === "
                "'rgb(224, 163, 58)' && document.body.innerText.includes(\"You're offline right now.\") && "
                "document.querySelector('.card button').textContent.includes('Try again')",
            [this]
            {
                expect(browser().isOfflineShown(), "the web view records that the offline page is shown");
                screenshot("offline-built-in.png");
                // When the text differs, the script throws an error that lists the code points it
                // found. evaluate() catches it and returns it as text, so the failure message
                // shows how the page was decoded.
                checkPage("the button reads U+1F504, a space and \"Try again\" (the page is read as UTF-8)",
                          "document.querySelector('.card button').textContent === '\\u{1F504} Try again' || "
                          "(() => { throw "
                          "'read as ' + document.characterSet + ': ' + [...document.querySelector('.card "
                          "button').textContent].map(c => c.codePointAt(0).toString(16)).join(' '); })()",
                          [this] { tryAgainLoadsTheStartPage(); });
            });
    }

    // Step 3: the start page's server comes up; "Try again" on the offline page asks for it again.
    void tryAgainLoadsTheStartPage()
    {
        // Nothing listened on this port until now, which is what made the first load fail. From
        // here on a retry can succeed.
        startServer = std::make_unique<PageServer>(
            startPort, [this](const auto& method, const auto& path, const auto&, auto& contentType)
            { return serveStartPage(method, path, contentType); });
        if (!startServer->isListening())
            return failNow("cannot listen on the start page's port " + juce::String(startPort));
        startServer->startThread();

        browser().evaluateJavascript("[...document.querySelectorAll('button')].find(b => "
                                     "b.textContent.includes('Try again')).click(); true");
        waitForPage(
            "\"Try again\" loads the start page",
            "location.href === " + quoted(startUrl) + " && document.title === 'Keyvane online'",
            [this]
            {
                // Exactly one request: the failed first load never reached this server, and the
                // click must not load the page twice.
                expect(startPageRequests.load() == 1, "the start page's server got the request (requests: " +
                                                          juce::String(startPageRequests.load()) + ")");
                expect(!browser().isOfflineShown(), "the retry re-armed the switch to the offline page");
                updateBannerShows();
            });
    }

    // Step 4: the site publishes a newer version: the banner shows and info().update has it.
    void updateBannerShows()
    {
        versionReleased.signal();
        waitForPage("the update banner shows on the page with the new version",
                    "document.getElementById('kv-update') !== null && "
                    "document.getElementById('kv-update').textContent === '" +
                        juce::String(bannerText) + "'",
                    [this]
                    {
                        screenshot("update-banner.png");
                        // info() gives a promise, whose value this evaluation does not deliver.
                        // The result is therefore stored on the window, and the wait below polls
                        // for it.
                        browser().evaluateJavascript("KeyvaneHost.info().then(i => { window.kvInfoUpdate = "
                                                     "JSON.stringify(i.update); }); true");
                        waitForPage(
                            "info().update reports the published record",
                            "window.kvInfoUpdate !== undefined && JSON.parse(window.kvInfoUpdate).latest === "
                            "'0.4.0' && JSON.parse(window.kvInfoUpdate).notes === 'harness'",
                            [this] { cachedCopyIsServed(); });
                    });
    }

    // Step 5: with a cached copy of the web application and its script in the data folder, the
    // next failed load shows the cached copy, which loads its script from the provider.
    void cachedCopyIsServed()
    {
        const auto folder = KeyvaneEditor::dataDir();
        juce::String page =
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Keyvane cached studio"
            "</title>\n<script src=\"/studio/plugin/connect.js\"></script></head>\n<body>\n"
            "<h1>Cached studio</h1><p id=\"status\">waiting for connect.js</p>\n";
        // Repeats the paragraph until the page is larger than 1200 bytes, counted as UTF-8; the
        // closing tags are added after that.
        while (page.getNumBytesAsUTF8() <= 1200)
            page << "<p>The cached copy of the studio, kept for when the site cannot be reached.</p>\n";
        page << "</body></html>\n";
        folder.getChildFile("offline.html").replaceWithText(page);
        // The file name is the script's path, /studio/plugin/connect.js, with "offline-" in front
        // and its inner slashes turned into dashes. Path and name have to be changed together.
        folder.getChildFile("offline-studio-plugin-connect.js")
            .replaceWithText("// The site's connection script, cached for the offline copy.\n"
                             "window.kvConnectRan = true;\n"
                             "window.addEventListener('DOMContentLoaded', function () {\n"
                             "  document.getElementById('status').textContent = 'connect.js ran';\n"
                             "});\n");

        // Closes the start page's port before the load, so that the load fails and the offline
        // page is called for.
        startServer.reset();
        browser().goToURL(startUrl);
        juce::Timer::callAfterDelay(
            1000,
            [this]
            {
                waitForPage(
                    "the cached offline copy shows, with its script from the data folder",
                    "location.href === " + quoted(offlineAddress()) +
                        " && document.title === 'Keyvane cached studio' && window.kvConnectRan === true && "
                        "document.getElementById('status').textContent === 'connect.js ran'",
                    [this]
                    {
                        screenshot("offline-cached.png");
                        secondFailure();
                    });
            });
    }

    // Step 6: another failed load while the offline page shows must not switch again. It should
    // also leave that very page in place; WebKitGTK, though, puts its own error page over it,
    // which is reported below as a known fault rather than failed.
    void secondFailure()
    {
        // A mark on the window object lasts only as long as the document. If it is still there
        // after the failed load, the page was left in place; a page loaded anew, even at the same
        // address, would not have it.
        browser().evaluateJavascript("window.kvSameDocument = true; true");
        browser().goToURL(startUrl);
        juce::Timer::callAfterDelay(
            2000,
            [this]
            {
                expect(browser().isOfflineShown(),
                       "a second failed load does not switch to the offline page again");
                // Asked once and not polled: the question is what the web view shows two seconds
                // after the load, and either answer ends the run.
                evaluate("window.kvSameDocument === true && location.href === " + quoted(offlineAddress()),
                         [this](const juce::String& result)
                         {
                             if (result == "yes")
                                 expect(true, "a second failed load leaves the offline page in place");
                             else
                             {
                                 std::cout
                                     << "known: after a second failed load the web view shows its own error "
                                        "page instead of the offline page ("
                                     << result << ")" << std::endl;
                                 screenshot("second-failure.png");
                             }
                             finish();
                         });
            });
    }

    // Evaluates `condition` in the page; `then` gets "yes" when it holds, otherwise where the
    // page is and what it shows (or the script's error). The web view hands answers to the
    // callbacks in the order it sent the scripts and may drop the answer to a script sent while
    // a page is being replaced, so each script returns its own number and the answer goes to
    // the caller with that number.
    void evaluate(const juce::String& condition, std::function<void(const juce::String&)> then)
    {
        // The number goes out with the script and comes back in front of the answer, as in
        // "7:yes". The condition is pasted into an expression, so it must be an expression itself
        // and not a series of statements.
        const int id = ++evaluations;
        waiting[id] = std::move(then);
        const auto script =
            "(function () { try { return '" + juce::String(id) + ":' + ((" + condition +
            ") ? 'yes' : 'at ' + location.href + ' titled \"' + document.title + '\" showing \"' + "
            "(document.body ? document.body.innerText.slice(0, 120) : '') + '\"'); } catch (e) { "
            "return '" +
            juce::String(id) + ":' + String(e); } })()";
        browser().evaluateJavascript(script,
                                     [this](juce::WebBrowserComponent::EvaluationResult result)
                                     {
                                         const auto* value = result.getResult();
                                         if (finished || value == nullptr)
                                             return;
                                         const auto answer = value->toString();
                                         const auto entry = waiting.find(answer.getIntValue());
                                         if (entry == waiting.end())
                                             return;
                                         // Taken out of the map before it is called, because the
                                         // caller usually sends another script, which adds to the
                                         // same map. It also means that a repeated answer finds no
                                         // one.
                                         const auto caller = std::move(entry->second);
                                         waiting.erase(entry);
                                         caller(answer.fromFirstOccurrenceOf(":", false, false));
                                     });
    }

    // One check of the page's state, then the next step whatever its outcome.
    void checkPage(const juce::String& what, const juce::String& condition, std::function<void()> next)
    {
        // Asks a single time, without a retry, so it belongs right after a waitForPage() that has
        // found the page in place.
        evaluate(condition,
                 [this, what, next](const juce::String& result)
                 {
                     expect(result == "yes",
                            what + (result == "yes" ? juce::String() : " (page " + result + ")"));
                     next();
                 });
    }

    // Checks `condition` every 200 ms until it holds, then runs `next`; after about 20 s fails,
    // shows where the page was and ends the run.
    // An evaluation sent while a page is being replaced may never answer: after 2 s without an
    // answer the attempt counts as failed and the next one is sent.
    void waitForPage(const juce::String& what, const juce::String& condition, std::function<void()> next,
                     int attempts = 100)
    {
        // Shared by the answer and the two-second timer: whichever comes first sets it and owns
        // the attempt, and the other does nothing. Without it a late answer would start a second
        // chain of attempts beside the first.
        auto answered = std::make_shared<bool>(false);
        juce::Timer::callAfterDelay(2000,
                                    [this, what, condition, next, attempts, answered]
                                    {
                                        if (!*answered && !finished)
                                        {
                                            *answered = true;
                                            // Two seconds of silence cost ten attempts, as much as
                                            // ten rounds of 200 ms, so the total stays near 20 s
                                            // either way.
                                            waitForPage(what, condition, next, attempts - 10);
                                        }
                                    });
        evaluate(condition,
                 [this, what, condition, next, attempts, answered](const juce::String& result)
                 {
                     if (std::exchange(*answered, true))
                         return;
                     if (result == "yes")
                     {
                         expect(true, what);
                         next();
                     }
                     else if (attempts <= 1)
                     {
                         expect(false, what + " (page " + result + ")");
                         screenshot("failed-step.png");
                         finish();
                     }
                     else
                     {
                         juce::Timer::callAfterDelay(200, [this, what, condition, next, attempts]
                                                     { waitForPage(what, condition, next, attempts - 1); });
                     }
                 });
    }

    // Does nothing when no folder is named or the window is not on screen. A capture that fails is
    // printed but not counted, so a machine without the `import` program can still pass.
    void screenshot(const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable("KEYVANE_E2E_SCREENSHOTS", {});
        auto* peer = window->getPeer();
        if (folder.isEmpty() || peer == nullptr)
            return;
        juce::Thread::sleep(500); // let the page paint
        // The native handle of the window is its X11 id, which is given to `import` as a decimal
        // number.
        const auto id = juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle())));
        const auto file = juce::File(folder).getChildFile(name);
        juce::ChildProcess import;
        if (import.start(juce::StringArray{"import", "-window", id, file.getFullPathName()}) &&
            import.waitForProcessToFinish(15000) && file.existsAsFile())
            std::cout << "screenshot: " << file.getFullPathName() << std::endl;
        else
            std::cout << "screenshot: could not capture window " << id << std::endl;
    }

    void finish()
    {
        // The first caller ends the run; later ones, such as the timeout or a step still under
        // way, return here.
        if (std::exchange(finished, true))
            return;
        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    // Counted as a failed check, so that finish() prints FAIL and sets exit status 1.
    void failNow(const juce::String& why)
    {
        expect(false, why);
        finish();
    }

    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        (ok ? passes : failures)++;
    }

    KeyvaneEditor::Browser& browser() { return *editor->getBrowser(); }
    static juce::String offlineAddress()
    {
        return juce::WebBrowserComponent::getResourceProviderRoot() + "offline";
    }
    // Turns text into a quoted script literal with its special characters escaped, ready to be
    // pasted into a condition.
    static juce::String quoted(const juce::String& text) { return juce::JSON::toString(juce::var(text)); }

    int startPort = 0;
    int evaluations = 0;
    std::map<int, std::function<void(const juce::String&)>> waiting; // evaluation number -> caller
    std::atomic<int> startPageRequests{0};
    // Created with manual reset: once signalled it stays so, and a version request that arrives
    // after the signal is answered without a wait.
    juce::WaitableEvent versionReleased{true};
    std::unique_ptr<PageServer> siteServer, startServer;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<KeyvaneEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    bool finished = false;
    int passes = 0;
    int failures = 0;
};
} // namespace

// The framework's application entry, written out: its macro is reserved for the plug-in's own
// standalone build. Running as a JUCE application also lets the web view start its helper
// process from this program and installs the framework's X error handlers.
static bool offlineAndUpdateScenario = false;

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    // The flag is read when the framework creates the application, so main() has to set it before
    // handing over control.
    if (offlineAndUpdateScenario)
        return new OfflineAndUpdateApplication();
    return new EndToEndApplication();
}

// With --offline-and-update: the offline page and update check scenario; otherwise the page's
// tour of KeyvaneHost.
int main(int argc, char* argv[])
{
    // This option counts only as the first argument, whereas --studio is looked for anywhere in
    // the command line, by the other application's initialise().
    offlineAndUpdateScenario = argc > 1 && juce::String(argv[1]) == "--offline-and-update";
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
