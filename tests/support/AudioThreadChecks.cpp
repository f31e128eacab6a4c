/*
 * Counts the heap calls, mutex locks and condition waits a thread makes while it has a scope open.
 * A scope points a thread-local pointer at the caller's counters, and the replacement functions
 * here bump a field through it before passing the call on. With no scope the pointer is null and
 * calls pass uncounted. Under the address or thread sanitizer only operator new and delete are
 * replaced.
 */
#include "support/AudioThreadChecks.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define ZARNU_INTERPOSE_LIBC 1
#include <dlfcn.h>
#include <pthread.h>
#else
#define ZARNU_INTERPOSE_LIBC 0
#endif

namespace testing_support
{
namespace
{
    // One pointer per thread, so counting needs no lock. It starts as a constant null, which makes
    // it readable from a malloc that runs before any constructor.
    thread_local AudioThreadCounts* current = nullptr;

    // Runs inside malloc and pthread_mutex_lock, so it must neither allocate nor lock, or it would
    // call itself without end.
    template <long AudioThreadCounts::*field>
    void note() noexcept
    {
        if (current != nullptr)
            ++(current->*field);
    }
} // namespace

// Keeping the outer pointer is what lets scopes nest; they must end in reverse order, on the
// thread that made them.
AudioThreadScope::AudioThreadScope (AudioThreadCounts& counts) noexcept : previous (current) { current = &counts; }
AudioThreadScope::~AudioThreadScope() { current = previous; }

bool audioThreadChecksSeeMalloc() noexcept { return ZARNU_INTERPOSE_LIBC != 0; }
bool audioThreadChecksSeeLocks() noexcept { return ZARNU_INTERPOSE_LIBC != 0; }
} // namespace testing_support

using testing_support::AudioThreadCounts;
using testing_support::note;

#if ZARNU_INTERPOSE_LIBC
// The C allocator and the blocking pthread calls, counted and passed on to
// the C library's own. glibc lets a program replace malloc this way, and
// its own internal allocations (vsnprintf's, for one) come through here too.
extern "C"
{
    // glibc's own allocator entry points. Calling them by name avoids a dlsym lookup, which may
    // itself allocate and come back into the malloc below.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        note<&AudioThreadCounts::allocs>();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        note<&AudioThreadCounts::allocs>();
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, size_t size)
    {
        // Counts as one alloc and no free, whether or not the block moves.
        note<&AudioThreadCounts::allocs>();
        return __libc_realloc (block, size);
    }

    void free (void* block)
    {
        // Freeing null does no heap work, so it is not counted.
        if (block != nullptr)
            note<&AudioThreadCounts::frees>();
        __libc_free (block);
    }
}

namespace
{
template <typename Function>
Function* nextDefinition (const char* name, const char* version = nullptr) noexcept
{
    // RTLD_NEXT skips the definitions in this binary; an ordinary lookup would find the wrappers
    // below and recurse.
    return reinterpret_cast<Function*> (version != nullptr ? dlvsym (RTLD_NEXT, name, version)
                                                           : dlsym (RTLD_NEXT, name));
}

using MutexLock = int (pthread_mutex_t*);
using CondWait = int (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWait = int (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);

// Looked up on first use: shared libraries lock mutexes in their own
// initialisers, before any of ours could run. Two threads racing here store
// the same pointer.
template <typename Function>
Function* real (std::atomic<Function*>& cache, const char* name, const char* version = nullptr) noexcept
{
    // Relaxed order is enough, because the pointer publishes no other data.
    auto* function = cache.load (std::memory_order_relaxed);
    if (function == nullptr)
    {
        function = nextDefinition<Function> (name, version);
        cache.store (function, std::memory_order_relaxed);
    }
    return function;
}

// Constant-initialised, so a lock taken before this file's initialisers run finds a valid null and
// triggers the lookup.
std::atomic<MutexLock*> realMutexLock { nullptr };
std::atomic<CondWait*> realCondWait { nullptr };
std::atomic<CondTimedWait*> realCondTimedWait { nullptr };
std::atomic<CondClockWait*> realCondClockWait { nullptr };
} // namespace

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        // Noted before the attempt, so an uncontended lock counts as well.
        note<&AudioThreadCounts::mutexLocks>();
        return real (realMutexLock, "pthread_mutex_lock") (mutex);
    }

    int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        note<&AudioThreadCounts::conditionWaits>();
        // On some platforms glibc also keeps an older version of this symbol for a different
        // condition variable layout; naming the version selects the one that matches the current
        // headers.
        return real (realCondWait, "pthread_cond_wait", "GLIBC_2.3.2") (condition, mutex);
    }

    int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline)
    {
        note<&AudioThreadCounts::conditionWaits>();
        return real (realCondTimedWait, "pthread_cond_timedwait", "GLIBC_2.3.2") (condition, mutex, deadline);
    }

    int pthread_cond_clockwait (pthread_cond_t* condition,
                                pthread_mutex_t* mutex,
                                clockid_t clock,
                                const timespec* deadline)
    {
        note<&AudioThreadCounts::conditionWaits>();
        return real (realCondClockWait, "pthread_cond_clockwait") (condition, mutex, clock, deadline);
    }
}
#endif

// operator new and delete on top of the (counted) malloc; sanitizer builds
// count here instead, since their malloc is their own.
void* operator new (std::size_t size)
{
    // In the interposing build the malloc below does the counting; noting here too would make one
    // new count as two allocs.
    if (! ZARNU_INTERPOSE_LIBC)
        note<&AudioThreadCounts::allocs>();

    // malloc(0) may return null, which would look like exhaustion here, so a zero-sized new asks
    // for one byte.
    if (auto* block = std::malloc (size > 0 ? size : 1))
        return block;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void operator delete (void* block) noexcept
{
    if (! ZARNU_INTERPOSE_LIBC && block != nullptr)
        note<&AudioThreadCounts::frees>();

    std::free (block);
}

// The array and sized forms all end in the plain delete, so each release is counted once.
void operator delete[] (void* block) noexcept { operator delete (block); }
void operator delete (void* block, std::size_t) noexcept { operator delete (block); }
void operator delete[] (void* block, std::size_t) noexcept { operator delete (block); }
