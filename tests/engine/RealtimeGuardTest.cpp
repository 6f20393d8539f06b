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

namespace
{
volatile int opaque = 3; // keeps the static below from being initialised at compile time

int firstUseInitialises()
{
    static const int value = opaque * 2;
    return value;
}
} // namespace

// The first use of a function-local static runs its guard and its initialiser; later uses do not.
TEST (RealtimeGuard, CatchesTheFirstUseOfAFunctionLocalStatic)
{
    if (! realtimeGuardAvailable())
        GTEST_SKIP() << "the guard cannot interpose here (a sanitizer build, or not glibc)";

    int result = 0;
    auto v = runGuarded ([&] { result = firstUseInitialises(); });
    EXPECT_EQ (result, 6);
    EXPECT_EQ (v.staticInits, 1u);
    EXPECT_TRUE (v.any());

    v = runGuarded ([&] { result = firstUseInitialises(); });
    EXPECT_FALSE (v.any()) << v.describe();
}
