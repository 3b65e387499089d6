// The update check against servers of its own on 127.0.0.1: what it stores, what it refuses,
// what it announces, how long hostile servers can keep it alive, and how its owner ends it.
// About 720 lines, most of them the replies the servers give and the cases' tables.

#include "LocalSite.h"
#include "ScratchFolder.h"
#include "common/BackgroundJobs.h"
#include "common/DataFolder.h"
#include "engine/PluginProcessor.h"
#include "offline/OfflineCopies.h"
#include "offline/OfflineResources.h"
#include "offline/ProductSite.h"
#include "offline/UpdateCheck.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_MAC
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <iostream>
#include <optional>
#include <thread>

// JUCE dispatches one message of the native queue with this (Linux and Windows); the tests run
// on the message thread and pump it themselves, as the host's event loop would.
namespace juce::detail
{
// Declared by hand so the tests can call it. With true it returns at once, and false then means
// that no message was waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

using testing_support::LocalSite;

namespace
{
// Runs the message loop on the calling thread until the condition holds, and returns false once
// the time is up. The condition is tested before the first dispatch, so one that already holds
// returns true without handling a message.
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        // Checked before each dispatch, so a steady flow of messages cannot keep the loop going
        // past the deadline.
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // The short sleep applies only when the queue was empty; waiting messages are handled back
        // to back.
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

// The condition never holds, so this pumps for the whole time. It gives a delivery that should not
// happen the chance to show itself before a test asserts that nothing arrived.
void pumpMessagesFor(int ms)
{
    pumpMessagesUntil([] { return false; }, ms);
}

const char* const pagePath = "/studio/plugin/app/";
const char* const versionPath = "/plugin/version.json";
// Request path and stored file name of each script, in the order in which the job fetches them;
// the request-order test spells out the same sequence.
const std::pair<const char*, const char*> scripts[] = {
    {"/studio/kv-theme.js", "offline-studio-kv-theme.js"},
    {"/studio/kv-menu-tiles.js", "offline-studio-kv-menu-tiles.js"},
    {"/studio/kv-menu-icons.js", "offline-studio-kv-menu-icons.js"},
    {"/studio/plugin/connect.js", "offline-studio-plugin-connect.js"},
};
// At 22 characters it is below the size limits for pages and for scripts, so a job cannot have
// stored this text itself.
const std::string oldCopy = "the copy stored before";

std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string e = "\xc3\xa9"; // one code point, two bytes

// A start page that passes the page test: "<html", "</html>" and more than 1000 characters.
std::string wholePage(const std::string& marker = "p", size_t length = 2000)
{
    // The two tags take 12 and 14 characters. With the default length, 1974 markers of one
    // character give exactly 2000. A longer marker is rounded down: "elsewhere" fits 219 times,
    // for 1997 in all. The length must be at least 26, or the unsigned subtraction wraps.
    const std::string open = "<html><body>", close = "</body></html>";
    return open + repeat(marker, (length - open.size() - close.size()) / marker.size()) + close;
}

// An editor as the job sees it: a component to point at, the shared liveness flag, and the
// records it received on the message thread.
struct FakeEditor
{
    // Held by pointer so that a test can destroy it early, which turns every SafePointer to it
    // null.
    std::unique_ptr<juce::Component> component = std::make_unique<juce::Component>();
    // Jobs share this flag, so its use count also tells whether a job still holds on to it;
    // waitForJobEnd relies on that.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Shared with the delivery callback, so a late record would still be written to living memory
    // and be seen by the test.
    std::shared_ptr<std::vector<juce::var>> received = std::make_shared<std::vector<juce::var>>();
    std::shared_ptr<int> deliveredOffMessageThread = std::make_shared<int>(0);

    juce::Component::SafePointer<juce::Component> pointer() { return component.get(); }

    // The callback captures copies of the two shared pointers and not the editor itself. It leaves
    // out the liveness flag too, so keeping a callback does not raise the count that waitForJobEnd
    // watches.
    UpdateCheck::Delivery delivery() const
    {
        return [records = received, wrongThread = deliveredOffMessageThread](const juce::var& record)
        {
            // Counted here and asserted later by the test on its own thread.
            if (!juce::MessageManager::existsAndIsCurrentThread())
                ++*wrongThread;
            records->push_back(record);
        };
    }

    // What the editor's destructor does first, then the destruction itself.
    void close()
    {
        // The flag goes down first, so a job that reads it during the destruction already finds
        // the editor closed.
        alive->store(false);
        component.reset();
    }
};

// Gives each case a local site and a data folder of its own, with helpers to lay down old copies,
// serve replies and read back what a job stored. Most cases follow that order: old copies,
// replies, job, comparison.
class UpdateJob : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.isListening());
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The running version is 0.3.9, so 0.3.10 is the nearest patch that counts as newer.
    UpdateCheck::Settings settings() const { return {site.origin(), folder, "0.3.9"}; }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    // A copy as the resource provider reads it now.
    std::string stored(const char* name) const
    {
        // Goes through the current folder: the published set if there is one, else the data folder
        // itself. A missing file leaves the block empty and reads as "".
        juce::MemoryBlock bytes;
        OfflineCopies::currentFolder(folder).getChildFile(name).loadFileAsData(bytes);
        return bytes.toString().toStdString();
    }

    // Copies kept straight in the data folder, as before sets existed.
    void storeOldCopies() const
    {
        // Without a published set the current folder falls back to the data folder, where the old
        // copies are written next. A set left by the previous case would hide them.
        folder.getChildFile(OfflineCopies::folderName).deleteRecursively();
        file("offline.html").replaceWithText(oldCopy);
        for (const auto& script : scripts)
            file(script.second).replaceWithText(oldCopy);
    }

    // Every copy is the old one: nothing was published.
    void expectOldCopies(const std::string& what) const
    {
        // Compares the folder as well as the texts: a published set would move the current folder
        // away from the data folder, even if it held the same bytes.
        EXPECT_EQ(OfflineCopies::currentFolder(folder), folder) << what;
        EXPECT_EQ(stored("offline.html"), oldCopy) << what;
        for (const auto& script : scripts)
            EXPECT_EQ(stored(script.second), oldCopy) << what << ": " << script.second;
    }

