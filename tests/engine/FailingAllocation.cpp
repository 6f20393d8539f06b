// Lets a test make large allocations fail as they do when memory runs out. The sanitizers own
// the allocator, so there the replacement is left out and reports itself unavailable.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TRAVONE_FAILING_NEW 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TRAVONE_FAILING_NEW 0
 #endif
#endif
#ifndef TRAVONE_FAILING_NEW
 #define TRAVONE_FAILING_NEW 1
#endif

namespace
{
std::atomic<std::size_t> failFrom { std::numeric_limits<std::size_t>::max() };
} // namespace

namespace travone::test
{
bool failingAllocationAvailable() noexcept
{
    return TRAVONE_FAILING_NEW != 0;
}

void failAllocationsFrom (std::size_t size) noexcept
{
    failFrom.store (size);
}
} // namespace travone::test

#if TRAVONE_FAILING_NEW
void* operator new (std::size_t size)
{
    if (size >= failFrom.load (std::memory_order_relaxed))
        throw std::bad_alloc();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
