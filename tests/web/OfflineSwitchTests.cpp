/*
 * Checks how failed page loads are sorted into kinds and when a failure should bring up the
 * offline page. The first test hands error texts and navigation flags straight to the classifier.
 * The others drive an OfflineSwitch with the reports a web view makes: a navigation decided, then
 * a failure or a finished load. The switch keeps its state between these calls, so the order of
 * the calls is part of what is tested. Times are passed in as milliseconds, so no test waits for a
 * clock.
 */
#include "web/OfflineSwitch.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* page = "https://keyvane.example/studio/plugin/app/";
constexpr const char* otherPage = "https://keyvane.example/studio/kitfolio/";
// Lies under the address that the WebView helper gives the switch for the program's own pages,
// unlike the two https pages.
constexpr const char* offlinePage = "juce://juce.backend/offline";
} // namespace

// The error texts are those the web views report (WebKitGTK's seen in the editor under Xvfb;
// macOS's are WKWebView's NSURLError and WebKit error descriptions, in English).
TEST(FailedLoads, only_real_network_errors_count_as_being_offline)
{
    struct Case
    {
        const char* what;
        const char* error;
        // The first flag is false in the rows for data:, about: and the program's own pages; the
        // second is true only in the rows for refused redirects. Flags left out take their
        // defaults.
        NavigationsSoFar navigations;
        FailedLoad expected;
    };
    // Where the text says nothing, the flags decide: "Fehler" is refused with {true, true} but
    // notShown with {false}. With {true}, both "Error code: 12" and an empty text count as
    // network, so an unexplained failure of a web page is taken for an outage.
    const std::vector<Case> cases = {
        {"a navigation superseded by the next", "Load request cancelled", {true}, FailedLoad::superseded},
        {"the same, spelt the American way", "The operation was canceled.", {true}, FailedLoad::superseded},
        {"a redirect off the allowed sites, refused",
         "Frame load interrupted",
         {true, true},
         FailedLoad::refused},
        {"a refused redirect, the text in another language",
         "Rahmenladevorgang unterbrochen",
         {true, true},
         FailedLoad::refused},
        {"a refused redirect, text unknown", "Fehler", {true, true}, FailedLoad::refused},
        {"a click on a data: link in the top frame", "Frame load interrupted", {false}, FailedLoad::refused},
        {"a data: or about: page, or the program's own, text unknown",
         "Fehler",
         {false},
         FailedLoad::notShown},
        {"a download link",
         "Content with the specified MIME type cannot be shown",
         {true},
         FailedLoad::notShown},
        {"a blocked port", "Not allowed to use restricted network port", {true}, FailedLoad::notShown},
        {"a plug-in document", "Plug-in will handle load", {true}, FailedLoad::notShown},
        {"no server on the port",
         "Could not connect to 127.0.0.1: Connection refused",
         {true},
         FailedLoad::network},
        {"no name lookup",
         "Error resolving \xe2\x80\x9ckeyvane.example\xe2\x80\x9d: Name or service not known",
         {true},
         FailedLoad::network},
        {"a time-out", "Socket I/O timed out", {true}, FailedLoad::network},
        // WebKit on macOS (WKWebView's NSError texts), with the typographic apostrophe it uses.
        {"macOS, a download link",
         "Content with specified MIME type can\xe2\x80\x99t be shown",
         {true},
         FailedLoad::notShown},
        {"macOS, an address it cannot show",
         "The URL can\xe2\x80\x99t be shown",
         {true},
         FailedLoad::notShown},
        {"macOS, the same with a plain apostrophe", "The URL can't be shown", {true}, FailedLoad::notShown},
        {"macOS, a plug-in document", "Plug-in handled load", {true}, FailedLoad::notShown},
        {"macOS, a blocked port", "Not allowed to use restricted network port", {true}, FailedLoad::notShown},
        {"macOS, a refused redirect", "Frame load interrupted", {true, true}, FailedLoad::refused},
        {"macOS, a download in the top frame", "Frame load interrupted", {true}, FailedLoad::refused},
        {"macOS without network",
         "The Internet connection appears to be offline.",
         {true},
         FailedLoad::network},
        {"macOS, unknown host",
         "A server with the specified hostname could not be found.",
         {true},
         FailedLoad::network},
        {"macOS, no server on the port", "Could not connect to the server.", {true}, FailedLoad::network},
        {"macOS, a time-out", "The request timed out.", {true}, FailedLoad::network},
        {"macOS, the connection dropped", "The network connection was lost.", {true}, FailedLoad::network},
        {"macOS, a broken TLS handshake",
         "An SSL error has occurred and a secure connection to the server cannot be made.",
         {true},
         FailedLoad::network},
        {"Windows", "Error code: 12", {true}, FailedLoad::network},
        {"an empty text", "", {true}, FailedLoad::network},
        {"before the web view reported any navigation", "Could not connect", {}, FailedLoad::network},
    };
    for (const auto& c : cases)
    {
        // Names the row in the output, as the expectation below prints only the two kinds. It does
        // not stop the loop, so one run shows all the rows that fail.
        SCOPED_TRACE(c.what);
        // The typographic quotes are multi-byte UTF-8, which the plain const char* constructor of
        // juce::String does not take, hence fromUTF8.
        EXPECT_STREQ(nameOf(classifyFailedLoad(juce::String::fromUTF8(c.error), c.navigations)),
                     nameOf(c.expected));
    }
}

