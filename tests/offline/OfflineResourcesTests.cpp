/*
 * Asks the offline resource provider for request paths and compares the bytes and MIME type it
 * answers with. The cases put files into a scratch data folder first, so an answer shows which
 * file was read, or that the page passed in at construction was used instead. The first two cases
 * keep one provider while they change the folder, so it has to look at the files again at each
 * call. Paths outside its fixed list must give an empty optional, whatever files the folder holds.
 */
#include "ScratchFolder.h"
#include "offline/OfflineResources.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::ScratchFolder;

namespace
{
// Builds the string from pointer and length, so zero bytes are kept and no terminator is needed.
std::string bytesOf(const juce::WebBrowserComponent::Resource& r)
{
    return {reinterpret_cast<const char*>(r.data.data()), r.data.size()};
}

// Only 38 bytes long: the 1000-byte limit applies to the stored copy, not to this fallback.
const std::string builtInPage = "<!doctype html><title>built in</title>";
} // namespace

TEST(OfflineResources, serves_the_cached_page_only_when_it_holds_more_than_1000_bytes)
{
    const ScratchFolder data;
    const OfflineResources provider(data.folder, builtInPage);

    for (const char* path : {"/offline", "/offline.html"})
    {
        // The second path would otherwise start with the 1001-byte copy the first one left.
        data.file("offline.html").deleteFile();
        auto answer = provider(path);
        ASSERT_TRUE(answer.has_value()) << path;
        EXPECT_EQ(bytesOf(*answer), builtInPage);
        EXPECT_EQ(answer->mimeType, "text/html");

        // 6 bytes of tag and 994 of filler make exactly 1000, the largest size that is still
        // refused.
        const std::string thousand = "<html>" + std::string(994, 'a');
        data.write("offline.html", thousand);
        EXPECT_EQ(bytesOf(*provider(path)), builtInPage) << path << ": 1000 bytes";

        data.write("offline.html", thousand + "b");
        answer = provider(path);
        EXPECT_EQ(bytesOf(*answer), thousand + "b") << path << ": 1001 bytes";
        EXPECT_EQ(answer->mimeType, "text/html");
    }

    // The file has to go first, because a directory cannot be created under a name that a file
    // holds.
    data.file("offline.html").deleteFile();
    data.file("offline.html").createDirectory();
    EXPECT_EQ(bytesOf(*provider("/offline")), builtInPage) << "a folder in the way";
}

TEST(OfflineResources, serves_cached_scripts_that_hold_at_least_one_byte)
{
    const ScratchFolder data;
    const OfflineResources provider(data.folder, builtInPage);

    // Request path and stored name differ: the slashes become dashes behind an "offline" prefix.
    const std::pair<const char*, const char*> scripts[] = {
        {"/studio/kv-theme.js", "offline-studio-kv-theme.js"},
        {"/studio/kv-menu-tiles.js", "offline-studio-kv-menu-tiles.js"},
        {"/studio/kv-menu-icons.js", "offline-studio-kv-menu-icons.js"},
        {"/studio/plugin/connect.js", "offline-studio-plugin-connect.js"},
    };
    for (const auto& [path, file] : scripts)
    {
        // Scripts have no built-in replacement, so a missing or empty copy gives no answer at all,
        // unlike the page.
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
    const ScratchFolder data;
    const OfflineResources provider(data.folder, builtInPage);
    data.write("offline.html", "<html>" + std::string(2000, 'a'));
    data.write("offline-studio-other.js", "window.other = 1;");
    data.write("offline-studio-kv-theme.js", "window.theme = 1;");
    data.write("direct-output.txt", "Digital Piano MIDI 1");
    data.write("window-size.txt", "1100 760");

    // Near misses of listed paths: other case, a query, doubled or trailing slashes, parent steps
    // plain and percent-encoded, and stored file names used as paths. Matching must be exact, with
    // no normalising first.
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
    const ScratchFolder data;
    // The scratch folder is empty, so this is the product's own built-in page.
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
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and never
    // exceed 0x7F.
    EXPECT_EQ(
        std::count_if(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }),
        0);
    EXPECT_NE(page.find("if (window.KeyvaneHost) window.KeyvaneHost.retryOnline();"), std::string::npos);
}