    // One script reply serves all four script paths. Cases that need a single odd reply call this
    // first and then serve that path again.
    void serveEverything(const LocalSite::Reply& page, const LocalSite::Reply& script,
                         const LocalSite::Reply& version)
    {
        site.serve(pagePath, page);
        for (const auto& s : scripts)
            site.serve(s.first, script);
        site.serve(versionPath, version);
    }

    // Waits until a started job has let go of its liveness flag: the job is over.
    static bool waitForJobEnd(const FakeEditor& editor)
    {
        // A count of 1 leaves only the editor's own reference. Messages are pumped meanwhile, so
        // the job's posted work can run and release what it holds.
        return pumpMessagesUntil([&] { return editor.alive.use_count() == 1; }, 60000);
    }

    LocalSite site;
    const juce::File folder = testing_support::uniqueTemporaryFolder("keyvane-update");
};
} // namespace

TEST(VersionNumber, reads_dotted_versions_as_major_minor_patch)
{
    const std::pair<const char*, int> cases[] = {
        {"0.3.9", 3009},
        {"0.3.10", 3010},
        {"0.4", 4000},
        {"0.4.0", 4000},
        {"1", 1000000},
        {"1.0", 1000000},
        {"1.2.3.4", 1002003},
        {"0.3.9-beta2", 3009},
        {"beta", 0},
        {"v1.2.3", 2003},
        {"0.3.1000", 4000},
        {"", 0},
        {"..", 0},
        {"1..5", 1000005},
        {".5", 5000},
        {" 2. +3. 4x", 2003004},
        {"-1.0.0", -1000000},
        {"2147.483.647", 2147483647},
        {"2147.483.648", 2147483647},
        {"99999999999999999999999999999999999999999999999999", 2147483647},
        {"0.0.99999999999999999999999999999999999999999999999999", 2147483647},
        {"-99999999999999999999999999999999999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(versionNumber(text), number) << '"' << text << '"';
}

TEST(VersionNumber, only_a_strictly_newer_published_version_is_announced)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"latest":"0.3.9"})", false},
        {R"({"latest":"0.3.9.1"})", false},
        {R"({"latest":"0.3.10"})", true},
        {R"({"latest":"0.4"})", true},
        {R"({"latest":"0.4.0"})", true},
        {R"({"latest":"1.0"})", true},
        {R"({"latest":0.4})", true},
        {R"({"latest":"0.3.8"})", false},
        {R"({"latest":"0.2.99"})", false},
        {R"({"latest":"latest"})", false},
        {R"({"latest":""})", false},
        {R"({"latest":null})", false},
        {R"({"latest":{"major":1}})", false},
        {R"({"version":"9.9.9"})", false},
        {R"({})", false},
        {R"(["1.0"])", false},
        {R"("1.0")", false},
        {R"({"latest":"1.0")", false},
        {"<html><body>503 Service Unavailable</body></html>", false},
        {"", false},
        {R"({"latest":"99999999999999999999999999999999999999999999999999"})", true},
    };
    // A void result means there is nothing to announce.
    for (const auto& [published, announced] : cases)
        EXPECT_EQ(!updateRecordToAnnounce(published, "0.3.9").isVoid(), announced) << published;
}

