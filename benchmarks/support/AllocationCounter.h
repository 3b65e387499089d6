#pragma once

#include <cstdint>

// Counts heap allocations made through operator new and malloc in this program, so that a
// benchmark can report how many allocations one block costs.
namespace allocation_counter
{
std::uint64_t count() noexcept;
// Those made by the calling thread.
std::uint64_t countOnThisThread() noexcept;

// Allocations made between construction and `allocations()`.
class Scope
{
public:
    Scope() noexcept : start(count()) {}
    std::uint64_t allocations() const noexcept { return count() - start; }

private:
    std::uint64_t start;
};

// Allocations that the constructing thread makes between construction and `allocations()`:
// what a block costs the audio thread, whatever other threads do meanwhile.
class ThreadScope
{
public:
    ThreadScope() noexcept : start(countOnThisThread()) {}
    std::uint64_t allocations() const noexcept { return countOnThisThread() - start; }

private:
    std::uint64_t start;
};
} // namespace allocation_counter
