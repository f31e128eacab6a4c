#pragma once

#include "net/CancelToken.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{
// Every background thread the module starts runs here, so that none outlives
// the code it runs. A thread launched here is joined once it has finished,
// and at the latest when the module unloads (this object's static
// destruction, which dlclose runs before unmapping the code; on Windows the
// module's exit entry point, see shutdown()). Unloading first
// cancels unloadToken(), which every network request watches (it wakes them
// wherever they wait), then waits up to unloadWaitMs for the threads; one
// still running after that is left with a log line rather than holding the
// host up.
//
// The subsystems keep their own stop rules on top (cancel their requests, wait
// a bounded time when their owner goes); a thread must only use what it owns
// or shares, since whoever started it may be gone.
class ModuleThreads
{
public:
    static constexpr int unloadWaitMs = 2000;

    static ModuleThreads& instance();

    // Runs work on a new thread. What work holds is released on that thread
    // before it counts as finished. Throws std::system_error when no thread
    // can be started.
    void launch (std::function<void()> work);

    // Cancelled when the module unloads.
    const CancelToken& unloadToken() const noexcept { return unloading; }

    // Threads not yet joined (finished or not). For tests.
    size_t pendingCount();

    // What unloading does, ahead of it: cancels unloadToken(), waits up to
    // unloadWaitMs for the threads, joins those that finished and leaves the
    // rest with a log line. Windows runs static destruction inside DllMain,
    // under the loader lock, where no thread can end and none may be joined:
    // there the module's exit entry point calls this first, and the
    // destructor only waits and lets go of what is left.
    void shutdown();

    ~ModuleThreads();

private:
    ModuleThreads();
    void joinFinished();
    void endAll (bool mayJoin);

    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    const CancelToken unloading;
    std::mutex mutex;
    std::vector<Entry> entries;
};
} // namespace alc
