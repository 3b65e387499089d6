#pragma once

#include <cstddef>
#include <vector>

// Grants at most `maxEvents` in any window of `windowMs` milliseconds (a sliding window over
// the times granted last). The caller passes the time, so the rule runs without a clock.
class RateLimiter
{
public:
    RateLimiter(int maxEvents, double windowMs)
        : granted(static_cast<size_t>(maxEvents > 0 ? maxEvents : 1)), window(windowMs)
    {
    }

    // True, and the event counts, when fewer than `maxEvents` were granted in the window that
    // ends at `nowMs`; false, and nothing is recorded, otherwise.
    bool tryAcquire(double nowMs)
    {
        if (count == granted.size() && nowMs - granted[oldest] < window)
            return false;

        granted[oldest] = nowMs;
        oldest = (oldest + 1) % granted.size();
        if (count < granted.size())
            ++count;
        return true;
    }

private:
    std::vector<double> granted; // ring of the last grant times; `oldest` is the next to go
    size_t oldest = 0;
    size_t count = 0;
    double window;
};
