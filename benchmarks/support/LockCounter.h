#pragma once

#include <cstdint>

// Counts the blocking locks (pthread mutexes and read-write locks, which JUCE's
// CriticalSection, WaitableEvent and std::mutex all end in) that the calling thread takes, so
// that a benchmark can show that a block takes none on the audio thread.
namespace lock_counter
{
// Locks taken so far by the calling thread (try-locks that succeeded included).
std::uint64_t countOnThisThread() noexcept;

// Locks that the constructing thread takes between construction and `locks()`.
class Scope
{
public:
    Scope() noexcept : start(countOnThisThread()) {}
    std::uint64_t locks() const noexcept { return countOnThisThread() - start; }

private:
    std::uint64_t start;
};
} // namespace lock_counter
