#include "web/Navigation.h"
#include "offline/ProductSite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr const char* providerRoot = "juce://juce.backend/";
constexpr const char* siteOrigin = "https://keyvane.example";
constexpr const char* secondSite = "keyvane-learn.example";
constexpr const char* productStart = "https://keyvane.example/studio/plugin/app/?host=plugin&v=0.3.9";

const char* nameOf(Navigation n)
{
    switch (n)
    {
        case Navigation::load:
            return "load";
        case Navigation::refuse:
            return "refuse";
        case Navigation::refuseAndOpenInBrowser:
            return "refuseAndOpenInBrowser";
    }
    return "?";
}

struct NavigationCase
{
    const char* startUrl;
    const char* address;
    Navigation expected;
};

constexpr auto load = Navigation::load;
constexpr auto refuse = Navigation::refuse;
constexpr auto browser = Navigation::refuseAndOpenInBrowser;

// Helpers for the provider cases.
class DataFolder
{
public:
    DataFolder() { folder.createDirectory(); }
    ~DataFolder() { folder.deleteRecursively(); }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    void write(const char* name, const std::string& bytes) const
    {
        file(name).replaceWithData(bytes.data(), bytes.size());
    }

    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("keyvane-data", "");
};

std::string bytesOf(const juce::WebBrowserComponent::Resource& r)
{
    return {reinterpret_cast<const char*>(r.data.data()), r.data.size()};
}

const std::string builtInPage = "<!doctype html><title>built in</title>";
} // namespace

TEST(Navigation, the_editor_shows_only_the_site_the_start_page_and_local_pages)
{
    const NavigationCase cases[] = {
        // the product's own start page and its neighbours
        {productStart, productStart, load},
        {productStart, "https://keyvane.example/studio/plugin/app/settings", load},
        {productStart, "juce://juce.backend/offline", load},
        {productStart, "juce://juce.backend/studio/plugin/connect.js", load},
        {productStart, "about:blank", load},
        {productStart, "data:text/html,<p>hello</p>", load},
        // https pages of the site host, its subdomains and the second site
        {productStart, "https://keyvane.example/", load},
        {productStart, "https://keyvane.example", load},
        {productStart, "https://kitfolio.keyvane.example/set/12", load},
        {productStart, "https://a.b.keyvane.example/", load},
        {productStart, "https://keyvane-learn.example/lesson/3", load},
        {productStart, "https://www.keyvane-learn.example/", load},
        {productStart, "HTTPS://keyvane.example/studio/", load},
        {productStart, "https://KEYVANE.Example/studio/", load},
        {productStart, "https://keyvane.example:443/studio/", load},
        {productStart, "https://someone@keyvane.example/", load},
        // hosts that only look like the allowed ones
        {productStart, "https://keyvane.example.evil.net/", browser},
        {productStart, "https://evilkeyvane.example/", browser},
        {productStart, "https://shop.keyvane-learn.example/", browser},
        {productStart, "https://wwwkeyvane-learn.example/", browser},
        {productStart, "https://keyvane-learn.example.evil.net/", browser},
        // an address whose real host hides behind an allowed name goes out too
        {productStart, "https://evil.net?.keyvane.example", browser},
        {productStart, "https://evil.net#.keyvane.example", browser},
        {productStart, "https://evil.net\\.keyvane.example/", browser},
        {productStart, "https://keyvane.example@evil.net/", browser},
        {productStart, "https://keyvane.example:443@evil.net/studio/", browser},
        // plain http of the site, other web and mail addresses: system browser
        {productStart, "http://keyvane.example/studio/plugin/app/", browser},
        {productStart, "http://kitfolio.keyvane.example/", browser},
        {productStart, "https://example.org/manual.pdf", browser},
        {productStart, "HTTP://example.org/", browser},
        {productStart, "mailto:help@keyvane.example", browser},
        {productStart, "MailTo:help@keyvane.example", browser},
        // other schemes: refused and handed to nothing
        {productStart, "file:///etc/passwd", refuse},
        {productStart, "ftp://keyvane.example/", refuse},
        {productStart, "javascript:alert(1)", refuse},
        {productStart, "blob:https://evil.net/1234", refuse},
        {productStart, "About:blank", refuse},
        {productStart, "DATA:text/html,x", refuse},
        {productStart, "", refuse},
        // a start page on a local http server (KEYVANE_URL): its folder loads, case-sensitive
        {"http://localhost:8000/app/index.html", "http://localhost:8000/app/next.html", load},
        {"http://localhost:8000/app/index.html", "http://localhost:8000/app", load},
        {"http://localhost:8000/app/index.html", "http://LOCALHOST:8000/app/next.html", browser},
        {"http://localhost:8000/app/index.html", "http://localhost:8000/other/", browser},
        {"http://localhost:8000/app/index.html", "https://keyvane.example/", load},
        {"file:///home/me/app/index.html", "file:///home/me/app/other.html", load},
        {"file:///home/me/app/index.html", "file:///etc/passwd", refuse},
        // an empty start URL makes no page "next to the start page"
        {"", "http://anything.example/", browser},
        {"", "file:///etc/passwd", refuse},
        {"", "ftp://anything.example/", refuse},
        {"", "https://keyvane.example/studio/", load},
        // a start URL without a path: its own origin only
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000", load},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/app/page.html", load},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8001/", browser},
        {"http://127.0.0.1:8000", "http://evil.net/", browser},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000.example.net/", browser},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000@evil.net/", browser},
        {"http://127.0.0.1:8000", "https://127.0.0.1:8000/", browser},
        // a start URL whose prefix ends right at the host: no look-alike hosts
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8000/index.html", load},
        {"http://127.0.0.1:8000/", "http://127.0.0.1:8000.example.net/", browser},
        {"http://127.0.0.1:8000/?v=1", "http://127.0.0.1:80001/", browser},
        // a start URL without any "/": the whole of it would be the prefix, but it has no origin
        {"nothing", "nothing-else", refuse},
        {"nothing", "nothing", refuse},
    };

    for (const auto& c : cases)
    {
        const NavigationPolicy policy(c.startUrl, providerRoot, siteOrigin, secondSite);
        EXPECT_STREQ(nameOf(policy.decide(c.address)), nameOf(c.expected))
            << "start URL \"" << c.startUrl << "\", address \"" << c.address << '"';
    }
}

