#include "net/ModuleThreads.h"
#include "support/Eventually.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>

namespace
{
using namespace std::chrono_literals;

bool drained()
{
    return testing_support::eventually ([] { return alc::ModuleThreads::instance().pendingCount() == 0; });
}

TEST (ModuleThreads, RunsWorkJoinsFinishedThreadsAndSurvivesExceptions)
{
    testing_support::LogTail log;
    auto& threads = alc::ModuleThreads::instance();

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> ran { 0 };

    // Held until released, so it is still pending when the others have gone.
    threads.launch (
        [&]
        {
            std::unique_lock lock (mutex);
            released.wait (lock, [&] { return release; });
            ++ran;
        });
    threads.launch ([&] { ++ran; });
    threads.launch ([] { throw std::runtime_error ("no disk"); });
    threads.launch ([] { throw 7; });

    EXPECT_TRUE (testing_support::eventually ([&] { return threads.pendingCount() <= 1; }));
    EXPECT_EQ (threads.pendingCount(), 1u);

    {
        std::lock_guard lock (mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE (drained());
    EXPECT_EQ (ran.load(), 2);

    EXPECT_TRUE (log.lines().contains ("[THREAD] background_exception what=no disk"));
    EXPECT_TRUE (log.lines().contains ("[THREAD] background_exception_unknown"));
    EXPECT_FALSE (threads.unloadToken().isCancelled());
}
} // namespace
