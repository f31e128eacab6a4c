#include "telemetry/ReportThreads.h"

#include "diagnostics/DiagnosticLog.h"

#include <algorithm>
#include <chrono>

namespace alc
{
struct ReportThreadsState
{
    struct Worker
    {
        std::thread thread;
        bool finished = false;
    };

    std::mutex mutex;
    std::condition_variable idle;
    std::list<Worker> workers; // stable addresses for the threads' own entries
    std::vector<juce::WebInputStream*> requests;
    bool stopping = false;
    int running = 0;

    // Threads whose work is over; joining them costs nothing more than their exit.
    std::list<Worker> takeFinished()
    {
        std::list<Worker> finished;
        for (auto it = workers.begin(); it != workers.end();)
        {
            auto next = std::next (it);
            if (it->finished)
                finished.splice (finished.end(), workers, it);
            it = next;
        }
        return finished;
    }
};

namespace
{
    void joinAll (std::list<ReportThreadsState::Worker>& workers)
    {
        for (auto& worker : workers)
            if (worker.thread.joinable())
                worker.thread.join();
    }
} // namespace

ReportThreads::ReportThreads() : state (std::make_shared<ReportThreadsState>())
{
    // At exit, what was set up before this set is torn down after it. The
    // threads log, and their first request initialises libcurl and the TLS
    // library under it, which register exit handlers of their own: done here,
    // before this set exists, those handlers cannot run while a thread is
    // still inside them. Making a request object connects nowhere.
    DiagnosticLog::instance();
    const juce::WebInputStream initialiseNetworking (juce::URL ("http://127.0.0.1/"), false);
}

ReportThreads::~ReportThreads() { stop (shutdownWaitMs); }

ReportThreads& ReportThreads::processWide()
{
    static ReportThreads threads;
    return threads;
}

bool ReportThreads::launch (std::function<void()> work)
{
    std::list<ReportThreadsState::Worker> finished;
    {
        const std::lock_guard lock (state->mutex);
        if (state->stopping)
            return false;

        finished = state->takeFinished();

        auto& worker = state->workers.emplace_back();
        ++state->running;
        worker.thread = std::thread (
            [shared = state, &worker, work = std::move (work)]
            {
                try
                {
                    work();
                }
                catch (...)
                {
                }

                const std::lock_guard threadLock (shared->mutex);
                worker.finished = true;
                --shared->running;
                shared->idle.notify_all();
            });
    }

    joinAll (finished);
    return true;
}

bool ReportThreads::waitUntilIdle (int timeoutMs)
{
    std::list<ReportThreadsState::Worker> finished;
    bool idle = false;
    {
        std::unique_lock lock (state->mutex);
        idle =
            state->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->running == 0; });
        finished = state->takeFinished();
    }

    joinAll (finished);
    return idle;
}

bool ReportThreads::stop (int timeoutMs)
{
    std::list<ReportThreadsState::Worker> finished;
    bool allEnded = false;
    {
        std::unique_lock lock (state->mutex);
        state->stopping = true;
        for (auto* request : state->requests)
            request->cancel();

        allEnded =
            state->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->running == 0; });
        finished = state->takeFinished();

        // Still running after the bound: let them go. Their entries stay in
        // the shared state, which they keep alive, so they end safely if the
        // code is still there.
        if (! allEnded)
        {
            diagLog ("[TELEMETRY] %d report thread(s) still running at shutdown", state->running);
            for (auto& worker : state->workers)
                if (worker.thread.joinable())
                    worker.thread.detach();
        }
    }

    joinAll (finished);
    return allEnded;
}

ReportThreads::Request::Request (ReportThreads& owner, juce::WebInputStream& streamToCancel)
    : state (owner.state), stream (streamToCancel)
{
    const std::lock_guard lock (state->mutex);
    if (! state->stopping)
    {
        state->requests.push_back (&stream);
        registered = true;
    }
}

ReportThreads::Request::~Request()
{
    const std::lock_guard lock (state->mutex);
    auto& requests = state->requests;
    requests.erase (std::remove (requests.begin(), requests.end(), &stream), requests.end());
}

bool ReportThreads::Request::connect()
{
    // A stream cancelled before or while connecting fails to connect.
    if (! registered || ! stream.connect (nullptr))
        return false;

    const std::lock_guard lock (state->mutex);
    return ! stream.isError();
}
} // namespace alc