TEST(Navigation, the_product_policy_uses_the_build_settings_of_the_site)
{
    const auto policy =
        NavigationPolicy::forProduct(juce::String(site::origin) + "/studio/plugin/app/?v=1", providerRoot);
    EXPECT_EQ(policy.decide(juce::String(site::origin) + "/anything"), Navigation::load);
    EXPECT_EQ(policy.decide(juce::String("https://www.") + site::secondaryHost + "/"), Navigation::load);
    EXPECT_EQ(policy.decide("https://elsewhere.invalid/"), Navigation::refuseAndOpenInBrowser);
}

TEST(Navigation, new_windows_open_web_and_mail_addresses_in_the_system_and_nothing_else)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://keyvane.example/help", true},
        {"HTTP://example.org/", true},
        {"mailto:help@keyvane.example", true},
        {"ftp://keyvane.example/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [address, opens] : cases)
        EXPECT_EQ(NavigationPolicy::opensNewWindowInBrowser(address), opens) << address;
}

TEST(Navigation, reads_the_host_of_an_address_as_a_browser_does)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://Keyvane.Example/x", "keyvane.example"},
        {"https://keyvane.example:8443/x", "keyvane.example"},
        {"https://user:pw@keyvane.example/x", "keyvane.example"},
        {"https://a@b@evil.net/x", "evil.net"},
        {"https:///keyvane.example/x", "keyvane.example"},
        {"https://evil.net?q=keyvane.example", "evil.net"},
        {"https://evil.net#keyvane.example", "evil.net"},
        {"https://evil.net\\keyvane.example", "evil.net"},
        {"https://[::1]:8000/", "[::1]"},
        {"mailto:someone@example.org", "example.org"},
        {"no scheme here", ""},
    };
    for (const auto& [address, host] : cases)
        EXPECT_EQ(NavigationPolicy::hostOf(address), host) << address;
}

