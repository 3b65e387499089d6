#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::uint64_t> allocations{0};
thread_local std::uint64_t allocationsOnThisThread = 0;

void countOne() noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++allocationsOnThisThread;
}
} // namespace

std::uint64_t allocation_counter::count() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

std::uint64_t allocation_counter::countOnThisThread() noexcept
{
    return allocationsOnThisThread;
}

#if defined(__GLIBC__)
// With glibc, hook the C allocator itself: JUCE's containers allocate through malloc and
// realloc, and operator new ends there too.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t size)
{
    countOne();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    countOne();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    countOne();
    return __libc_realloc(p, size);
}
#else
// Elsewhere count what passes through operator new.
void* operator new(std::size_t size)
{
    countOne();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif
