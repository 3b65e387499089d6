#pragma once

#include <cstdint>

// Counts heap allocations made through operator new and malloc in this program, so that a
// benchmark can report how many allocations one block costs.
namespace allocation_counter
{
std::uint64_t count() noexcept;

// Allocations made between construction and `allocations()`.
class Scope
{
public:
    Scope() noexcept : start(count()) {}
    std::uint64_t allocations() const noexcept { return count() - start; }

private:
    std::uint64_t start;
};
} // namespace allocation_counter
