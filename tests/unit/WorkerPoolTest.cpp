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
// What the module's exit does ahead of unloading: the workers end, joined,
// and work asked for later still gets done, on its caller alone. (ctest runs
// every test in a process of its own: no later test meets the ended pool.)
TEST (WorkerPool, AfterShutdownEveryCallRunsOnItsCaller)
{
    auto& pool = alc::WorkerPool::shared();
    pool.forEach (8, [] (int) {});
    pool.shutdown();
    EXPECT_EQ (pool.concurrency(), 1);

    const auto caller = std::this_thread::get_id();
    std::vector<int> ran;
    pool.forEach (3,
                  [&] (int item)
                  {
                      EXPECT_EQ (std::this_thread::get_id(), caller);
                      ran.push_back (item);
                  });
    EXPECT_EQ (ran, (std::vector<int> { 0, 1, 2 }));
    pool.shutdown(); // again, as static destruction does after the exit entry point
}
} // namespace
