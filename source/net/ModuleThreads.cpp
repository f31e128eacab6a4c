#include "net/ModuleThreads.h"
#include "diagnostics/DiagnosticLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace alc
{
ModuleThreads& ModuleThreads::instance()
{
    // Statics are destroyed in reverse order of construction, and the threads
    // joined here may still log or be inside a transfer: set up what they use
    // first, so that it outlives this object. libcurl's global set-up is not
    // thread-safe, so it happens here, once, before any thread can transfer.
    static ModuleThreads threads = []
    {
        DiagnosticLog::instance();
        curl_global_init (CURL_GLOBAL_DEFAULT);
        return ModuleThreads();
    }();
    return threads;
}

ModuleThreads::ModuleThreads() = default;

ModuleThreads::~ModuleThreads()
{
#if defined(_WIN32)
    endAll (false);
#else
    endAll (true);
#endif
}

void ModuleThreads::shutdown() { endAll (true); }

void ModuleThreads::endAll (bool mayJoin)
{
    unloading.cancel();

    std::vector<Entry> toJoin;
    {
        std::lock_guard lock (mutex);
        toJoin = std::move (entries);
    }

    const auto allFinished = [&]
    { return std::all_of (toJoin.begin(), toJoin.end(), [] (const Entry& e) { return e.finished->load(); }); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (unloadWaitMs);
    while (! allFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    int stillRunning = 0;
    for (auto& entry : toJoin)
    {
        if (entry.finished->load() && mayJoin)
        {
            entry.thread.join();
        }
        else if (entry.finished->load())
        {
            // It has left our code and ends once the loader lets it.
            entry.thread.detach();
        }
        else
        {
            ++stillRunning;
            entry.thread.detach();
        }
    }
    if (stillRunning > 0)
        diagLog ("[THREAD] %d thread(s) still running at unload", stillRunning);
}

void ModuleThreads::launch (std::function<void()> work)
{
    joinFinished();

    auto finished = std::make_shared<std::atomic<bool>> (false);
    std::thread thread (
        [work = std::move (work), finished]() mutable
        {
            try
            {
                work();
            }
            catch (const std::exception& e)
            {
                diagLog ("[THREAD] background_exception what=%s", e.what());
            }
            catch (...)
            {
                diagLog ("[THREAD] background_exception_unknown");
            }
            // Left to the lambda's own destruction, the captures would be released after the flag
            // is up, and a join could then block on their destructors.
            work = nullptr;
            finished->store (true);
        });

    std::lock_guard lock (mutex);
    entries.push_back ({ std::move (thread), std::move (finished) });
}

size_t ModuleThreads::pendingCount()
{
    joinFinished();
    std::lock_guard lock (mutex);
    return entries.size();
}

void ModuleThreads::joinFinished()
{
    std::vector<Entry> done;
    {
        std::lock_guard lock (mutex);
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->finished->load())
            {
                done.push_back (std::move (*it));
                it = entries.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    // A finished thread has at most its return left to run.
    for (auto& entry : done)
        entry.thread.join();
}
} // namespace alc
