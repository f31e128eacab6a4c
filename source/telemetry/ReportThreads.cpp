#include "telemetry/ReportThreads.h"

#include "diagnostics/DiagLog.h"
#include "net/ModuleThreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace alc
{
struct ReportThreadsState
{
    std::mutex mutex;
    std::condition_variable idle;
    CancelToken requests;
    bool stopping = false;
    int running = 0;

    void threadEnded()
    {
        const std::lock_guard lock (mutex);
        --running;
        idle.notify_all();
    }
};

ReportThreads::ReportThreads() : state (std::make_shared<ReportThreadsState>())
{
    // At exit, what was set up before this set is torn down after it. The
    // threads log, and their first request initialises libcurl and the TLS
    // library under it, which register exit handlers of their own: the
    // module's threads set those up before themselves (and so before this
    // set), so those handlers cannot run while a thread is still inside them.
    ModuleThreads::instance();
}

ReportThreads::~ReportThreads() { stop (shutdownWaitMs); }

ReportThreads& ReportThreads::processWide()
{
    static ReportThreads threads;
    return threads;
}

bool ReportThreads::launch (std::function<void()> work)
{
    {
        const std::lock_guard lock (state->mutex);
        if (state->stopping)
            return false;
        ++state->running;
    }

    try
    {
        ModuleThreads::instance().launch (
            [shared = state, work = std::move (work)]
            {
                try
                {
                    work();
                }
                catch (...)
                {
                }
                shared->threadEnded();
            });
    }
    catch (const std::exception&)
    {
        state->threadEnded();
        return false;
    }
    return true;
}

bool ReportThreads::waitUntilIdle (int timeoutMs)
{
    std::unique_lock lock (state->mutex);
    return state->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->running == 0; });
}

bool ReportThreads::stop (int timeoutMs)
{
    std::unique_lock lock (state->mutex);
    state->stopping = true;
    state->requests.cancel();

    const auto allEnded =
        state->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->running == 0; });

    // Still running after the bound: they end on their own, sharing this
    // state, and the module's threads wait for them once more at unload.
    if (! allEnded)
        diagLog ("[TELEMETRY] %d report thread(s) still running at shutdown", state->running);
    return allEnded;
}

CancelToken ReportThreads::requestsToken() const { return state->requests; }
} // namespace alc
