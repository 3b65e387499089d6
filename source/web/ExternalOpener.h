#pragma once

#include "web/RateLimiter.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

// Hands web and mail addresses to the system's default handler: links that leave the allowed
// sites, new windows, the update banner's download and KeyvaneHost.openExternal. A page in a
// loop must not flood the desktop with browser windows nor the user's process table, so at
// most `launchesPerSecond` addresses go out in any second; the rest are dropped.
class ExternalOpener
{
public:
    static constexpr int launchesPerSecond = 3;

    // Starts the handler for one address; false when nothing could be started.
    using Launch = std::function<bool(const juce::String& address)>;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<double()>;

    ExternalOpener(Launch launch, Clock clock);

    // The program's opener: the system's handler, on the real clock.
    static ExternalOpener& system();

    // False when the address was dropped by the limit or could not be handed over. Any thread.
    bool open(const juce::String& address);

private:
    Launch launch;
    Clock clock;
    std::mutex lock; // guards `limiter`; held only to take a decision, never while launching
    RateLimiter limiter{launchesPerSecond, 1000.0};

    JUCE_DECLARE_NON_COPYABLE(ExternalOpener)
};

// Hands a web or mail address to the system's default handler, through ExternalOpener::system().
// Returns false when nothing was started.
bool openInSystemBrowser(const juce::String& address);

// The address as the system's handler receives it on macOS and Windows (juce::URL's own
// launcher): exactly the text given. juce::URL(address) would decode and encode its query and
// fragment again ("#a/b" became "#a%2Fb", "?flag" became "?flag=").
juce::URL urlAsGiven(const juce::String& address);

#if JUCE_LINUX || JUCE_BSD
// Starts `program address` as a small child process and returns its process id, or -1.
// posix_spawn does not copy the host's memory as fork does; the address is one argument,
// never parsed by a shell, so its characters cannot become commands. The child runs in a
// session of its own with default signal handling and none of the host's descriptors beyond
// standard output and error (standard input reads /dev/null), and a background thread waits
// for it when it ends, so no finished child stays behind as a zombie.
int spawnReapedChild(const char* program, const juce::String& address);

// Children started by spawnReapedChild that have not been waited for yet (tests).
int childrenAwaitingReaping();
#endif