TEST(VersionNumber, the_announced_record_is_the_published_object_unchanged)
{
    const auto onlyLatest = updateRecordToAnnounce(R"({"latest":"0.4"})", "0.3.9");
    // Has to be an ASSERT, since the next line dereferences the object.
    ASSERT_NE(onlyLatest.getDynamicObject(), nullptr);
    // One property in, one property out: absent fields are not filled in with defaults.
    EXPECT_EQ(onlyLatest.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ(onlyLatest["latest"], juce::var("0.4"));

    const auto full = updateRecordToAnnounce(
        R"({"latest":"0.4.1","url":"https://keyvane.example/download","mac":"/d/Keyvane-0.4.1.dmg","windows":"","notes":"Faster grooves","extra":[1,2]})",
        "0.3.9");
    // Comparing the whole text on one line also checks the order of the fields, the empty
    // "windows" value and the "extra" field the record may carry.
    EXPECT_EQ(
        juce::JSON::toString(full, true),
        R"({"latest": "0.4.1", "url": "https://keyvane.example/download", "mac": "/d/Keyvane-0.4.1.dmg", "windows": "", "notes": "Faster grooves", "extra": [1, 2]})");
}

TEST(VersionNumber, the_product_checks_its_own_site_and_data_folder)
{
    const auto product = UpdateCheck::Settings::forProduct();
    EXPECT_EQ(product.origin, juce::String(site::origin));
    EXPECT_EQ(product.dataFolder, dataDir());
    EXPECT_EQ(product.runningVersion, juce::String(JucePlugin_VersionString));
    // Not set by any case here, so this pins the default that the other tests run with.
    EXPECT_EQ(product.connectionTimeoutMs, 8000);
}

// Each case makes one of the five replies special and leaves the other four good. A single refused
// reply must keep all five old copies, since a mix of old and new files is never published.
TEST_F(UpdateJob, the_page_and_its_scripts_are_replaced_together_when_every_reply_passes_its_test)
{
    struct Case
    {
        const char* what;
        const char* path;
        std::string body;
        bool stored; // the whole set is replaced; otherwise every old copy stays
    };
    // The tags take 6 and 7 characters, so 987 more make exactly 1000, the largest page that is
    // refused. Their capitals check that the tags are found in either case.
    const auto page1000 = "<HTML>" + std::string(987, 'p') + "</HTML>";
    // Limits count code points, not bytes: 13 tag characters and 988 two-byte letters are 1001
    // characters in 1989 bytes and pass, while 987 letters make 1000 and fail. Scripts need more
    // than 200 characters and must not contain "<html" in any case, which keeps a web page from
    // being stored as a script.
    const Case cases[] = {
        {"page of exactly 1000 characters", pagePath, page1000, false},
        {"page of 1001 characters", pagePath, "<HTML>" + std::string(988, 'p') + "</HTML>", true},
        {"page of 1001 code points in 1989 bytes", pagePath, "<html>" + repeat(e, 988) + "</html>", true},
        {"page of 1000 code points in 1987 bytes", pagePath, "<html>" + repeat(e, 987) + "</html>", false},
        {"page of 5000 characters without <html", pagePath, std::string(5000, 'p') + "</html>", false},
        {"page without its end tag (cut short)", pagePath, "<html>" + std::string(5000, 'p'), false},
        {"script of exactly 200 characters", "/studio/kv-theme.js", std::string(200, 's'), false},
        {"script of 201 characters", "/studio/kv-menu-tiles.js", std::string(201, 's'), true},
        {"script of 5000 characters with <hTmL", "/studio/kv-menu-icons.js",
         std::string(2500, 's') + "<hTmL" + std::string(2495, 's'), false},
        {"script of 200 code points in 400 bytes", "/studio/plugin/connect.js", repeat(e, 200), false},
        {"script of 201 code points in 402 bytes", "/studio/plugin/connect.js", repeat(e, 201), true},
    };

    for (const auto& c : cases)
    {
        storeOldCopies();
        site.serve(pagePath, {wholePage()});
        // Each script body ends with its own file name, so a copy stored under another script's
        // name would be noticed.
        for (const auto& script : scripts)
            site.serve(script.first, {std::string(300, 's') + script.second});
        // Served last, so it replaces the good reply set up for the same path just above.
        site.serve(c.path, {c.body});

        UpdateCheck::refreshOfflineCopies(settings());

        if (!c.stored)
        {
            expectOldCopies(c.what);
            continue;
        }
        // The special body is expected only under its own path; the other files must hold this
        // round's good replies and not the old copies.
        EXPECT_EQ(stored("offline.html"), juce::String(c.path) == pagePath ? c.body : wholePage()) << c.what;
        for (const auto& script : scripts)
            EXPECT_EQ(stored(script.second),
                      juce::String(c.path) == script.first ? c.body : std::string(300, 's') + script.second)
                << c.what << ": " << script.second;
    }
}

TEST_F(UpdateJob, stores_copies_as_utf8_text_with_crlf_line_ends)
{
    // Mixes bare line feeds with one CRLF. The stored text must have CRLF throughout, without
    // doubling the carriage return that was already there.
    const auto page = "<html>\n" + repeat(e, 1000) + "\r\n</html>\n";
    site.serve(pagePath, {page});
    for (const auto& script : scripts)
        site.serve(script.first, {"// theme\n" + std::string(300, 't') + "\n"});

    UpdateCheck::refreshOfflineCopies(settings());

    EXPECT_EQ(stored("offline.html"), "<html>\r\n" + repeat(e, 1000) + "\r\n</html>\r\n");
    EXPECT_EQ(stored("offline-studio-kv-theme.js"), "// theme\r\n" + std::string(300, 't') + "\r\n");
}

TEST_F(UpdateJob, fetches_the_six_addresses_in_order_and_announces_on_the_message_thread)
{
    serveEverything({wholePage()}, {std::string(300, 's')},
                    {R"({"latest":"0.4","url":"https://keyvane.example/get"})", 200, "application/json"});
    FakeEditor editor;

    // Called directly, so the whole job runs on the test's own thread, which is also the message
    // thread. No message can be dispatched before the pump below, which is what makes the check
    // for an empty list meaningful.
    UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());

    // The version record comes last, after the page and the four scripts.
    EXPECT_EQ(site.requests(), (std::vector<std::string>{
                                   pagePath, "/studio/kv-theme.js", "/studio/kv-menu-tiles.js",
                                   "/studio/kv-menu-icons.js", "/studio/plugin/connect.js", versionPath}));
    EXPECT_TRUE(editor.received->empty()) << "handed over through the message queue, not called directly";
    pumpMessagesFor(200);
    ASSERT_EQ(editor.received->size(), 1u);
    EXPECT_EQ(juce::JSON::toString((*editor.received)[0], true),
              R"({"latest": "0.4", "url": "https://keyvane.example/get"})");
    EXPECT_EQ(*editor.deliveredOffMessageThread, 0);
}

TEST_F(UpdateJob, an_unreachable_site_leaves_every_copy_and_announces_nothing)
{
    storeOldCopies();
    // Shut down only after its address is known, so the job is given a real origin where nothing
    // answers.
    site.shutDown();
    FakeEditor editor;

    UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());
    pumpMessagesFor(200);

    EXPECT_TRUE(editor.received->empty());
    EXPECT_EQ(stored("offline.html"), oldCopy);
    for (const auto& script : scripts)
        EXPECT_EQ(stored(script.second), oldCopy) << script.second;
    // The page and four scripts make 5. A sixth entry would mean that the job had created its
    // folder for sets although it had nothing to publish.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 5);
}

// The stored copies and the version record are judged separately: a bad page does not stop a newer
// version from being announced, as the case with 50 digits shows.
TEST_F(UpdateJob, bad_replies_keep_every_old_copy_and_announce_only_newer_versions)
{
    struct Case
    {
        const char* what;
        LocalSite::Reply page, script, version; // the script reply is served for all four scripts
        bool announced;
    };
    // Passes the page's content test, with both tags and over 3000 characters, so it is the 502
    // status that has to refuse it.
    const auto errorPage =
        "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1>" + std::string(3000, ' ') + "</body></html>";
    // Far above what the job accepts for a script. The page beside it is good, so the script alone
    // must hold back the set.
    const auto fiftyMegabytes = std::string(50 * 1024 * 1024, 'x');
    // The "short" replies fail the content tests on purpose: they keep the set unpublished in
    // cases that are about the version record.
    const Case cases[] = {
        {"HTML error pages", {errorPage, 502}, {errorPage, 502}, {errorPage, 502}, false},
        {"bodies cut short",
         {wholePage(), 200, "text/html", 5000},
         {std::string(3000, 's'), 200, "text/javascript", 5000},
         {R"({"latest":"0.4"})", 200, "application/json", 400},
         false},
        {"a length announced far beyond what is sent",
         {wholePage(), 200, "text/html", 1000000000000LL},
         {std::string(3000, 's'), 200, "text/javascript", 1000000000000LL},
         {R"({"latest":"0.4"})", 200, "application/json", 1000000000000LL},
         false},
        {"invalid JSON", {"short"}, {"short"}, {R"({"latest": "0.4",)"}, false},
        {"a latest of 50 digits",
         {"short"},
         {"short"},
         {R"({"latest":"99999999999999999999999999999999999999999999999999"})"},
         true},
        {"a newer version in an error reply", {"short"}, {"short"}, {R"({"latest":"9.0"})", 503}, false},
        {"a 50 MB script", {wholePage()}, {fiftyMegabytes}, {"short"}, false},
        {"a 5 MB page", {wholePage("p", 5 * 1024 * 1024)}, {std::string(300, 's')}, {"short"}, false},
    };

    for (const auto& c : cases)
    {
        storeOldCopies();
        serveEverything(c.page, c.script, c.version);
        FakeEditor editor;

        UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());
        pumpMessagesFor(100);

        EXPECT_EQ(editor.received->size(), c.announced ? 1u : 0u) << c.what;
        expectOldCopies(c.what);
    }
}

// Hostile servers, each on the start page or on a script with every other reply good: the old
// copies stay, nothing throws, and the job ends by its deadline whatever the server does.
TEST_F(UpdateJob, a_hostile_server_keeps_every_old_copy_and_cannot_keep_the_job_alive)
{
    using Ending = LocalSite::Ending;
    // Has to be listening, so that a job which followed the redirect would reach it and leave a
    // request behind.
    LocalSite elsewhere; // another origin: a redirect there leaves the site
    ASSERT_TRUE(elsewhere.isListening());
    // A page that would pass the content test, so following the redirect would also show up as a
    // replaced copy and not just as a request.
    elsewhere.serve(pagePath, {wholePage("elsewhere")});

    // Longer than 200 characters and without "<html", so it would pass as a script by its content;
    // only the 403 status tells it apart.
    const auto xmlError = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
                          "<Message>Access Denied</Message>" +
                          std::string(300, ' ') + "</Error>";
    // Used whole in most cases, so the content is acceptable and the refusal must come from the
    // status, the length or the way the transfer ends.
    const auto page = wholePage();
    struct Case
    {
        const char* what;
        const char* path;
        LocalSite::Reply reply;
    };
    // The half page has 1000 characters and no end tag. The chunked script has 3000 characters and
    // would pass the content test, so the unfinished transfer itself must be noticed. The endless,
    // trickling and silent replies never complete, which leaves the job's deadline to end them.
    const Case cases[] = {
        {"503 maintenance page", pagePath, {page, 503, "text/html"}},
        {"403 XML error body", "/studio/kv-theme.js", {xmlError, 403, "application/xml"}},
        {"page cut short without a length",
         pagePath,
         {page.substr(0, page.size() / 2), 200, "text/html", -1, Ending::noLength}},
        {"script cut short in chunks, without a length",
         "/studio/kv-menu-icons.js",
         {std::string(3000, 's'), 200, "text/javascript", -1, Ending::chunkedCut}},
        {"body shorter than its Content-Length", pagePath, {page, 200, "text/html", 100000}},
        {"endless stream", pagePath, {page, 200, "text/html", -1, Ending::endless}},
        {"trickle at one byte a second", pagePath, {page, 200, "text/html", -1, Ending::trickle}},
        {"connect, then silence", pagePath, {"", 200, "text/html", -1, Ending::silent}},
        {"redirect off the site",
         pagePath,
         {"moved", 302, "text/plain", -1, Ending::whole,
          "Location: " + elsewhere.origin().toStdString() + pagePath + "\r\n"}},
    };

    auto hostile = settings();
    // Shortened for the test, since several cases last until the deadline.
    hostile.jobDeadlineMs = 3000;
    constexpr double slackMs = 1500; // a request blocked on the network notices the cancel within a second

    for (const auto& c : cases)
    {
        storeOldCopies();
        serveEverything({page}, {std::string(300, 's')}, {R"({"latest":"0.4"})"});
        site.serve(c.path, c.reply);
        FakeEditor editor;
        // The job runs on a background thread here, so the test can pump messages and measure its
        // lifetime from outside.
        BackgroundJobs jobs;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE(
            jobs.start(UpdateCheck::makeJob(hostile, editor.alive, editor.pointer(), editor.delivery())));
        // The 20 seconds only stop a stuck job from hanging the test; the real limit is the 4500
        // ms checked below.
        ASSERT_TRUE(pumpMessagesUntil([&] { return jobs.numRunning() == 0; }, 20000)) << c.what;
        const auto lifetime = juce::Time::getMillisecondCounterHiRes() - started;
        std::cout << "job lifetime under \"" << c.what << "\": " << juce::roundToInt(lifetime) << " ms\n";

        EXPECT_LT(lifetime, hostile.jobDeadlineMs + slackMs) << c.what;
        expectOldCopies(c.what);
    }
    // Checked after all the cases, since the other site keeps its list of requests.
    EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect off the site was followed";
}

TEST_F(UpdateJob, redirects_within_the_site_are_followed)
{
    storeOldCopies();
    // The Location is relative to the site, so the target keeps the same origin and may be
    // followed.
    serveEverything({"moved", 301, "text/plain", -1, LocalSite::Ending::whole,
                     "Location: /studio/plugin/app/index.html\r\n"},
                    {std::string(300, 's')}, {"short"});
    site.serve("/studio/plugin/app/index.html", {wholePage()});

    // True means that a new set was published, so the redirected page passed the same test as a
    // direct one.
    ASSERT_TRUE(UpdateCheck::refreshOfflineCopies(settings()));
    EXPECT_EQ(stored("offline.html"), wholePage());
}

TEST_F(UpdateJob, a_whole_set_sent_without_lengths_is_stored)
{
    storeOldCopies();
    // The end of the connection is then the only sign that a body is complete. A missing length
    // alone is no reason to refuse it.
    serveEverything({wholePage(), 200, "text/html", -1, LocalSite::Ending::noLength},
                    {std::string(300, 's'), 200, "text/javascript", -1, LocalSite::Ending::noLength},
                    {"short"});

    ASSERT_TRUE(UpdateCheck::refreshOfflineCopies(settings()));
    EXPECT_EQ(stored("offline.html"), wholePage());
    EXPECT_EQ(stored("offline-studio-plugin-connect.js"), std::string(300, 's'));
}

TEST_F(UpdateJob, two_jobs_racing_on_one_folder_leave_one_whole_set)
{
    // Two instances' jobs, each against its own site with its own version of every file, large
    // enough that their writes overlap; a reader looks at the folder all along.
    LocalSite other;
    ASSERT_TRUE(other.isListening());
    // Repeats version and file name up to about 300 KiB: "A" with the 26 characters of the theme
    // script's name is 27, which fits 11377 times, for 307179 bytes. A swapped file, a torn one or
    // one from the other version therefore differs from what is expected.
    const auto body = [](const std::string& version, const std::string& name)
    { return repeat(version + name, 300 * 1024 / (version.size() + name.size())); };
    const auto pageOf = [](const std::string& version) { return wholePage(version, 300 * 1024); };
    for (auto* s : {&site, &other})
    {
        const std::string version = s == &site ? "A" : "B";
        s->serve(pagePath, {pageOf(version)});
        for (const auto& script : scripts)
            s->serve(script.first, {body(version, script.second)});
    }

    // The version of a whole set read from one folder: "A", "B", "old", or "" for anything else
    // (a torn file or a mix).
    const auto versionIn = [&](const juce::File& copies) -> std::string
    {
        const auto read = [&](const char* name)
        {
            juce::MemoryBlock bytes;
            copies.getChildFile(name).loadFileAsData(bytes);
            return bytes.toString().toStdString();
        };
        // A version counts only when all five files match it, so four files of A and one of B are
        // neither.
        for (const std::string version : {"A", "B"})
        {
            bool whole = read("offline.html") == pageOf(version);
            for (const auto& script : scripts)
                whole = whole && read(script.second) == body(version, script.second);
            if (whole)
                return version;
        }
        bool old = read("offline.html") == oldCopy;
        for (const auto& script : scripts)
            old = old && read(script.second) == oldCopy;
        return old ? "old" : "";
    };

    // Several rounds, because each one lets the threads interleave differently.
    for (int round = 0; round < 4; ++round)
    {
        // Done before the reader starts, since writing the old copies file by file would itself
        // look like a mixed set.
        storeOldCopies();
        std::atomic<bool> racing{true};
        std::atomic<int> mixedReads{0}, reads{0};
        std::thread reader(
            [&]
            {
                while (racing)
                {
                    // The current folder is looked up once, and all five files are then read from
                    // it. The check therefore also needs a replaced set to stay on disk while a
                    // reader is still in it.
                    if (versionIn(OfflineCopies::currentFolder(folder)).empty())
                        ++mixedReads;
                    ++reads;
                }
            });

        {
            // The block ends before the reader is stopped, so the reader keeps watching until both
            // jobs are over.
            BackgroundJobs jobs;
            // Same data folder and version, but the other site: this is what makes the two jobs
            // compete.
            auto second = settings();
            second.origin = other.origin();
            FakeEditor editor;
            ASSERT_TRUE(jobs.start(
                UpdateCheck::makeJob(settings(), editor.alive, editor.pointer(), editor.delivery())));
            ASSERT_TRUE(
                jobs.start(UpdateCheck::makeJob(second, editor.alive, editor.pointer(), editor.delivery())));
            ASSERT_TRUE(pumpMessagesUntil([&] { return jobs.numRunning() == 0; }, 30000));
        }
        // The reader must be joined before the counters are judged and before the next round
        // rewrites the folder.
        racing = false;
        reader.join();

        const auto after = versionIn(OfflineCopies::currentFolder(folder));
        // Which job wins is left open; "old" or an empty result is a failure.
        EXPECT_TRUE(after == "A" || after == "B") << "round " << round << ": " << after;
        EXPECT_EQ(mixedReads.load(), 0) << "round " << round << " of " << reads.load() << " reads";

        // The resource provider serves that same set.
        const OfflineResources provider(folder, "built-in");
        // Asks through the resource provider too, which has to find the same set by itself and not
        // fall back to its built-in page.
        const auto served = provider("/offline.html");
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(served->data.data()), served->data.size()),
                  pageOf(after));
    }
}