#if JUCE_LINUX || JUCE_BSD
TEST(Navigation, an_address_handed_to_the_system_browser_never_runs_as_a_command)
{
    const DataFolder bin;
    const auto received = bin.file("received.txt");
    const auto marker = bin.file("marker");
    const auto opener = bin.file("xdg-open");
    opener.replaceWithText("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + received.getFullPathName() +
                               ".part'\nmv '" + received.getFullPathName() + ".part' '" +
                               received.getFullPathName() + "'\n",
                           false, false, "\n");
    ASSERT_TRUE(opener.setExecutePermission(true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable("PATH", "");
    setenv("PATH", (bin.folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    const auto address = "https://evil.example/$(touch " + marker.getFullPathName() + ")\"`touch " +
                         marker.getFullPathName() + "`";
    const bool started = openInSystemBrowser(address);
    setenv("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE(started);

    for (int i = 0; i < 500 && !received.existsAsFile(); ++i)
        juce::Thread::sleep(10);
    EXPECT_EQ(received.loadFileAsString(), "1|" + address);
    EXPECT_FALSE(marker.exists());
}
#endif

TEST(Navigation, the_offline_page_replaces_the_first_failed_load_until_a_retry)
{
    OfflineSwitch offline;
    EXPECT_FALSE(offline.isOfflineShown());
    EXPECT_TRUE(offline.pageFailedToLoad());  // the start page failed: show the offline page
    EXPECT_FALSE(offline.pageFailedToLoad()); // the cancelled load reports again: stay
    EXPECT_FALSE(offline.pageFailedToLoad()); // the offline copy tries the network: stay
    EXPECT_TRUE(offline.isOfflineShown());

    offline.retrying();
    EXPECT_FALSE(offline.isOfflineShown());
    EXPECT_TRUE(offline.pageFailedToLoad()); // still offline after Try again: shown again
    EXPECT_FALSE(offline.pageFailedToLoad());
}

TEST(OfflineResources, serves_the_cached_page_only_when_it_holds_more_than_1000_bytes)
{
    const DataFolder data;
    const OfflineResources provider(data.folder, builtInPage);

    for (const char* path : {"/offline", "/offline.html"})
    {
        data.file("offline.html").deleteFile();
        auto answer = provider(path);
        ASSERT_TRUE(answer.has_value()) << path;
        EXPECT_EQ(bytesOf(*answer), builtInPage);
        EXPECT_EQ(answer->mimeType, "text/html");

        const std::string thousand = "<html>" + std::string(994, 'a');
        data.write("offline.html", thousand);
        EXPECT_EQ(bytesOf(*provider(path)), builtInPage) << path << ": 1000 bytes";

        data.write("offline.html", thousand + "b");
        answer = provider(path);
        EXPECT_EQ(bytesOf(*answer), thousand + "b") << path << ": 1001 bytes";
        EXPECT_EQ(answer->mimeType, "text/html");
    }

    data.file("offline.html").deleteFile();
    data.file("offline.html").createDirectory();
    EXPECT_EQ(bytesOf(*provider("/offline")), builtInPage) << "a folder in the way";
}

TEST(OfflineResources, serves_cached_scripts_that_hold_at_least_one_byte)
{
    const DataFolder data;
    const OfflineResources provider(data.folder, builtInPage);

    const std::pair<const char*, const char*> scripts[] = {
        {"/studio/kv-theme.js", "offline-studio-kv-theme.js"},
        {"/studio/kv-menu-tiles.js", "offline-studio-kv-menu-tiles.js"},
        {"/studio/kv-menu-icons.js", "offline-studio-kv-menu-icons.js"},
        {"/studio/plugin/connect.js", "offline-studio-plugin-connect.js"},
    };
    for (const auto& [path, file] : scripts)
    {
        EXPECT_FALSE(provider(path).has_value()) << path << ": no copy yet";

        data.write(file, "");
        EXPECT_FALSE(provider(path).has_value()) << path << ": empty copy";

        data.write(file, ";");
        auto answer = provider(path);
        ASSERT_TRUE(answer.has_value()) << path;
        EXPECT_EQ(bytesOf(*answer), ";");
        EXPECT_EQ(answer->mimeType, "text/javascript");

        data.write(file, "window.kv = \"\xc3\xa9\";");
        EXPECT_EQ(bytesOf(*provider(path)), "window.kv = \"\xc3\xa9\";") << "UTF-8 text stays UTF-8";
    }
}

TEST(OfflineResources, answers_nothing_outside_its_list_even_when_a_file_of_that_name_exists)
{
    const DataFolder data;
    const OfflineResources provider(data.folder, builtInPage);
    data.write("offline.html", "<html>" + std::string(2000, 'a'));
    data.write("offline-studio-other.js", "window.other = 1;");
    data.write("offline-studio-kv-theme.js", "window.theme = 1;");
    data.write("direct-output.txt", "Digital Piano MIDI 1");
    data.write("window-size.txt", "1100 760");

    for (const char* path : {
             "/studio/other.js",
             "/offline-studio-kv-theme.js",
             "/Studio/kv-theme.js",
             "/studio/kv-theme.js?v=2",
             "/studio//kv-theme.js",
             "/studio/kv-theme.js/",
             "/offline/../direct-output.txt",
             "/offline.html/../direct-output.txt",
             "/../direct-output.txt",
             "/studio/../direct-output.txt",
             "/studio/plugin/../../window-size.txt",
             "/%2e%2e/direct-output.txt",
             "/..%2fdirect-output.txt",
             "direct-output.txt",
             "/direct-output.txt",
             "/window-size.txt",
             "/OFFLINE",
             "/offline/",
             "/offline?x=1",
             "offline",
             "/",
             "",
         })
        EXPECT_FALSE(provider(path).has_value()) << path;
}

TEST(OfflineResources, the_built_in_page_offers_a_way_back_online)
{
    const DataFolder data;
    const auto page = bytesOf(*OfflineResources::forProduct(data.folder)("/offline"));
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Keyvane</title>"), std::string::npos);
    EXPECT_NE(page.find("KEYVANE"), std::string::npos);
    EXPECT_NE(page.find("You're offline right now."), std::string::npos);
    EXPECT_NE(
        page.find("Your Kitfolio, Kitscout and your grooves come back as soon as the internet does. Your "
                  "keyboard and your DAW keep working normally."),
        std::string::npos);
    // A character reference: the web view on Linux reads provider pages as windows-1252
    // whatever their charset says, so the page keeps to ASCII.
    EXPECT_NE(page.find("&#x1F504; Try again"), std::string::npos);
    EXPECT_EQ(
        std::count_if(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }),
        0);
    EXPECT_NE(page.find("if (window.KeyvaneHost) window.KeyvaneHost.retryOnline();"), std::string::npos);
}
