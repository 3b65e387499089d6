#include "offline/UpdateCheck.h"

#include "common/DataFolder.h"
#include "common/Numbers.h"
#include "offline/ProductSite.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace
{
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();

int clampToInt(std::int64_t value) noexcept
{
    return static_cast<int>(juce::jlimit<std::int64_t>(intMin, intMax, value));
}

// The body of a reply, or nothing when no stream was obtained or the reply was cut short (fewer
// bytes than announced, or the connection ended in an error): a cut-off copy must never replace
// a whole one.
std::optional<juce::String> fetchText(const juce::String& address, int connectionTimeoutMs)
{
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(connectionTimeoutMs);
    const auto stream = juce::URL(address).createInputStream(options);
    if (stream == nullptr)
        return std::nullopt;

    // Read in pieces into a buffer that doubles as it grows, rather than with
    // readEntireStreamAsString: that preallocates whatever length the server announces, and
    // grows by at most 1 MB a step.
    std::string body;
    constexpr int pieceSize = 1 << 20;
    juce::HeapBlock<char> piece(pieceSize);
    for (;;)
    {
        const int got = stream->read(piece.get(), pieceSize);
        if (got <= 0)
            break;
        body.append(piece.get(), static_cast<size_t>(got));
    }

    const auto announced = stream->getTotalLength();
    if (announced >= 0 && announced != static_cast<juce::int64>(body.size()))
        return std::nullopt;
    if (const auto* web = dynamic_cast<juce::WebInputStream*>(stream.get()); web != nullptr && web->isError())
        return std::nullopt;
    if (body.size() > static_cast<size_t>(intMax))
        return std::nullopt;

    return juce::String::createStringFromData(body.data(), static_cast<int>(body.size()));
}

void storeIf(bool usable, const juce::String& text, const juce::File& file)
{
    if (usable)
        file.replaceWithText(text); // a failed write leaves the old copy; nothing to report
}
} // namespace

//==============================================================================
int versionNumber(const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens(text, ".", "");

    const auto piece = [&](int index)
    { return index < pieces.size() ? numbers::leadingInt(pieces[index]) : 0; };
    return clampToInt(std::int64_t{piece(0)} * 1000000 + std::int64_t{piece(1)} * 1000 + piece(2));
}

juce::var updateRecordToAnnounce(const juce::String& publishedText, const juce::String& runningVersion)
{
    const auto record = juce::JSON::parse(publishedText);
    const auto latest =
        record.getDynamicObject() != nullptr ? record.getProperty("latest", "").toString() : juce::String();
    if (latest.isEmpty() || versionNumber(latest) <= versionNumber(runningVersion))
        return {};
    return record;
}

//==============================================================================
UpdateCheck::Settings UpdateCheck::Settings::forProduct()
{
    return {site::origin, dataDir(), JucePlugin_VersionString};
}

bool UpdateCheck::isUsableOfflinePage(const juce::String& text)
{
    return text.containsIgnoreCase("<html") && text.length() > 1000;
}

bool UpdateCheck::isUsableScript(const juce::String& text)
{
    return text.length() > 200 && !text.containsIgnoreCase("<html");
}

void UpdateCheck::refreshOfflineCopies(const Settings& settings)
{
    settings.dataFolder.createDirectory();

    if (const auto page = fetchText(settings.origin + "/studio/plugin/app/", settings.connectionTimeoutMs))
        storeIf(isUsableOfflinePage(*page), *page, settings.dataFolder.getChildFile(site::offlinePageFile));

    for (const auto* path : site::sharedScripts)
        if (const auto script = fetchText(settings.origin + path, settings.connectionTimeoutMs))
            storeIf(isUsableScript(*script), *script,
                    settings.dataFolder.getChildFile(site::cacheFileName(path)));
}

juce::var UpdateCheck::fetchUpdateRecord(const Settings& settings)
{
    const auto published = fetchText(settings.origin + "/plugin/version.json", settings.connectionTimeoutMs);
    return published ? updateRecordToAnnounce(*published, settings.runningVersion) : juce::var();
}

void UpdateCheck::run(const Settings& settings, const std::shared_ptr<std::atomic<bool>>& alive,
                      const juce::Component::SafePointer<juce::Component>& owner, const Delivery& deliver)
{
    refreshOfflineCopies(settings);

    auto record = fetchUpdateRecord(settings);
    if (record.isVoid() || alive == nullptr || !alive->load())
        return;

    juce::MessageManager::callAsync(
        [owner, deliver, record = std::move(record)]
        {
            if (owner != nullptr && deliver)
                deliver(record);
        });
}

bool UpdateCheck::start(Settings settings, std::shared_ptr<std::atomic<bool>> alive,
                        juce::Component::SafePointer<juce::Component> owner, Delivery deliver)
{
    return juce::Thread::launch([settings = std::move(settings), alive = std::move(alive),
                                 owner = std::move(owner), deliver = std::move(deliver)]
                                { run(settings, alive, owner, deliver); });
}