TEST_F(UpdateJob, the_processor_ends_a_job_blocked_on_a_silent_server_and_its_thread_before_it_goes)
{
    // An editor was closed while its job waits on a server that accepted the connection and
    // never answers; then the host destroys the processor (and would unload the library).
    site.serve(pagePath, {"", 200, "text/html", -1, LocalSite::Ending::silent});
    // The worst of the five rounds is kept, since the time depends on where in its wait the job is
    // interrupted.
    double slowest = 0;
    for (int round = 0; round < 5; ++round)
    {
        FakeEditor editor;
        auto processor = std::make_unique<KeyvaneProcessor>();
        // Started through the processor's own job list, so destroying the processor has to end it.
        ASSERT_TRUE(processor->backgroundJobs().start(
            UpdateCheck::makeJob(settings(), editor.alive, editor.pointer(), editor.delivery())));
        // The site counts requests over all rounds, and each job gets no further than its first
        // one. Round 2 therefore waits for a total of 3.
        ASSERT_TRUE(site.waitForRequests(static_cast<size_t>(round) + 1, 5000));
        // Gives 100, 170, 240, 310 and 380 ms, so the rounds interrupt the wait at different
        // points.
        juce::Thread::sleep(100 + 70 * round); // somewhere inside the wait for a reply
        editor.close();
        EXPECT_EQ(processor->backgroundJobs().numRunning(), 1) << "closing the editor leaves the job running";

        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Only the destructor is timed. It must cancel the blocked request and wait for the
        // thread, not just signal it.
        processor.reset();
        slowest = std::max(slowest, juce::Time::getMillisecondCounterHiRes() - started);

        // Checked without pumping messages: the job's reference must already be gone when the
        // destructor returns.
        EXPECT_EQ(editor.alive.use_count(), 1) << "the job's thread has ended and let go of everything";
    }
    std::cout << "processor destroyed with a job waiting on a silent server: at most "
              << juce::roundToInt(slowest) << " ms\n";
    EXPECT_LT(slowest, 250.0); // a cancelled request ends within one 20 ms wait (patches/juce/0007)
}

