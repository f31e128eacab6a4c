#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Several loading threads at once, each waiting for its own items: every item
// runs exactly once, and every call returns.
TEST (WorkerPool, EveryItemOfEveryCallerRunsOnce)
{
    constexpr int callers = 4, items = 300, rounds = 20;
    std::vector<std::vector<std::atomic<int>>> runs (callers);
    for (auto& counts : runs)
        counts = std::vector<std::atomic<int>> (items);

    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller)
        threads.emplace_back (
            [&, caller]
            {
                for (int round = 0; round < rounds; ++round)
                    alc::WorkerPool::shared().forEach (items, [&] (int item) { ++runs[caller][item]; });
            });

    for (auto& thread : threads)
        thread.join();

    for (int caller = 0; caller < callers; ++caller)
        for (int item = 0; item < items; ++item)
            ASSERT_EQ (runs[caller][item].load(), rounds) << "caller " << caller << ", item " << item;

    alc::WorkerPool::shared().forEach (0, [] (int) { FAIL() << "no item to run"; });
}

// Item 0 waits until another thread has started item 1: it can only finish
// when a worker takes part beside the caller.
TEST (WorkerPool, AWorkerTakesPartBesideTheCaller)
{
    if (alc::WorkerPool::shared().concurrency() < 2)
        GTEST_SKIP() << "no worker on this machine";

    std::mutex mutex;
    std::condition_variable started;
    bool secondStarted = false, sawIt = false;

    alc::WorkerPool::shared().forEach (2,
                                       [&] (int item)
                                       {
                                           std::unique_lock lock (mutex);
                                           if (item == 1)
                                           {
                                               secondStarted = true;
                                               started.notify_all();
                                               return;
                                           }
                                           sawIt = started.wait_for (lock, 10s, [&] { return secondStarted; });
                                       });

    EXPECT_TRUE (sawIt);
}
} // namespace
