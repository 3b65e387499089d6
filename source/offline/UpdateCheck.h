#pragma once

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
class UpdateCheck
{
public:
    struct Settings
    {
        juce::String origin;   // the site's origin, without "/" at the end
        juce::File dataFolder; // where the offline copies live; created when missing
        juce::String runningVersion;
        int connectionTimeoutMs = 8000;

        // siteOrigin, the folder "Keyvane" in the user's application-data folder, this build's version.
        static Settings forProduct();
    };

    using Delivery = std::function<void(const juce::var& record)>;

    // Starts the job on a thread of its own that deletes itself when the job ends, and returns
    // at once. Returns false when the thread could not be started (the job is then dropped).
    // `deliver` runs on the message thread, only while `owner` still exists.
    static bool start(Settings settings, std::shared_ptr<std::atomic<bool>> alive,
                      juce::Component::SafePointer<juce::Component> owner, Delivery deliver);

    // The whole job on the calling thread (what the started thread runs).
    static void run(const Settings& settings, const std::shared_ptr<std::atomic<bool>>& alive,
                    const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver);

    // The steps of the job.
    static void refreshOfflineCopies(const Settings& settings);
    static juce::var fetchUpdateRecord(const Settings& settings);

    // What a stored copy must pass: the page contains "<html" in any case and is longer than
    // 1000 characters; a script is longer than 200 characters and does not contain "<html".
    static bool isUsableOfflinePage(const juce::String& text);
    static bool isUsableScript(const juce::String& text);
};
