// The update check against servers of its own on 127.0.0.1: what it stores, what it refuses,
// what it announces. About 450 lines, most of them the replies the servers give.

#include "LocalSite.h"
#include "offline/ProductSite.h"
#include "offline/UpdateCheck.h"

#include <gtest/gtest.h>

#include <optional>

// JUCE dispatches one message of the native queue with this (Linux and Windows); the tests run
// on the message thread and pump it themselves, as the host's event loop would.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

using testing_support::LocalSite;

namespace
{
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

void pumpMessagesFor(int ms)
{
    pumpMessagesUntil([] { return false; }, ms);
}

const char* const pagePath = "/studio/plugin/app/";
const char* const versionPath = "/plugin/version.json";
const std::pair<const char*, const char*> scripts[] = {
    {"/studio/kv-theme.js", "offline-studio-kv-theme.js"},
    {"/studio/kv-menu-tiles.js", "offline-studio-kv-menu-tiles.js"},
    {"/studio/kv-menu-icons.js", "offline-studio-kv-menu-icons.js"},
    {"/studio/plugin/connect.js", "offline-studio-plugin-connect.js"},
};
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

// An editor as the job sees it: a component to point at, the shared liveness flag, and the
// records it received on the message thread.
struct FakeEditor
{
    std::unique_ptr<juce::Component> component = std::make_unique<juce::Component>();
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::vector<juce::var>> received = std::make_shared<std::vector<juce::var>>();
    std::shared_ptr<int> deliveredOffMessageThread = std::make_shared<int>(0);

    juce::Component::SafePointer<juce::Component> pointer() { return component.get(); }

    UpdateCheck::Delivery delivery() const
    {
        return [records = received, wrongThread = deliveredOffMessageThread](const juce::var& record)
        {
            if (!juce::MessageManager::existsAndIsCurrentThread())
                ++*wrongThread;
            records->push_back(record);
        };
    }

    // What the editor's destructor does first, then the destruction itself.
    void close()
    {
        alive->store(false);
        component.reset();
    }
};

class UpdateJob : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.isListening());
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    UpdateCheck::Settings settings() const { return {site.origin(), folder, "0.3.9"}; }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    std::string stored(const char* name) const
    {
        juce::MemoryBlock bytes;
        file(name).loadFileAsData(bytes);
        return bytes.toString().toStdString();
    }

    void storeOldCopies() const
    {
        file("offline.html").replaceWithText(oldCopy);
        for (const auto& script : scripts)
            file(script.second).replaceWithText(oldCopy);
    }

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
        return pumpMessagesUntil([&] { return editor.alive.use_count() == 1; }, 60000);
    }

    LocalSite site;
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getNonexistentChildFile("keyvane-update", "");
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
    for (const auto& [published, announced] : cases)
        EXPECT_EQ(!updateRecordToAnnounce(published, "0.3.9").isVoid(), announced) << published;
}

