#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>

// The requests of one update job to the product site. A reply counts only when it is whole and
// plainly what was asked for:
// - its status is 200 (an error page, a maintenance page or an XML error body is not a copy);
// - redirects are followed, at most five, only while they stay on the site's origin;
// - its body is no larger than the cap given for it, has exactly the length the server announced
//   (when it announced one), and ended without a transport error (a connection reset half-way);
// - its body is sent as it is: every request asks for "Accept-Encoding: identity", and a reply
//   with any other Content-Encoding is refused rather than measured and stored compressed (some
//   systems' network layers ask for gzip by default and report the compressed length);
// - it arrived before the job's deadline.
// cancel() ends the request in progress and every later one, from any thread; a request blocked
// on a slow or silent server returns soon after.
class SiteFetcher
{
public:
    // deadlineMs: juce::Time::getMillisecondCounterHiRes() value at which every request stops.
    SiteFetcher(juce::String origin, int connectionTimeoutMs, double deadlineMs);

    // The body of origin + path as UTF-8 text, or nothing.
    std::optional<juce::String> fetch(const juce::String& path, juce::int64 maxBytes);

    void cancel();
    // Cancelled, or past the deadline.
    bool isOver() const;
    double getDeadline() const noexcept { return deadline; }

    static constexpr int maxRedirects = 5;
    // The headers every request sends.
    static constexpr const char* requestHeaders = "Accept-Encoding: identity";

    // A reply's body is plain when it has no Content-Encoding or "identity" (in any case).
    static bool isPlainBody(const juce::StringPairArray& responseHeaders);

    // Where a redirect from `from` to `location` (the Location header, absolute or relative)
    // leads, when that is on `origin`; "" when it leaves the site.
    static juce::String redirectTarget(const juce::String& origin, const juce::String& from,
                                       const juce::String& location);

private:
    bool attach(juce::WebInputStream& stream);
    void detach();
    std::optional<juce::String> readWhole(juce::WebInputStream& stream, juce::int64 maxBytes);

    const juce::String origin;
    const int connectionTimeoutMs;
    const double deadline;

    std::atomic<bool> cancelled{false};
    std::mutex requestLock; // guards `current` against cancel() from another thread
    juce::WebInputStream* current = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SiteFetcher)
};
