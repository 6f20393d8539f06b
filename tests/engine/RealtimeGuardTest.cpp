#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace travone::test;

// The guard must see what it is there to catch, or every test that relies on it proves nothing.
TEST (RealtimeGuard, CatchesAllocationFreeAndLocks)
{
    if (! realtimeGuardAvailable())
        GTEST_SKIP() << "the guard cannot interpose here (a sanitizer build, or not glibc)";

    static std::vector<int>* volatile escape = nullptr; // keeps the compiler from eliding the pair
    auto v = runGuarded ([] {
        escape = new std::vector<int> (100);
        delete escape;
    });
    EXPECT_GE (v.allocations, 2u);
    EXPECT_GE (v.frees, 2u);

    std::mutex m;
    v = runGuarded ([&] { const std::lock_guard<std::mutex> lock (m); });
    EXPECT_EQ (v.lockWaits, 1u);

    v = runGuarded ([] { volatile int x = 0; for (int i = 0; i < 100; ++i) x = x + i; });
    EXPECT_FALSE (v.any());
}
