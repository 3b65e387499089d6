/*
 * Refreshes locally stored copies of a site's start page and scripts, then checks whether the site
 * has published a newer version than the one running. Both steps share one SiteFetcher, and so one
 * deadline and one way to cancel. The refresh comes first, but its outcome does not decide whether
 * the version check runs. A record worth announcing crosses to the message thread through
 * callAsync, where the owner is tested again before delivery. UpdateJob holds everything run()
 * needs, the fetcher included, so that cancel() can reach a request in progress.
 */
#include "offline/UpdateCheck.h"

#include "common/DataFolder.h"
#include "common/Numbers.h"
#include "offline/OfflineCopies.h"
#include "offline/ProductSite.h"

#include <cstdint>
#include <limits>

namespace
{
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();

// The clamp comes before the narrowing cast, so "3000.0.0", which totals 3000000000, reads as
// 2147483647 and not as a negative number.
int clampToInt(std::int64_t value) noexcept
{
    return static_cast<int>(juce::jlimit<std::int64_t>(intMin, intMax, value));
}

} // namespace

//==============================================================================
int versionNumber(const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens(text, ".", "");

    // A missing piece counts as 0, so "1.2" and "1.2.0" both give 1002000.
    const auto piece = [&](int index)
    { return index < pieces.size() ? numbers::leadingInt(pieces[index]) : 0; };
    // Widening each piece to 64 bits first keeps the products from overflowing: even the largest
    // int times 1000000 is about 2.1e15, which fits.
    return clampToInt(std::int64_t{piece(0)} * 1000000 + std::int64_t{piece(1)} * 1000 + piece(2));
}

juce::var updateRecordToAnnounce(const juce::String& publishedText, const juce::String& runningVersion)
{
    const auto record = juce::JSON::parse(publishedText);
    // JSON that parses to an array or a bare value has no object behind it and is treated like a
    // missing "latest".
    const auto latest =
        record.getDynamicObject() != nullptr ? record.getProperty("latest", "").toString() : juce::String();
    // Numbers are compared, not texts: "1.2.10" gives 1002010 and beats "1.2.9" at 1002009, which
    // a text comparison would order the other way. An equal version is not announced.
    if (latest.isEmpty() || versionNumber(latest) <= versionNumber(runningVersion))
        return {};
    return record;
}

//==============================================================================
UpdateCheck::Settings UpdateCheck::Settings::forProduct()
{
    // Only the first three fields are given; the two time limits keep their defaults of 8000 and
    // 30000 ms.
    return {site::origin, dataDir(), JucePlugin_VersionString};
}

bool UpdateCheck::isUsableOfflinePage(const juce::String& text)
{
    // The slash keeps "</html>" from matching "<html". When either tag is absent its index is -1,
    // and the test below fails.
    const int opening = text.indexOfIgnoreCase("<html");
    return opening >= 0 && text.lastIndexOfIgnoreCase("</html>") > opening && text.length() > 1000;
}

bool UpdateCheck::isUsableScript(const juce::String& text)
{
    // An HTML page sent in place of a script is refused here, however long it is.
    return text.length() > 200 && !text.containsIgnoreCase("<html");
}

std::unique_ptr<SiteFetcher> UpdateCheck::makeFetcher(const Settings& settings)
{
    // The deadline is a point on the millisecond counter, not a duration: a fetcher made at 5000
    // with the default limit is over at 35000, whether or not a request has started.
    return std::make_unique<SiteFetcher>(settings.origin, settings.connectionTimeoutMs,
                                         juce::Time::getMillisecondCounterHiRes() + settings.jobDeadlineMs);
}

bool UpdateCheck::refreshOfflineCopies(const Settings& settings, SiteFetcher& fetcher)
{
    // The set is fetched whole before anything is written: one reply that fails its test keeps
    // the old set, page and scripts alike.
    OfflineCopies::Files files;

    const auto page = fetcher.fetch("/studio/plugin/app/", maxPageBytes);
    if (!page || !isUsableOfflinePage(*page))
        return false;
    files.emplace_back(site::offlinePageFile, *page);

    for (const auto* path : site::sharedScripts)
    {
        const auto script = fetcher.fetch(path, maxScriptBytes);
        if (!script || !isUsableScript(*script))
            return false;
        files.emplace_back(site::cacheFileName(path), *script);
    }

    // Last look before the disk is touched: even a complete set is dropped once the fetcher is
    // over.
    if (fetcher.isOver())
        return false;
    settings.dataFolder.createDirectory();
    return OfflineCopies::publish(settings.dataFolder, files);
}

