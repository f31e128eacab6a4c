#pragma once

// Proof that code meant for the audio thread keeps the real-time rules: while
// an AudioThreadScope lives on a thread, that thread's heap traffic (malloc,
// calloc, realloc, the aligned allocations, free, every form of operator new
// and delete), mutex locks and condition waits are counted. Every test binary that links the test support gets the
// counting versions of these calls; threads without a scope are untouched.
//
// Sanitizer builds keep the sanitizers' own allocator and pthread calls:
// there only operator new and delete are counted (see coverage below).

namespace testing_support
{
struct AudioThreadCounts
{
    long allocs = 0;
    long frees = 0;
    long mutexLocks = 0; // pthread_mutex_lock (std::mutex, juce::CriticalSection, ...)
    long conditionWaits = 0; // pthread_cond_wait and its timed forms

    bool isClean() const noexcept { return allocs == 0 && frees == 0 && mutexLocks == 0 && conditionWaits == 0; }
};

// Counts into `counts` on the constructing thread until destroyed. Scopes
// nest: the inner one counts, the outer one resumes afterwards.
class AudioThreadScope
{
public:
    explicit AudioThreadScope (AudioThreadCounts& counts) noexcept;
    ~AudioThreadScope();

    AudioThreadScope (const AudioThreadScope&) = delete;
    AudioThreadScope& operator= (const AudioThreadScope&) = delete;

private:
    AudioThreadCounts* previous;
};

// Whether this build sees malloc and free (not only operator new and
// delete), and mutex locks and condition waits.
bool audioThreadChecksSeeMalloc() noexcept;
bool audioThreadChecksSeeLocks() noexcept;
} // namespace testing_support
