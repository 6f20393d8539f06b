#include "support/RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
 // The guard interposes glibc's allocator and pthread entry points; Windows has neither, so
 // there it counts nothing and reports itself unavailable.
 #define TRAVONE_GUARD_INTERPOSE 0
#else
 #include <dlfcn.h>
 #include <pthread.h>
 #include <semaphore.h>
 #include <time.h>
 #include <unistd.h>
#endif

#if defined(TRAVONE_GUARD_INTERPOSE)
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TRAVONE_GUARD_INTERPOSE 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TRAVONE_GUARD_INTERPOSE 0
 #endif
#endif
#ifndef TRAVONE_GUARD_INTERPOSE
 #define TRAVONE_GUARD_INTERPOSE 1
#endif

namespace
{
// Plain thread-locals in the executable use static TLS: touching them never allocates.
thread_local bool guardActive = false;
thread_local std::uint64_t allocCount = 0;
thread_local std::uint64_t freeCount = 0;
thread_local std::uint64_t waitCount = 0;
thread_local std::uint64_t staticInitCount = 0;

inline void noteAlloc() noexcept { if (guardActive) ++allocCount; }
inline void noteFree (void* p) noexcept { if (guardActive && p != nullptr) ++freeCount; }
inline void noteWait() noexcept { if (guardActive) ++waitCount; }
inline void noteStaticInit() noexcept { if (guardActive) ++staticInitCount; }
} // namespace

#if TRAVONE_GUARD_INTERPOSE
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t n) { noteAlloc(); return __libc_malloc (n); }
void* calloc (size_t n, size_t s) { noteAlloc(); return __libc_calloc (n, s); }
// Counts as one allocation, even when the block is resized in place or moved, and adds nothing to
// the frees.
void* realloc (void* p, size_t n) { noteAlloc(); return __libc_realloc (p, n); }
void free (void* p) { noteFree (p); __libc_free (p); }
void* memalign (size_t a, size_t n) { noteAlloc(); return __libc_memalign (a, n); }
void* aligned_alloc (size_t a, size_t n) { noteAlloc(); return __libc_memalign (a, n); }
// Reports failure through its return value, and *out is written only on success.
int posix_memalign (void** out, size_t a, size_t n)
{
    noteAlloc();
    auto* p = __libc_memalign (a, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

namespace
{
template <typename Fn>
Fn nextSymbol (const char* name) noexcept
{
    // RTLD_NEXT searches the objects after this one, so it finds the library's function. A plain
    // lookup could return the wrapper itself, which would then call itself without end.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwFn = int (*) (pthread_rwlock_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemFn = int (*) (sem_t*);
using SleepFn = int (*) (const struct timespec*, struct timespec*);
using USleepFn = int (*) (useconds_t);

// Resolved before main, while no guard is active (dlsym may allocate).
struct NextFunctions
{
    MutexFn mutexLock = nextSymbol<MutexFn> ("pthread_mutex_lock");
    MutexFn mutexTryLock = nextSymbol<MutexFn> ("pthread_mutex_trylock");
    RwFn rdLock = nextSymbol<RwFn> ("pthread_rwlock_rdlock");
    RwFn wrLock = nextSymbol<RwFn> ("pthread_rwlock_wrlock");
    CondWaitFn condWait = nextSymbol<CondWaitFn> ("pthread_cond_wait");
    CondTimedFn condTimedWait = nextSymbol<CondTimedFn> ("pthread_cond_timedwait");
    SemFn semWait = nextSymbol<SemFn> ("sem_wait");
    SleepFn nanoSleep = nextSymbol<SleepFn> ("nanosleep");
    USleepFn uSleep = nextSymbol<USleepFn> ("usleep");
};

const NextFunctions& next() noexcept
{
    // Being local, the table is also filled in time for a static initialiser elsewhere that takes
    // a lock before this file's own have run.
    static const NextFunctions fns;
    return fns;
}

[[maybe_unused]] const auto& resolvedEarly = next();
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m) { noteWait(); return next().mutexLock (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { noteWait(); return next().mutexTryLock (m); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { noteWait(); return next().rdLock (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { noteWait(); return next().wrLock (l); }
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { noteWait(); return next().condWait (c, m); }
int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) { noteWait(); return next().condTimedWait (c, m, t); }
int sem_wait (sem_t* s) { noteWait(); return next().semWait (s); }
int nanosleep (const struct timespec* r, struct timespec* rem) { noteWait(); return next().nanoSleep (r, rem); }
int usleep (useconds_t u) { noteWait(); return next().uSleep (u); }
}

// The compiler calls this only while a function-local static is not yet initialised. The
// runtime's own version locks without pthread calls on Linux (a futex), but takes a global mutex
// elsewhere, and the first use runs the initialiser too: count it apart from the waits.
namespace
{
using GuardFn = int (*) (long long*); // the Itanium ABI's 64-bit guard

// Not through next(), whose own static would come back here; resolved on first use, which may
// come from another file's static initialisation before this one's.
GuardFn nextGuardAcquireFn = nullptr;

GuardFn nextGuardAcquire() noexcept
{
    auto fn = __atomic_load_n (&nextGuardAcquireFn, __ATOMIC_ACQUIRE);
    if (fn == nullptr)
    {
        fn = nextSymbol<GuardFn> ("__cxa_guard_acquire");
        __atomic_store_n (&nextGuardAcquireFn, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

[[maybe_unused]] const auto guardAcquireResolvedEarly = nextGuardAcquire();
} // namespace

extern "C" int __cxa_guard_acquire (long long* g)
{
    noteStaticInit();
    return nextGuardAcquire() (g);
}
#endif

namespace travone::test
{

std::string RealtimeViolations::describe() const
{
    return "allocations " + std::to_string (allocations) + ", frees " + std::to_string (frees)
         + ", lock waits or sleeps " + std::to_string (lockWaits) + ", static initialisations "
         + std::to_string (staticInits);
}

bool realtimeGuardAvailable() noexcept { return TRAVONE_GUARD_INTERPOSE != 0; }

ScopedRealtimeGuard::ScopedRealtimeGuard() noexcept : wasActive (guardActive)
{
    allocCount = freeCount = waitCount = staticInitCount = 0;
    guardActive = true;
}

ScopedRealtimeGuard::~ScopedRealtimeGuard() { guardActive = wasActive; }

RealtimeViolations ScopedRealtimeGuard::violations() const noexcept
{
    return { allocCount, freeCount, waitCount, staticInitCount };
}

// The caller builds the std::function before the guard exists, so an allocation for its captures
// is not charged to fn.
RealtimeViolations runGuarded (const std::function<void()>& fn)
{
    RealtimeViolations result;
    {
        ScopedRealtimeGuard guard;
        fn();
        // Read while the guard is alive, so nothing that runs after the scope can enter the
        // result.
        result = guard.violations();
    }
    return result;
}

} // namespace travone::test
