#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Where each block of the host's timeline falls in real time at the direct port: the port's
// sample clock, anchored to the high-resolution millisecond counter.
//
// A block starts where the previous one ended, so blocks that come back to back (a host
// rendering ahead, an export, a cycle split into several calls) keep their spacing and order,
// and blocks that come in real time keep the host's rhythm exactly. The clock is anchored again
// when the host falls behind (the first block, a late block, a pause): the block then starts
// marginMs after its hand-over. A lead that the host built up shrinks again: a lead that every
// block of a window kept is taken back by catchUpShare of each block's length, and the clock is
// never more than maxLeadMs ahead of the hand-over (ten times real time, an export: the port's
// time then runs faster than the host's blocks say). Whatever happens, a block never starts
// before the end of the previous one, so due times never go back and messages keep the
// timeline's order.
//
// A block that hands nothing over need not be placed: skip carries the clock over it without
// reading the time, as if it had come in real time; the next block placed is held to the same
// rules against its own hand-over (anchored again if the host fell behind meanwhile, no more than
// maxLeadMs ahead).
//
// Non-blocking guarantees: place, skip and reset are wait-free; they allocate nothing. One thread
// only (the audio thread).
class PortClock
{
public:
    // A block handed over in real time is due this long after its hand-over.
    static constexpr double marginMs = 2.0;
    // How far ahead of the hand-over a host's blocks are followed at most.
    static constexpr double maxLeadMs = 1000.0;
    // How long a lead must last, in every block, before it is taken back.
    static constexpr double windowMs = 500.0;
    // The share of each block's length by which a lasting lead is taken back (the port's time
    // runs up to this much faster meanwhile).
    static constexpr double catchUpShare = 0.02;

    // One block on the port's clock: sample position p is due at startMs + p * msPerSample,
    // and nothing of the block is due after endMs (where the next block starts).
    struct Block
    {
        double startMs = 0.0;
        double msPerSample = 0.0;
        double endMs = 0.0;
        std::uint64_t serial = 0; // counts the blocks (the direct sender numbers them)

        double dueMs(int samplePosition) const noexcept
        {
            return std::min(startMs + std::max(0, samplePosition) * msPerSample, endMs);
        }
    };

    // Places a block of numSamples at sampleRate that is handed over at nowMs.
    Block place(double nowMs, int numSamples, double sampleRate) noexcept
    {
        const double earliest = nowMs + marginMs;
        const double msPerSample = sampleRate > 0.0 ? 1000.0 / sampleRate : 0.0;
        const double lengthMs = std::max(0, numSamples) * msPerSample;

        double start = nextStartMs;
        if (!(start >= earliest)) // the first block, or the host fell behind: anchor here
        {
            start = earliest;
            catchUpMs = 0.0;
        }
        else if (start > earliest + maxLeadMs) // skipped blocks ran further ahead than followed
        {
            start = std::max(earliest + maxLeadMs, placedEndMs);
        }

        // A lead that lasted through a whole window is taken back over the next ones.
        windowLeastLeadMs = std::min(windowLeastLeadMs, start - earliest);
        if (nowMs >= windowEndMs)
        {
            catchUpMs = windowLeastLeadMs;
            windowLeastLeadMs = std::numeric_limits<double>::infinity();
            windowEndMs = nowMs + windowMs;
        }
        const double takenBack = std::min(catchUpMs, catchUpShare * lengthMs);
        catchUpMs -= takenBack;

        const double length = std::max(0.0, std::min(lengthMs - takenBack, earliest + maxLeadMs - start));
        nextStartMs = placedEndMs = start + length;
        return {start, lengthMs > 0.0 ? msPerSample * length / lengthMs : msPerSample, nextStartMs, 0};
    }

    // A block of numSamples at sampleRate that hands nothing over: the next block starts where
    // it ends (nothing before the first block placed).
    void skip(int numSamples, double sampleRate) noexcept
    {
        if (sampleRate != skipRate) // the rate rarely changes: no division per block
        {
            skipRate = sampleRate;
            skipMsPerSample = sampleRate > 0.0 ? 1000.0 / sampleRate : 0.0;
        }
        nextStartMs += std::max(0, numSamples) * skipMsPerSample;
    }

    // The next block is anchored afresh, as the first one is.
    void reset() noexcept { *this = PortClock(); }

private:
    double nextStartMs = -std::numeric_limits<double>::infinity();
    double placedEndMs = -std::numeric_limits<double>::infinity(); // the end of the last block placed
    double skipRate = 0.0, skipMsPerSample = 0.0;                  // the last rate skipped at
    double windowLeastLeadMs = std::numeric_limits<double>::infinity();
    double windowEndMs = -std::numeric_limits<double>::infinity();
    double catchUpMs = 0.0;
};
