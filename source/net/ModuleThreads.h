#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{
// Background threads that may outlive the object that started them, kept from
// outliving the module. A thread launched or adopted here is joined once it has
// finished, and at the latest when the module unloads (this object's static
// destruction, which dlclose runs before unmapping the code). Unloading first
// raises unloadFlag(), so work that watches it (fetch cancel flags) gives up
// rather than holding the host up.
//
// A thread must only use what it owns or shares: whoever started it may be gone.
class ModuleThreads
{
public:
    static ModuleThreads& instance();

    // Runs work on a new thread.
    void launch (std::function<void()> work);

    // Takes over a thread that is still running. It must store true in finished
    // as its very last step.
    void adopt (std::thread thread, std::shared_ptr<std::atomic<bool>> finished);

    // Raised when the module unloads; never lowered.
    std::shared_ptr<std::atomic<bool>> unloadFlag() const { return unloading; }

    // Threads not yet joined (finished or not). For tests.
    size_t pendingCount();

    ~ModuleThreads();

private:
    ModuleThreads();
    void joinFinished();

    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    const std::shared_ptr<std::atomic<bool>> unloading = std::make_shared<std::atomic<bool>> (false);
    std::mutex mutex;
    std::vector<Entry> entries;
};
} // namespace alc
