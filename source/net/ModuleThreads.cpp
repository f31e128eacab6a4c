#include "net/ModuleThreads.h"
#include "diagnostics/DiagnosticLog.h"

#include <juce_core/juce_core.h>

namespace alc
{
ModuleThreads& ModuleThreads::instance()
{
    // Statics are destroyed in reverse order of construction, and the threads
    // joined here may still log or close a JUCE stream: create what they use
    // first, so that it outlives this object.
    static ModuleThreads threads = []
    {
        DiagnosticLog::instance();
        {
            // Creates JUCE's process-wide stream lock; no connection is made.
            juce::WebInputStream unused (juce::URL ("http://127.0.0.1/"), false);
        }
        return ModuleThreads();
    }();
    return threads;
}

ModuleThreads::ModuleThreads() = default;

ModuleThreads::~ModuleThreads()
{
    unloading->store (true);

    std::vector<Entry> toJoin;
    {
        std::lock_guard lock (mutex);
        toJoin = std::move (entries);
    }
    for (auto& entry : toJoin)
        if (entry.thread.joinable())
            entry.thread.join();
}

void ModuleThreads::launch (std::function<void()> work)
{
    auto finished = std::make_shared<std::atomic<bool>> (false);
    std::thread thread (
        [work = std::move (work), finished]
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
            finished->store (true);
        });
    adopt (std::move (thread), std::move (finished));
}

void ModuleThreads::adopt (std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
{
    joinFinished();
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