bool UpdateCheck::refreshOfflineCopies(const Settings& settings)
{
    // The temporary fetcher lives until the end of this full expression, so it outlasts the call
    // that uses it.
    return refreshOfflineCopies(settings, *makeFetcher(settings));
}

juce::var UpdateCheck::fetchUpdateRecord(const Settings& settings, SiteFetcher& fetcher)
{
    const auto published = fetcher.fetch("/plugin/version.json", maxRecordBytes);
    // A failed fetch and a version that is not newer both come back as void, so the caller needs a
    // single test.
    return published ? updateRecordToAnnounce(*published, settings.runningVersion) : juce::var();
}

void UpdateCheck::run(SiteFetcher& fetcher, const Settings& settings,
                      const std::shared_ptr<std::atomic<bool>>& alive,
                      const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver)
{
    // Nothing may leave the job's thread: a failure of any kind (memory included) ends the job
    // with the old copies in place and no announcement.
    try
    {
        // The result is ignored on purpose of the order alone: a failed refresh still leaves the
        // version check to run in whatever time remains.
        refreshOfflineCopies(settings, fetcher);

        auto record = fetchUpdateRecord(settings, fetcher);
        if (record.isVoid() || alive == nullptr || !alive->load())
            return;

        // The lambda owns copies of owner and deliver and the record itself, because the job may
        // be destroyed before the message is handled.
        juce::MessageManager::callAsync(
            [owner, deliver, record = std::move(record)]
            {
                // The owner may have gone since `alive` was read. An empty deliver must be caught
                // here too, since calling it would throw outside the try block above.
                if (owner != nullptr && deliver)
                    deliver(record);
            });
    }
    catch (...)
    {
    }
}

void UpdateCheck::run(const Settings& settings, const std::shared_ptr<std::atomic<bool>>& alive,
                      const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver)
{
    run(*makeFetcher(settings), settings, alive, owner, deliver);
}

namespace
{
// Owns the inputs of one run for as long as its thread may use them.
class UpdateJob final : public BackgroundJobs::Job
{
public:
    UpdateJob(UpdateCheck::Settings s, std::shared_ptr<std::atomic<bool>> a,
              juce::Component::SafePointer<juce::Component> o, UpdateCheck::Delivery d)
        : Job("Keyvane update check"), settings(std::move(s)), alive(std::move(a)), owner(std::move(o)),
          deliver(std::move(d)), fetcher(UpdateCheck::makeFetcher(settings))
    {
    }

    ~UpdateJob() override
    {
        // The thread uses this class's members, so it has to end before they are destroyed.
        // Cancelling first keeps the unlimited wait (-1) from lasting until the requests finish by
        // themselves.
        cancel();
        waitForThreadToExit(-1);
    }

    void run() override { UpdateCheck::run(*fetcher, settings, alive, owner, deliver); }
    void cancel() override { fetcher->cancel(); }
    double deadline() const override { return fetcher->getDeadline(); }

private:
    const UpdateCheck::Settings settings;
    const std::shared_ptr<std::atomic<bool>> alive;
    const juce::Component::SafePointer<juce::Component> owner;
    const UpdateCheck::Delivery deliver;
    // Declared after settings because members are initialised in declaration order and makeFetcher
    // reads settings.
    const std::unique_ptr<SiteFetcher> fetcher;
};
} // namespace

std::unique_ptr<BackgroundJobs::Job> UpdateCheck::makeJob(Settings settings,
                                                          std::shared_ptr<std::atomic<bool>> alive,
                                                          juce::Component::SafePointer<juce::Component> owner,
                                                          Delivery deliver)
{
    return std::make_unique<UpdateJob>(std::move(settings), std::move(alive), std::move(owner),
                                       std::move(deliver));
}
