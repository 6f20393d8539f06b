#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace travone::test
{

/** What a guarded section of one thread did that an audio thread must never do. */
struct RealtimeViolations
{
    std::uint64_t allocations = 0;   // malloc, calloc, realloc, aligned allocation (operator new goes through these)
    std::uint64_t frees = 0;         // free of a non-null pointer
    std::uint64_t lockWaits = 0;     // mutex, rwlock, condition-variable and semaphore waits, sleeps
    std::uint64_t staticInits = 0;   // first use of a function-local static (its guard may lock)

    bool any() const noexcept { return allocations + frees + lockWaits + staticInits != 0; }
    std::string describe() const;
};

/** False in sanitizer builds, whose runtimes own the allocator: the guard then counts nothing. */
bool realtimeGuardAvailable() noexcept;

/** Counts violations on the calling thread between construction and destruction. */
class ScopedRealtimeGuard
{
public:
    ScopedRealtimeGuard() noexcept;
    ~ScopedRealtimeGuard();

    ScopedRealtimeGuard (const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator= (const ScopedRealtimeGuard&) = delete;

    /** Violations so far in this scope. */
    RealtimeViolations violations() const noexcept;

private:
    bool wasActive;
};

/** Runs fn under the guard and returns what it did. */
RealtimeViolations runGuarded (const std::function<void()>& fn);

} // namespace travone::test

/** Fails the current test when the statement allocates, frees, waits or initialises a
    function-local static on the calling thread. */
#define EXPECT_REALTIME_SAFE(statement)                                                          \
    do                                                                                           \
    {                                                                                            \
        const auto travoneViolations_ = ::travone::test::runGuarded ([&] { statement; });       \
        EXPECT_FALSE (travoneViolations_.any()) << travoneViolations_.describe();                \
    } while (false)