TEST(VersionNumber, the_announced_record_is_the_published_object_unchanged)
{
    const auto onlyLatest = updateRecordToAnnounce(R"({"latest":"0.4"})", "0.3.9");
    ASSERT_NE(onlyLatest.getDynamicObject(), nullptr);
    EXPECT_EQ(onlyLatest.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ(onlyLatest["latest"], juce::var("0.4"));

    const auto full = updateRecordToAnnounce(
        R"({"latest":"0.4.1","url":"https://keyvane.example/download","mac":"/d/Keyvane-0.4.1.dmg","windows":"","notes":"Faster grooves","extra":[1,2]})",
        "0.3.9");
    EXPECT_EQ(
        juce::JSON::toString(full, true),
        R"({"latest": "0.4.1", "url": "https://keyvane.example/download", "mac": "/d/Keyvane-0.4.1.dmg", "windows": "", "notes": "Faster grooves", "extra": [1, 2]})");
}

TEST(VersionNumber, the_product_checks_its_own_site_and_data_folder)
{
    const auto product = UpdateCheck::Settings::forProduct();
    EXPECT_EQ(product.origin, juce::String(site::origin));
    EXPECT_EQ(
        product.dataFolder,
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Keyvane"));
    EXPECT_EQ(product.runningVersion, juce::String(JucePlugin_VersionString));
    EXPECT_EQ(product.connectionTimeoutMs, 8000);
}

TEST_F(UpdateJob, stores_a_copy_only_when_it_passes_the_tests_for_its_kind)
{
    struct Case
    {
        const char* what;
        const char* path;
        const char* file;
        std::string body;
        bool stored;
    };
    const auto html1000 = "<HTML>" + std::string(994, 'p');
    const Case cases[] = {
        {"page of exactly 1000 characters", pagePath, "offline.html", html1000, false},
        {"page of 1001 characters", pagePath, "offline.html", html1000 + "p", true},
        {"page of 1001 code points in 1996 bytes", pagePath, "offline.html", "<html>" + repeat(e, 995), true},
        {"page of 1000 code points in 1994 bytes", pagePath, "offline.html", "<html>" + repeat(e, 994),
         false},
        {"page of 5000 characters without <html", pagePath, "offline.html", std::string(5000, 'p'), false},
        {"script of exactly 200 characters", "/studio/kv-theme.js", "offline-studio-kv-theme.js",
         std::string(200, 's'), false},
        {"script of 201 characters", "/studio/kv-menu-tiles.js", "offline-studio-kv-menu-tiles.js",
         std::string(201, 's'), true},
        {"script of 5000 characters with <hTmL", "/studio/kv-menu-icons.js",
         "offline-studio-kv-menu-icons.js", std::string(2500, 's') + "<hTmL" + std::string(2495, 's'), false},
        {"script of 200 code points in 400 bytes", "/studio/plugin/connect.js",
         "offline-studio-plugin-connect.js", repeat(e, 200), false},
        {"script of 201 code points in 402 bytes", "/studio/plugin/connect.js",
         "offline-studio-plugin-connect.js", repeat(e, 201), true},
    };

    for (const auto& c : cases)
    {
        storeOldCopies();
        serveEverything({"missing", 404}, {"missing", 404}, {"missing", 404});
        site.serve(c.path, {c.body});

        UpdateCheck::refreshOfflineCopies(settings());

        EXPECT_EQ(stored(c.file), c.stored ? c.body : oldCopy) << c.what;
        for (const auto& other :
             {"offline.html", "offline-studio-kv-theme.js", "offline-studio-kv-menu-tiles.js",
              "offline-studio-kv-menu-icons.js", "offline-studio-plugin-connect.js"})
        {
            if (juce::String(other) != c.file)
            {
                EXPECT_EQ(stored(other), oldCopy) << c.what << ": " << other;
            }
        }
    }
}

TEST_F(UpdateJob, stores_copies_as_utf8_text_with_crlf_line_ends)
{
    const auto page = "<html>\n" + repeat(e, 1000) + "\r\n</html>\n";
    site.serve(pagePath, {page});
    site.serve("/studio/kv-theme.js", {"// theme\n" + std::string(300, 't') + "\n"});

    UpdateCheck::refreshOfflineCopies(settings());

    EXPECT_EQ(stored("offline.html"), "<html>\r\n" + repeat(e, 1000) + "\r\n</html>\r\n");
    EXPECT_EQ(stored("offline-studio-kv-theme.js"), "// theme\r\n" + std::string(300, 't') + "\r\n");
}

TEST_F(UpdateJob, fetches_the_six_addresses_in_order_and_announces_on_the_message_thread)
{
    serveEverything({"<html>" + std::string(2000, 'p')}, {std::string(300, 's')},
                    {R"({"latest":"0.4","url":"https://keyvane.example/get"})", 200, "application/json"});
    FakeEditor editor;

    UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());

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
    site.shutDown();
    FakeEditor editor;

    UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());
    pumpMessagesFor(200);

    EXPECT_TRUE(editor.received->empty());
    EXPECT_EQ(stored("offline.html"), oldCopy);
    for (const auto& script : scripts)
        EXPECT_EQ(stored(script.second), oldCopy) << script.second;
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 5);
}

TEST_F(UpdateJob, bad_replies_store_nothing_that_fails_the_tests_and_announce_only_newer_versions)
{
    struct Case
    {
        const char* what;
        LocalSite::Reply page, script, version;
        bool copiesKept; // every old copy must survive
        bool announced;
    };
    const auto errorPage =
        "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1>" + std::string(3000, ' ') + "</body></html>";
    const auto fiftyMegabytes = std::string(50 * 1024 * 1024, 'x');
    const Case cases[] = {
        {"HTML error pages", {errorPage, 502}, {errorPage, 502}, {errorPage, 502}, false, false},
        {"bodies cut short",
         {"<html>" + std::string(3000, 'p'), 200, "text/html", 5000},
         {std::string(3000, 's'), 200, "text/javascript", 5000},
         {R"({"latest":"0.4"})", 200, "application/json", 400},
         true,
         false},
        {"a length announced far beyond what is sent",
         {"<html>" + std::string(3000, 'p'), 200, "text/html", 1000000000000LL},
         {std::string(3000, 's'), 200, "text/javascript", 1000000000000LL},
         {R"({"latest":"0.4"})", 200, "application/json", 1000000000000LL},
         true,
         false},
        {"invalid JSON", {"short"}, {"short"}, {R"({"latest": "0.4",)"}, true, false},
        {"a latest of 50 digits",
         {"short"},
         {"short"},
         {R"({"latest":"99999999999999999999999999999999999999999999999999"})"},
         true,
         true},
        {"bytes that are not UTF-8",
         {"<html>" + std::string(2000, '\xff')},
         {std::string(300, '\xfe') + std::string(1, '\0') + "tail"},
         {std::string(300, '\xff')},
         false,
         false},
        {"a 50 MB script with <html at its end",
         {"short"},
         {fiftyMegabytes + "<HtMl>"},
         {"short"},
         true,
         false},
    };

    for (const auto& c : cases)
    {
        storeOldCopies();
        site.serve(pagePath, c.page);
        site.serve("/studio/kv-theme.js",
                   c.script); // one script is enough to show it; the others stay missing
        site.serve(versionPath, c.version);
        FakeEditor editor;

        UpdateCheck::run(settings(), editor.alive, editor.pointer(), editor.delivery());
        pumpMessagesFor(100);

        EXPECT_EQ(editor.received->size(), c.announced ? 1u : 0u) << c.what;
        const auto check = [&](const char* name, bool isPage)
        {
            const auto bytes = stored(name);
            const auto text =
                juce::String::createStringFromData(bytes.data(), static_cast<int>(bytes.size()));
            const bool usable =
                isPage ? UpdateCheck::isUsableOfflinePage(text) : UpdateCheck::isUsableScript(text);
            if (c.copiesKept)
            {
                EXPECT_EQ(bytes, oldCopy) << c.what << ": " << name;
            }
            else
            {
                EXPECT_TRUE(bytes == oldCopy || usable) << c.what << ": " << name;
            }
        };
        check("offline.html", true);
        for (const auto& script : scripts)
            check(script.second, false);
    }
}

TEST_F(UpdateJob, an_editor_closed_before_the_delivery_receives_nothing)
{
    site.serve(versionPath, {R"({"latest":"1.0"})"});
    FakeEditor editor;
    const auto delivery = editor.delivery();
    const auto records = editor.received;

    UpdateCheck::run(settings(), editor.alive, editor.pointer(), delivery);
    editor.component.reset(); // closed after the job posted, before the message loop ran
    pumpMessagesFor(200);

    EXPECT_TRUE(records->empty());
}

TEST_F(UpdateJob, runs_beside_the_message_thread_and_an_editor_closed_meanwhile_gets_nothing)
{
    storeOldCopies();
    const auto page = "<html>" + std::string(2000, 'p');
    const auto script = std::string(300, 's');
    serveEverything({page}, {script}, {R"({"latest":"1.0"})"});
    site.holdReplies();
    FakeEditor editor;

    ASSERT_TRUE(UpdateCheck::start(settings(), editor.alive, editor.pointer(), editor.delivery()));
    ASSERT_TRUE(site.waitForRequests(1, 10000));

    bool messageThreadFree = false;
    juce::MessageManager::callAsync([&] { messageThreadFree = true; });
    EXPECT_TRUE(pumpMessagesUntil([&] { return messageThreadFree; }, 5000)) << "the message thread waited";
    EXPECT_EQ(site.requests().size(), 1u) << "the job is still waiting for its first reply";

    editor.close();
    site.releaseReplies();
    ASSERT_TRUE(waitForJobEnd(editor));
    pumpMessagesFor(200);

    EXPECT_TRUE(editor.received->empty());
    EXPECT_EQ(site.requests().size(), 6u);
    EXPECT_EQ(stored("offline.html"), page);
    for (const auto& s : scripts)
        EXPECT_EQ(stored(s.second), script) << s.second;
}

TEST_F(UpdateJob, a_started_job_announces_once_to_a_living_editor)
{
    site.serve(versionPath, {R"({"latest":"0.3.10"})"});
    FakeEditor editor;

    ASSERT_TRUE(UpdateCheck::start(settings(), editor.alive, editor.pointer(), editor.delivery()));
    ASSERT_TRUE(waitForJobEnd(editor));
    pumpMessagesFor(200);

    ASSERT_EQ(editor.received->size(), 1u);
    EXPECT_EQ((*editor.received)[0]["latest"], juce::var("0.3.10"));
    EXPECT_EQ(*editor.deliveredOffMessageThread, 0);
}
