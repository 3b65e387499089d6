#pragma once

#include "common/BackgroundJobs.h"
#include "offline/SiteFetcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The number of a dotted version text: major * 1000000 + minor * 1000 + patch. Pieces are
// split at every "." (empty pieces read 0, pieces after the third are ignored) and read as
// C's atoi does (leading blanks, a sign, digits up to the first other character). A piece of
// 1000 or more spills into the next place ("0.3.1000" is 4000, like "0.4.0"). Pieces and totals
// beyond the 32-bit range saturate, so a longer number never reads as a smaller one.
int versionNumber(const juce::String& text);

// The version record to announce, given the text published at the version address: the whole
// parsed object when its "latest" names a version strictly newer than runningVersion; void
// when the text is not JSON, has no or an empty "latest", or names no newer version.
juce::var updateRecordToAnnounce(const juce::String& publishedText, const juce::String& runningVersion);

// One editor's background job: refreshes the offline copies of the web application's start
// page and of the shared site scripts in the data folder, then fetches the published version
// record and, when it names a newer version and the editor still lives, hands the record to
// the editor on the message thread.
//
// The job never touches the editor: it holds the shared `alive` flag (read once, just before
// posting) and a safe pointer to the editor (tested on the message thread before delivery).
//
// What the site sends is not trusted: a reply is used only when the fetcher takes it (status
// 200, whole, under its size cap, redirects only within the site), the page and its scripts are
// replaced together or not at all (OfflineCopies), the whole job ends by its deadline, and no
// exception leaves it.
class UpdateCheck
{
public:
    struct Settings
    {
        juce::String origin;   // the site's origin, without "/" at the end
        juce::File dataFolder; // where the offline copies live; created when missing
        juce::String runningVersion;
        int connectionTimeoutMs = 8000;
        int jobDeadlineMs = 30000; // the whole job, all six requests and the writes

        // siteOrigin, the folder "Keyvane" in the user's application-data folder, this build's version.
        static Settings forProduct();
    };

    // Size caps of the replies: far above what the site serves (tens of kilobytes), low enough
    // that an endless stream costs a few megabytes at most.
    static constexpr juce::int64 maxPageBytes = 4 * 1024 * 1024;
    static constexpr juce::int64 maxScriptBytes = 2 * 1024 * 1024;
    static constexpr juce::int64 maxRecordBytes = 64 * 1024;

    using Delivery = std::function<void(const juce::var& record)>;

    // The job, ready to be started by the owner of the plug-in's background jobs. `deliver`
    // runs on the message thread, only while `owner` still exists. Its deadline counts from now.
    static std::unique_ptr<BackgroundJobs::Job> makeJob(Settings settings,
                                                        std::shared_ptr<std::atomic<bool>> alive,
                                                        juce::Component::SafePointer<juce::Component> owner,
                                                        Delivery deliver);

    // The whole job on the calling thread (what the started thread runs), its requests made
    // through `fetcher`, which another thread may cancel. Never throws.
    static void run(SiteFetcher& fetcher, const Settings& settings,
                    const std::shared_ptr<std::atomic<bool>>& alive,
                    const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver);
    // The same with a fetcher of its own, whose deadline starts now.
    static void run(const Settings& settings, const std::shared_ptr<std::atomic<bool>>& alive,
                    const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver);

    // The fetcher for one job of these settings, its deadline counted from now.
    static std::unique_ptr<SiteFetcher> makeFetcher(const Settings& settings);

    // The steps of the job. refreshOfflineCopies returns true when it published a new set.
    static bool refreshOfflineCopies(const Settings& settings, SiteFetcher& fetcher);
    static bool refreshOfflineCopies(const Settings& settings);
    static juce::var fetchUpdateRecord(const Settings& settings, SiteFetcher& fetcher);

    // What a stored copy must pass: the page contains "<html" in any case, then "</html>" (a
    // page cut short, which a reply without a length cannot show otherwise, has no end tag), and
    // is longer than 1000 characters; a script is longer than 200 characters and does not
    // contain "<html".
    static bool isUsableOfflinePage(const juce::String& text);
    static bool isUsableScript(const juce::String& text);
};
