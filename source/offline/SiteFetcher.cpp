/*
 * Fetches one text from the site over a loop of single requests, one per redirect, each checked
 * before the next begins. The stream in progress is shared with cancel() through `current`, set by
 * attach() and cleared by detach() under the lock. The deadline is tested before connecting, after
 * it and around the reads, and any failed check yields nothing rather than a partial text.
 */
#include "offline/SiteFetcher.h"

namespace
{
bool isOnOrigin(const juce::String& address, const juce::String& origin)
{
    if (origin.isEmpty() || !address.startsWithIgnoreCase(origin))
        return false;
    // The origin must end where the host ends: followed by ".other" or ":8080" it is a different
    // origin, and `next` is '.' or ':'.
    const auto next = address[origin.length()];
    return next == 0 || next == '/' || next == '?' || next == '#';
}

// "scheme:" before any "/", "?" or "#": an absolute address.
bool hasScheme(const juce::String& address)
{
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == ':')
            return p != address.getCharPointer();
        if (!juce::CharacterFunctions::isLetterOrDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// Reads in pieces of this size, checking the deadline between them.
constexpr int pieceBytes = 64 * 1024;
} // namespace

bool SiteFetcher::isPlainBody(const juce::StringPairArray& responseHeaders)
{
    const auto encoding = responseHeaders.getValue("Content-Encoding", {}).trim();
    return encoding.isEmpty() || encoding.equalsIgnoreCase("identity");
}

SiteFetcher::SiteFetcher(juce::String siteOrigin, int timeoutMs, double deadlineMs)
    : origin(std::move(siteOrigin)), connectionTimeoutMs(timeoutMs), deadline(deadlineMs)
{
}

void SiteFetcher::cancel()
{
    cancelled = true;
    // The flag is set before the lock is taken, so a concurrent attach() either sees it and
    // refuses, or has already stored its stream for the cancel below.
    const std::lock_guard<std::mutex> lock(requestLock);
    if (current != nullptr)
        current->cancel();
}

bool SiteFetcher::isOver() const
{
    return cancelled.load() || juce::Time::getMillisecondCounterHiRes() >= deadline;
}

bool SiteFetcher::attach(juce::WebInputStream& stream)
{
    const std::lock_guard<std::mutex> lock(requestLock);
    if (cancelled.load())
        return false;
    current = &stream;
    return true;
}

// Waits for a cancel() that is still using the stream, so the stream cannot be destroyed under it.
void SiteFetcher::detach()
{
    const std::lock_guard<std::mutex> lock(requestLock);
    current = nullptr;
}

juce::String SiteFetcher::redirectTarget(const juce::String& siteOrigin, const juce::String& from,
                                         const juce::String& location)
{
    const auto trimmed = location.trim();
    if (trimmed.isEmpty())
        return {};

    // "//" is tested before "/", which would match it too and append a host as if it were a path.
    juce::String target;
    if (trimmed.startsWith("//"))
        target = siteOrigin.upToFirstOccurrenceOf("//", false, false) + trimmed; // the site's own scheme
    else if (trimmed.startsWithChar('/'))
        target = siteOrigin + trimmed;
    else if (hasScheme(trimmed))
        target = trimmed;
    else
        target = from.upToLastOccurrenceOf("/", true, false) + trimmed;

    return isOnOrigin(target, siteOrigin) ? target : juce::String();
}

std::optional<juce::String> SiteFetcher::fetch(const juce::String& path, juce::int64 maxBytes)
{
    auto address = origin + path;
    for (int redirects = 0;; ++redirects)
    {
        const auto leftMs = deadline - juce::Time::getMillisecondCounterHiRes();
        if (isOver() || leftMs < 1.0)
            return std::nullopt;

        juce::WebInputStream stream(juce::URL(address), false);
        // The time left is worked out anew for each hop: with a 5000 ms timeout and 1200 ms left,
        // connecting gets 1200. The stream follows no redirects itself, so every target passes
        // through redirectTarget().
        stream
            .withConnectionTimeout(
                juce::jlimit(1, juce::jmax(1, connectionTimeoutMs), static_cast<int>(leftMs)))
            .withNumRedirectsToFollow(0)
            .withExtraHeaders(requestHeaders);

        if (!attach(stream))
            return std::nullopt;
        // Declared after the stream, so it runs first on every way out, `continue` included.
        const juce::ScopeGuard detachBeforeTheStreamGoes{[this] { detach(); }};

        if (!stream.connect(nullptr) || isOver())
            return std::nullopt;

        const int status = stream.getStatusCode();
        if (status >= 300 && status < 400)
        {
            if (redirects >= maxRedirects)
                return std::nullopt;
            address = redirectTarget(origin, address, stream.getResponseHeaders()["Location"]);
            if (address.isEmpty())
                return std::nullopt;
            continue;
        }
        if (status != 200 || !isPlainBody(stream.getResponseHeaders()))
            return std::nullopt;
        return readWhole(stream, maxBytes);
    }
}

std::optional<juce::String> SiteFetcher::readWhole(juce::WebInputStream& stream, juce::int64 maxBytes)
{
    const auto announced = stream.getTotalLength();
    if (announced > maxBytes)
        return std::nullopt;

    juce::MemoryBlock body;
    juce::HeapBlock<char> piece(pieceBytes);
    juce::int64 size = 0;
    for (;;)
    {
        if (isOver())
            return std::nullopt;
        // One byte more than the cap may come in, which shows that the body is too large.
        const auto wanted = static_cast<int>(juce::jmin<juce::int64>(pieceBytes, maxBytes + 1 - size));
        // `size` is at most `maxBytes` here, so at least one byte is wanted and 0 can only mean
        // that the body stopped.
        const int got = stream.read(piece.get(), wanted);
        if (got <= 0)
            break;
        body.append(piece.get(), static_cast<size_t>(got));
        size += got;
        if (size > maxBytes)
            return std::nullopt;
    }

    // The loop ends alike for a finished, broken or cancelled body; these tests tell them apart. A
    // negative announced length means unknown and is not compared.
    if (stream.isError() || isOver() || (announced >= 0 && announced != size))
        return std::nullopt;
    return juce::String::createStringFromData(body.getData(), static_cast<int>(size));
}