namespace
{
// The web view's reports as the editor passes them on, for the sequences seen in WebKitGTK.
struct WebView
{
    // With false, a switch happens once until something re-arms it; with true, a further failure
    // while offline may switch again after a second.
    explicit WebView(bool showsItsOwnErrorPages = false)
        : offline("juce://juce.backend/", showsItsOwnErrorPages)
    {
    }

    void decide(const char* address, bool allowed = true) { offline.navigationDecided(address, allowed); }
    // True means the editor should go to the offline page now. Scenarios that do not depend on
    // time leave atMs at 0.
    bool fail(const char* error, double atMs = 0.0) { return offline.pageFailedToLoad(error, atMs); }
    // True means a page has really arrived, the offline page included; the end of a failed load
    // gives false.
    bool finish(const char* address) { return offline.pageFinishedLoading(address); }

    // A real outage of `address`: the editor switches to the offline page when told to.
    bool outage(const char* address, double atMs = 0.0)
    {
        decide(address);
        const bool switched = fail("Could not connect to keyvane.example: Connection refused", atMs);
        finish(address); // the failed load's end
        if (switched)
        {
            // The offline page goes through the same two reports as a web page, so a scenario goes
            // on from the state the editor would leave behind.
            decide(offlinePage);
            EXPECT_TRUE(finish(offlinePage)) << "the offline page is a page that arrives";
        }
        return switched;
    }

    OfflineSwitch offline;
};
} // namespace

TEST(OfflineSwitch, a_cancelled_refused_or_data_load_never_switches_a_real_outage_does)
{
    WebView view;
    view.decide(page);
    EXPECT_TRUE(view.finish(page));

    // Superseded: the cancellation comes before the next navigation is reported.
    view.decide(otherPage);
    EXPECT_FALSE(view.fail("Load request cancelled"));
    EXPECT_FALSE(view.finish(page)) << "the end of the cancelled load is not a new page";
    view.decide(page);
    EXPECT_TRUE(view.finish(page));

    // A redirect off the allowed sites, refused.
    view.decide("https://keyvane.example/redirect");
    // The refused navigation follows an allowed one with no failure between them, which is the
    // {true, true} case of the table above.
    view.decide("https://elsewhere.example/", false);
    EXPECT_FALSE(view.fail("Frame load interrupted"));
    EXPECT_FALSE(view.finish(page));

    // A data: link.
    view.decide("data:text/html,<p>hi</p>");
    EXPECT_FALSE(view.fail("Frame load interrupted"));
    EXPECT_FALSE(view.offline.isOfflineShown());

    // None of the three failures above has used up the switch, so the first real outage still gets
    // it.
    EXPECT_TRUE(view.outage(page));
    EXPECT_TRUE(view.offline.isOfflineShown());
}

