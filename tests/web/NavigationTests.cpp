#include "ScratchFolder.h"
#include "offline/ProductSite.h"
#include "web/Navigation.h"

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
    const testing_support::ScratchFolder bin;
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
