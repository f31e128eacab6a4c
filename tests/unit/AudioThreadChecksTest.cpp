// The counting allocator of the real-time checks: every form of operator new
// and delete, and the C library's aligned allocations, go through it in pairs
// that match (a sanitizer build aborts on a pair that does not) and are
// counted once each on a counted thread.
#include "support/AudioThreadChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

namespace
{
using testing_support::AudioThreadCounts;
using testing_support::AudioThreadScope;

// Every row that passes this value picks the std::align_val_t overloads by argument type.
// expectAligned checks against a literal 64, so the two have to change together.
constexpr std::align_val_t wide { 64 };

// One row of the table below. The callable has to release all it allocates before it returns,
// because the test then compares allocations with frees.
struct AllocationForm
{
    const char* name;
    std::function<void()> allocateAndRelease; // calls the functions, not new-expressions, which may be elided
    // True for rows that call the C library directly; their counts are compared only when
    // audioThreadChecksSeeMalloc() is true.
    bool seenOnlyWithMalloc = false;
};

void expectAligned (void* block) { EXPECT_EQ (reinterpret_cast<std::uintptr_t> (block) % 64, 0u); }

const std::vector<AllocationForm> forms {
    { "new, delete", [] { ::operator delete (::operator new (24)); } },
    { "new, sized delete", [] { ::operator delete (::operator new (24), 24); } },
    { "new[], delete[]", [] { ::operator delete[] (::operator new[] (24)); } },
    { "new[], sized delete[]", [] { ::operator delete[] (::operator new[] (24), 24); } },
    { "nothrow new, delete", [] { ::operator delete (::operator new (24, std::nothrow)); } },
    { "nothrow new, nothrow delete", [] { ::operator delete (::operator new (24, std::nothrow), std::nothrow); } },
    { "nothrow new[], delete[]", [] { ::operator delete[] (::operator new[] (24, std::nothrow)); } },
    { "nothrow new[], nothrow delete[]",
      [] { ::operator delete[] (::operator new[] (24, std::nothrow), std::nothrow); } },
    { "aligned new, aligned delete",
      []
      {
          // 24 is neither a multiple of 64 nor as large, which operator new allows;
          // std::aligned_alloc below gets 128, twice its alignment.
          auto* block = ::operator new (24, wide);
          expectAligned (block);
          ::operator delete (block, wide);
      } },
    { "aligned new, sized aligned delete", [] { ::operator delete (::operator new (24, wide), 24, wide); } },
    { "aligned new[], aligned delete[]", [] { ::operator delete[] (::operator new[] (24, wide), wide); } },
    { "aligned new[], sized aligned delete[]", [] { ::operator delete[] (::operator new[] (24, wide), 24, wide); } },
    { "nothrow aligned new, nothrow aligned delete",
      []
      {
          auto* block = ::operator new (24, wide, std::nothrow);
          expectAligned (block);
          ::operator delete (block, wide, std::nothrow);
      } },
    { "nothrow aligned new[], nothrow aligned delete[]",
      [] { ::operator delete[] (::operator new[] (24, wide, std::nothrow), wide, std::nothrow); } },
    // What std::stable_partition's buffer does: nothrow new, then plain delete.
    { "a temporary buffer of the standard library",
      []
      {
          // The vector's own storage is allocated and released inside the counted scope too, so
          // this row can count more than one allocation.
          std::vector<int> values { 5, 2, 8, 1, 9, 4 };
          std::stable_partition (values.begin(), values.end(), [] (int v) { return v % 2 == 0; });
      } },
#if ! defined(_WIN32) // Windows' C runtime has neither call
    { "aligned_alloc, free",
      []
      {
          // Reading the function through a volatile pointer keeps the compiler from recognising
          // the call and dropping the unused allocation.
          void* (*volatile allocate) (std::size_t, std::size_t) = std::aligned_alloc;
          auto* block = allocate (64, 128);
          expectAligned (block);
          std::free (block);
      },
      true },
    { "posix_memalign, free",
      []
      {
          void* block = nullptr;
          int (*volatile allocate) (void**, std::size_t, std::size_t) = posix_memalign;
          // The block comes back through the first argument and the result is an error code. A
          // failure leaves only this lambda, before block is used.
          ASSERT_EQ (allocate (&block, 64, 24), 0);
          expectAligned (block);
          std::free (block);
      },
      true },
#endif
};

TEST (AudioThreadChecks, CountEveryFormOfAllocationOnceAndPairThem)
{
    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);
        AudioThreadCounts counts;
        {
            // The inner braces end the scope before the counts are read, so the test's own later
            // allocations stay out of them.
            const AudioThreadScope scope (counts);
            form.allocateAndRelease();
        }
        if (form.seenOnlyWithMalloc && ! testing_support::audioThreadChecksSeeMalloc())
            continue;

        // At least one, not exactly one, because of the vector row; the equality below is what
        // shows that each allocation met its release.
        EXPECT_GE (counts.allocs, 1);
        EXPECT_EQ (counts.allocs, counts.frees);
    }
}

TEST (AudioThreadChecks, LeaveThreadsWithoutAScopeUncounted)
{
    AudioThreadCounts counts;
    {
        const AudioThreadScope scope (counts);
    }
    ::operator delete (::operator new (24, wide));
    ::operator delete (::operator new (24, std::nothrow));
    // Both pairs above ran on this same thread after its scope had ended, so counting left
    // switched on would show up here.
    EXPECT_TRUE (counts.isClean());
}
} // namespace