TEST(OfflineSwitch, a_page_that_loads_again_rearms_the_switch_for_the_next_outage)
{
    WebView view;
    ASSERT_TRUE(view.outage(page));
    // The helper also reports the end of this failed load, which must not re-arm the switch
    // either.
    EXPECT_FALSE(view.outage(otherPage)) << "a second failure while offline does not switch again";

    // The offline page's own loads and a failed page's error page finishing late do not count.
    view.decide(offlinePage);
    view.finish(offlinePage);
    view.finish(page);
    EXPECT_TRUE(view.offline.isOfflineShown());

    // The network is back: a web page loads, then the network goes again.
    view.decide(page);
    // Unlike the late finish above, this one follows its own navigation with no failure in
    // between, so it counts as being back online.
    EXPECT_TRUE(view.finish(page));
    EXPECT_FALSE(view.offline.isOfflineShown());
    // Each outage in this test happens at time 0, so it is the loaded page and not elapsed time
    // that re-arms the switch.
    EXPECT_TRUE(view.outage(otherPage)) << "the later outage shows the offline page again";
}

TEST(OfflineSwitch, a_retry_rearms_the_switch)
{
    WebView view;
    ASSERT_TRUE(view.outage(page));
    // Clears the offline state at once, before any page has loaded.
    view.offline.retrying();
    EXPECT_FALSE(view.offline.isOfflineShown());
    EXPECT_TRUE(view.outage(page));
}

TEST(OfflineSwitch, where_the_web_view_covers_failed_pages_the_offline_page_comes_back_once_a_second)
{
    WebView view(true);
    ASSERT_TRUE(view.outage(page, 0.0));
    // Exactly 1000 ms after the first switch is already enough.
    EXPECT_TRUE(view.outage(otherPage, 1000.0)) << "otherwise the web view's own error page would stay";
    EXPECT_FALSE(view.outage(otherPage, 1500.0)) << "a page retrying in a loop";
    // This is 1000 ms after the last switch made but only 500 ms after the attempt turned down at
    // 1500, so a failure that is turned down does not restart the second.
    EXPECT_TRUE(view.outage(otherPage, 2000.0));
    EXPECT_TRUE(view.offline.isOfflineShown());

    WebView keeps;
    ASSERT_TRUE(keeps.outage(page, 0.0));
    EXPECT_FALSE(keeps.outage(otherPage, 5000.0)) << "a web view that keeps the page: once until re-armed";
}

// Where the program's own pages have an https address (WebView2), they are still no web page:
// they neither re-arm the switch nor fail for want of a network.
TEST(OfflineSwitch, the_program_s_own_pages_are_no_web_pages_whatever_their_scheme)
{
    OfflineSwitch offline("https://juce.backend/", false);
    offline.navigationDecided(page, true);
    ASSERT_TRUE(offline.pageFailedToLoad("Error code: 12", 0.0));

    offline.navigationDecided("https://juce.backend/offline", true);
    EXPECT_TRUE(offline.pageFinishedLoading("https://juce.backend/offline"));
    EXPECT_TRUE(offline.isOfflineShown()) << "showing the offline page is not being back online";
    EXPECT_FALSE(offline.pageFailedToLoad("Error code: 16", 0.0));
    // The false above would also come from the switch being offline already; this count shows that
    // the failure was judged by the program's own page navigated to last. The first failure, a
    // network one, is not in it.
    EXPECT_EQ(offline.failures(FailedLoad::notShown), 1);
}
