#include "support/AudioThreadChecks.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Windows has no symbol interposition: there, as in sanitizer builds, only
// operator new and delete are counted.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) && ! defined(_WIN32)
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
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);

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

    void* memalign (size_t alignment, size_t size)
    {
        note<&AudioThreadCounts::allocs>();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) { return memalign (alignment, size); }

    int posix_memalign (void** block, size_t alignment, size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        *block = memalign (alignment, size);
        return *block != nullptr ? 0 : ENOMEM;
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

// Every form of operator new and delete, replaced together on top of the
// (counted) malloc and free: a form left to the C++ library would pair its
// allocator with ours (libstdc++'s nothrow new calls the throwing one, its
// aligned new calls aligned_alloc), which a sanitizer reports as a mismatch
// and the counts would miss. Sanitizer builds count here instead, since their
// malloc is their own.
namespace
{
void* allocate (std::size_t size, std::size_t alignment) noexcept
{
    if (! ZARNU_INTERPOSE_LIBC)
        note<&AudioThreadCounts::allocs>();

    size = size > 0 ? size : 1;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

#if defined(_WIN32)
    return _aligned_malloc (size, alignment);
#else
    void* block = nullptr;
    return posix_memalign (&block, alignment, size) == 0 ? block : nullptr;
#endif
}

void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    if (auto* block = allocate (size, alignment))
        return block;

    throw std::bad_alloc();
}

void release (void* block) noexcept
{
    if (! ZARNU_INTERPOSE_LIBC && block != nullptr)
        note<&AudioThreadCounts::frees>();

    std::free (block);
}

// Windows' aligned blocks have a free of their own.
void releaseAligned (void* block, std::align_val_t alignment) noexcept
{
#if defined(_WIN32)
    if ((std::size_t) alignment > alignof (std::max_align_t))
    {
        if (! ZARNU_INTERPOSE_LIBC && block != nullptr)
            note<&AudioThreadCounts::frees>();
        _aligned_free (block);
        return;
    }
#else
    (void) alignment;
#endif
    release (block);
}

constexpr std::size_t plain = alignof (std::max_align_t);
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) alignment);
}

void operator delete (void* block) noexcept { release (block); }
void operator delete[] (void* block) noexcept { release (block); }
void operator delete (void* block, std::size_t) noexcept { release (block); }
void operator delete[] (void* block, std::size_t) noexcept { release (block); }
void operator delete (void* block, std::align_val_t alignment) noexcept { releaseAligned (block, alignment); }
void operator delete[] (void* block, std::align_val_t alignment) noexcept { releaseAligned (block, alignment); }
void operator delete (void* block, std::size_t, std::align_val_t alignment) noexcept
{
    releaseAligned (block, alignment);
}
void operator delete[] (void* block, std::size_t, std::align_val_t alignment) noexcept
{
    releaseAligned (block, alignment);
}
void operator delete (void* block, const std::nothrow_t&) noexcept { release (block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept { release (block); }
void operator delete (void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    releaseAligned (block, alignment);
}
void operator delete[] (void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    releaseAligned (block, alignment);
}