namespace
{
std::string gzipped(const std::string& text)
{
    juce::MemoryOutputStream bytes;
    {
        // The inner scope destroys the compressor before the bytes are read, which flushes its
        // remaining output and the gzip trailer. The window bits choose the gzip format instead of
        // zlib's.
        juce::GZIPCompressorOutputStream gzip(bytes, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write(text.data(), text.size());
    }
    // Compressed data may contain zero bytes, so the length is passed along.
    return {static_cast<const char*>(bytes.getData()), bytes.getDataSize()};
}
} // namespace

// Some systems' network layers ask for gzip by default and report the compressed length: every
// request asks for the body as it is, and an encoded reply is refused, not stored or mis-measured.
TEST_F(UpdateJob, asks_for_plain_bodies_and_refuses_encoded_replies)
{
    const auto page = wholePage();
    struct Case
    {
        const char* what;
        std::string body;
        std::string headers;
        bool taken;
    };
    // The header decides, not the body: the "br" case carries the plain page and is refused all
    // the same. Only "identity" in any case, or no header, is accepted, and a list that includes
    // gzip is refused.
    const Case cases[] = {
        {"no encoding", page, "", true},
        {"identity", page, "Content-Encoding: identity\r\n", true},
        {"identity in capitals", page, "content-encoding: IDENTITY\r\n", true},
        {"gzip", gzipped(page), "Content-Encoding: gzip\r\n", false},
        {"gzip spelt in capitals", gzipped(page), "CONTENT-ENCODING: GZIP\r\n", false},
        {"brotli", page, "Content-Encoding: br\r\n", false},
        {"gzip then identity", gzipped(page), "Content-Encoding: gzip, identity\r\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        site.serve(pagePath, {c.body, 200, "text/html", -1, LocalSite::Ending::whole, c.headers});
        // The last argument is a point in time on the high-resolution counter, not a duration, so
        // each case gets a fresh fetcher with 10 seconds from now.
        SiteFetcher fetcher(site.origin(), 8000, juce::Time::getMillisecondCounterHiRes() + 10000);
        const auto body = fetcher.fetch(pagePath, UpdateCheck::maxPageBytes);
        EXPECT_EQ(body.has_value(), c.taken);
        // A refused reply must give no value, which reads as "" here.
        EXPECT_EQ(body.value_or("").toStdString(), c.taken ? page : "");

        const auto heads = site.requestHeads();
        ASSERT_FALSE(heads.empty());
        // The line breaks on both sides make this match a complete header line and not part of a
        // longer value. Case is ignored, as header names allow.
        EXPECT_NE(juce::String(heads.back()).indexOfIgnoreCase("\r\nAccept-Encoding: identity\r\n"), -1)
            << heads.back();
    }

    // The whole job: an encoded start page keeps every old copy.
    storeOldCopies();
    serveEverything(
        {gzipped(page), 200, "text/html", -1, LocalSite::Ending::whole, "Content-Encoding: gzip\r\n"},
        {std::string(300, 's')}, {"short"});
    // False means that nothing was published, although all four scripts were good.
    EXPECT_FALSE(UpdateCheck::refreshOfflineCopies(settings()));
    expectOldCopies("a gzip-encoded start page");
}

TEST(RedirectTarget, only_addresses_on_the_site_origin_are_followed)
{
    const juce::String origin = "https://keyvane.example";
    const juce::String from = "https://keyvane.example/studio/plugin/app/";
    const std::pair<const char*, const char*> cases[] = {
        {"/studio/plugin/app/index.html", "https://keyvane.example/studio/plugin/app/index.html"},
        {"index.html", "https://keyvane.example/studio/plugin/app/index.html"},
        {"https://keyvane.example/a", "https://keyvane.example/a"},
        {"HTTPS://KEYVANE.EXAMPLE/a", "HTTPS://KEYVANE.EXAMPLE/a"},
        {"https://keyvane.example", "https://keyvane.example"},
        {"https://keyvane.example?x", "https://keyvane.example?x"},
        {"//keyvane.example/b", "https://keyvane.example/b"},
        {"https://keyvane.example.evil.test/a", ""},
        {"https://keyvane.example@evil.test/a", ""},
        {"https://keyvane.example:444/a", ""},
        {"http://keyvane.example/a", ""},
        {"//evil.test/a", ""},
        {"https://evil.test/", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const auto& [location, target] : cases)
        EXPECT_EQ(SiteFetcher::redirectTarget(origin, from, location), juce::String(target)) << location;
}

TEST_F(UpdateJob, an_editor_closed_before_the_delivery_receives_nothing)
{
    site.serve(versionPath, {R"({"latest":"1.0"})"});
    FakeEditor editor;
    const auto delivery = editor.delivery();
    const auto records = editor.received;

    UpdateCheck::run(settings(), editor.alive, editor.pointer(), delivery);
    // The liveness flag is deliberately left true, so only the SafePointer, checked when the
    // message is handled, can stop this delivery.
    editor.component.reset(); // closed after the job posted, before the message loop ran
    pumpMessagesFor(200);

    EXPECT_TRUE(records->empty());
}

TEST_F(UpdateJob, runs_beside_the_message_thread_and_an_editor_closed_meanwhile_gets_nothing)
{
    storeOldCopies();
    const auto page = wholePage();
    const auto script = std::string(300, 's');
    serveEverything({page}, {script}, {R"({"latest":"1.0"})"});
    // Keeps the job waiting for its first reply until the test releases it, so the order of the
    // steps below does not depend on timing.
    site.holdReplies();
    FakeEditor editor;

    BackgroundJobs jobs;
    ASSERT_TRUE(
        jobs.start(UpdateCheck::makeJob(settings(), editor.alive, editor.pointer(), editor.delivery())));
    ASSERT_TRUE(site.waitForRequests(1, 10000));

    bool messageThreadFree = false;
    // A message posted now can only be handled if the job does not occupy the message thread.
    juce::MessageManager::callAsync([&] { messageThreadFree = true; });
    EXPECT_TRUE(pumpMessagesUntil([&] { return messageThreadFree; }, 5000)) << "the message thread waited";
    EXPECT_EQ(site.requests().size(), 1u) << "the job is still waiting for its first reply";

    // Closed while the job still waits for its first reply, so the flag is down long before the
    // version record is read.
    editor.close();
    site.releaseReplies();
    ASSERT_TRUE(waitForJobEnd(editor));
    pumpMessagesFor(200);

    EXPECT_TRUE(editor.received->empty());
    // The job still fetches everything: closing the editor suppresses the announcement but not the
    // refresh of the copies, which the next editor can use.
    EXPECT_EQ(site.requests().size(), 6u);
    EXPECT_EQ(stored("offline.html"), page);
    for (const auto& s : scripts)
        EXPECT_EQ(stored(s.second), script) << s.second;
}

TEST_F(UpdateJob, a_started_job_announces_once_to_a_living_editor)
{
    // 0.3.10 counts as 3010 against 3009; compared as plain text it would sort before 0.3.9.
    site.serve(versionPath, {R"({"latest":"0.3.10"})"});
    FakeEditor editor;

    BackgroundJobs jobs;
    ASSERT_TRUE(
        jobs.start(UpdateCheck::makeJob(settings(), editor.alive, editor.pointer(), editor.delivery())));
    ASSERT_TRUE(waitForJobEnd(editor));
    pumpMessagesFor(200);

    // Exactly one record, even after pumping on for a while.
    ASSERT_EQ(editor.received->size(), 1u);
    EXPECT_EQ((*editor.received)[0]["latest"], juce::var("0.3.10"));
    EXPECT_EQ(*editor.deliveredOffMessageThread, 0);
}

// JSON's reader recurses once per level: a record nested this deep, read on the job's own
// thread, overflowed its stack and ended the host. Now it is refused like any invalid record.
TEST_F(UpdateJob, a_version_record_nested_beyond_the_readers_limit_is_refused_on_the_job_thread)
{
    // As long as the cap allows, so its size alone does not refuse it.
    const std::string deepArray(static_cast<size_t>(UpdateCheck::maxRecordBytes),
                                '['); // 65,536 levels, within the cap
    // The version comes before the nesting and would be announced if the reader accepted what it
    // had read so far.
    const auto deepInside = R"({"latest":"9.0","notes":)" + std::string(60000, '[');
    // Nests objects instead of arrays: 12000 levels of 5 characters, about 60000 bytes in all.
    const auto deepObjects = R"({"latest":"9.0","n":)" + repeat(R"({"a":)", 12000);
    for (const auto* record : {&deepArray, &deepInside, &deepObjects})
    {
        // Makes sure that the record is refused for its depth and not for its size.
        ASSERT_LE(static_cast<juce::int64>(record->size()), UpdateCheck::maxRecordBytes);
        site.serve(versionPath, {*record});
        FakeEditor editor;

        // Needs a real background job: a direct call would parse on the test's thread, whose stack
        // may be larger.
        BackgroundJobs jobs;
        ASSERT_TRUE(
            jobs.start(UpdateCheck::makeJob(settings(), editor.alive, editor.pointer(), editor.delivery())));
        // The job has to finish normally, which also shows that its thread survived the parsing.
        ASSERT_TRUE(waitForJobEnd(editor)) << record->substr(0, 30);
        pumpMessagesFor(100);

        EXPECT_TRUE(editor.received->empty()) << record->substr(0, 30);
    }
}

TEST(OfflineCopies, a_pointer_that_names_no_set_of_ours_reads_the_data_folder)
{
    const auto folder = testing_support::uniqueTemporaryFolder("keyvane-copies");
    const auto root = folder.getChildFile(OfflineCopies::folderName);
    ASSERT_TRUE(root.getChildFile("set-0a1b").createDirectory());
    // Really exists, so "../elsewhere" must be refused for its form and not because nothing is
    // there.
    ASSERT_TRUE(folder.getChildFile("elsewhere").createDirectory());

    // Mostly texts that are not "set-" followed by hex digits. The last one, "set-0a1c", is well
    // formed but names a set that does not exist, and it falls back in the same way.
    for (const char* pointer :
         {"", "..", "../elsewhere", "set-", "set-zz", "set-0a1b/..", "/tmp", "set-0a1c"})
    {
        root.getChildFile(OfflineCopies::pointerName).replaceWithText(pointer);
        EXPECT_EQ(OfflineCopies::currentFolder(folder), folder) << pointer;
    }
    // A line end after the name is accepted, so a pointer file that ends in a newline still works.
    root.getChildFile(OfflineCopies::pointerName).replaceWithText("set-0a1b\n");
    EXPECT_EQ(OfflineCopies::currentFolder(folder), root.getChildFile("set-0a1b"));
    folder.deleteRecursively();
}

TEST(OfflineCopies, publishing_removes_what_earlier_jobs_left_long_ago_but_never_the_current_set)
{
    const auto folder = testing_support::uniqueTemporaryFolder("keyvane-copies");
    const auto root = folder.getChildFile(OfflineCopies::folderName);
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);

    ASSERT_TRUE(OfflineCopies::publish(folder, {{"offline.html", "first"}}));
    const auto first = OfflineCopies::currentFolder(folder);
    // Named like a real set but without a writer's mark, so its age is what decides.
    const auto unpublished = root.getChildFile("set-dead");
    ASSERT_TRUE(unpublished.createDirectory());
    root.getChildFile("current-temp-left-by-a-crash").replaceWithText("x");
    // Dated back an hour, after the files were written, so that they look long abandoned.
    for (const auto& f : {first, unpublished, root.getChildFile("current-temp-left-by-a-crash")})
        f.setLastModificationTime(longAgo);

    ASSERT_TRUE(OfflineCopies::publish(folder, {{"offline.html", "second"}}));
    // Old as it is, the first set may still have readers that looked it up before the pointer
    // changed.
    EXPECT_TRUE(first.isDirectory()) << "it was current when the second set was written";
    EXPECT_FALSE(unpublished.exists());
    EXPECT_FALSE(root.getChildFile("current-temp-left-by-a-crash").exists());
    EXPECT_EQ(OfflineCopies::currentFolder(folder).getChildFile("offline.html").loadFileAsString(), "second");

    // Now the second set is the one being replaced, so the first is neither current nor just
    // replaced, and its age lets it go.
    ASSERT_TRUE(OfflineCopies::publish(folder, {{"offline.html", "third"}}));
    EXPECT_FALSE(first.exists()) << "replaced long ago";
    EXPECT_EQ(root.getNumberOfChildFiles(juce::File::findDirectories), 2) << "the second and the third set";
    folder.deleteRecursively();
}

#if JUCE_LINUX || JUCE_MAC
namespace
{
// The id of a process that has ended (and been waited for).
int endedProcessId()
{
    // The child leaves through _exit, so it does not run the test program's exit handlers or flush
    // its copied output buffers.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Waiting removes the ended child from the process table; until then its id would still exist.
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}
} // namespace

TEST(OfflineCopies, a_writer_mark_tells_a_running_writer_from_one_that_has_ended)
{
    // The mark is the process id, a space and a start mark. The start mark is what tells a running
    // writer from a later process that was given the same id.
    const auto own = OfflineCopies::writerMark();
    const auto ownId = own.upToFirstOccurrenceOf(" ", false, false);
    ASSERT_EQ(ownId, juce::String(static_cast<int>(getpid())));
    // The start mark "1" cannot be this process's own, so the id counts as reused. An id that is
    // empty, not a number, negative or too large belongs to no running writer, so such a mark
    // counts as ended. The ended child's mark gives the same answer even if its id has been reused
    // meanwhile.
    const std::pair<juce::String, bool> cases[] = {
        {own, false},
        {ownId, false},                                   // no start mark: the id alone decides
        {ownId + " 1", true},                             // the id now belongs to a later process
        {juce::String(endedProcessId()) + " 1234", true}, // that process has ended
        {"", true},
        {"writer", true},
        {"-5 1", true},
        {"99999999999999999999 1", true},
    };
    for (const auto& [mark, ended] : cases)
        EXPECT_EQ(OfflineCopies::writerHasEnded(mark), ended) << mark;
}

TEST(OfflineCopies, sets_are_removed_by_their_writer_s_mark_not_by_the_clock_and_never_by_a_failed_job)
{
    const auto folder = testing_support::uniqueTemporaryFolder("keyvane-copies");
    const auto root = folder.getChildFile(OfflineCopies::folderName);
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    ASSERT_TRUE(OfflineCopies::publish(folder, {{"offline.html", "first"}}));
    const auto first = OfflineCopies::currentFolder(folder);

    // Sets left by other jobs, each with its mark beside it.
    const auto leave = [&](const char* name, const juce::String& mark, juce::Time modified)
    {
        const auto set = root.getChildFile(name);
        EXPECT_TRUE(set.createDirectory());
        EXPECT_TRUE(set.getChildFile("offline.html").replaceWithText("partly written"));
        EXPECT_TRUE(
            root.getChildFile(juce::String(name) + OfflineCopies::writingSuffix).replaceWithText(mark));
        // Set last, because creating the file inside updates the folder's own modification time.
        set.setLastModificationTime(modified);
        root.getChildFile(juce::String(name) + OfflineCopies::writingSuffix)
            .setLastModificationTime(modified);
        return set;
    };
    const auto now = juce::Time::getCurrentTime();
    // An hour old but marked by this running process: the mark must win over the age.
    const auto stillWriting = leave("set-a1", OfflineCopies::writerMark(), longAgo); // the clock jumped
    // Both this set and the next are brand new, so only their marks can justify removing them.
    const auto writerEnded = leave("set-b2", juce::String(endedProcessId()) + " 1", now);
    const auto idReused = leave("set-c3", juce::String(static_cast<int>(getpid())) + " 1", now);
    const auto unmarkedRecent = root.getChildFile("set-d4");
    // Without a mark and recent: nothing shows that its writer has ended, so it must stay.
    ASSERT_TRUE(unmarkedRecent.createDirectory());

    // A job that cannot write its set removes nothing and publishes nothing.
    EXPECT_FALSE(OfflineCopies::publish(folder, {{"offline.html", "second"}, {"no-such-folder/x.js", "x"}}));
    // The failed job wrote its first file but could not write into a folder that does not exist,
    // so the pointer must still name the first set.
    EXPECT_EQ(OfflineCopies::currentFolder(folder), first);
    EXPECT_EQ(first.getChildFile("offline.html").loadFileAsString(), "first");
    for (const auto& set : {stillWriting, writerEnded, idReused, unmarkedRecent})
        EXPECT_TRUE(set.isDirectory()) << set.getFileName() << " was removed by a job that failed";
    // The first set and the four left above make 5; a sixth would be the failed job's own.
    EXPECT_EQ(root.getNumberOfChildFiles(juce::File::findDirectories), 5)
        << "the failed job removed its own unfinished set, and nothing else";

    // A job that publishes removes the sets whose writers have ended, at once.
    ASSERT_TRUE(OfflineCopies::publish(folder, {{"offline.html", "third"}}));
    EXPECT_EQ(OfflineCopies::currentFolder(folder).getChildFile("offline.html").loadFileAsString(), "third");
    EXPECT_TRUE(first.isDirectory()) << "the set it replaced stays for readers still in it";
    EXPECT_TRUE(stillWriting.isDirectory()) << "its writer still runs, however old it looks";
    // The mark must outlive the clean-up along with its set, or a later job would judge that set
    // by its age.
    EXPECT_TRUE(root.getChildFile("set-a1.writing").existsAsFile());
    EXPECT_FALSE(writerEnded.exists());
    // The mark goes together with its set, so no stray marks pile up.
    EXPECT_FALSE(root.getChildFile("set-b2.writing").exists());
    EXPECT_FALSE(idReused.exists());
    EXPECT_FALSE(root.getChildFile("set-c3.writing").exists());
    EXPECT_TRUE(unmarkedRecent.isDirectory()) << "unmarked: it goes by its age";
    // The mark lies beside the set under the set's name plus the suffix. It must be gone once the
    // set is published, as it stands for a set still being written.
    EXPECT_FALSE(
        OfflineCopies::currentFolder(folder)
            .getSiblingFile(OfflineCopies::currentFolder(folder).getFileName() + OfflineCopies::writingSuffix)
            .exists())
        << "a published set carries no mark";
    folder.deleteRecursively();
}
#endif
