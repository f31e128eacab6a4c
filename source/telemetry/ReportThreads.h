#pragma once

#include "net/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace alc
{
// The threads that send reports, each short-lived and owning its work; they
// are module threads (net/ModuleThreads.h). stop() refuses new work, cancels
// every request still waiting on the network and waits a bounded time for the
// threads to end, and the process-wide set does that when the module is
// unloaded or the process exits, before the module's threads are joined.
class ReportThreads
{
public:
    // How long module shutdown waits for the threads once their requests are
    // cancelled; a cancelled request ends within milliseconds.
    static constexpr int shutdownWaitMs = 2000;

    ReportThreads();
    ~ReportThreads(); // stop (shutdownWaitMs)

    // The set that the telemetry client uses, stopped at module shutdown.
    static ReportThreads& processWide();

    // Runs work on a thread of its own; false (and nothing runs) once stopped.
    bool launch (std::function<void()> work);

    // True once no thread is running, false when the time ran out first.
    bool waitUntilIdle (int timeoutMs);

    // Refuses new work and cancels open requests, then waits up to timeoutMs
    // for every thread to end. True when all ended. Idempotent.
    bool stop (int timeoutMs);

    // The token every report request runs with; stop() cancels it, which
    // wakes the requests wherever they wait.
    CancelToken requestsToken() const;

    ReportThreads (const ReportThreads&) = delete;
    ReportThreads& operator= (const ReportThreads&) = delete;

private:
    // Shared with the threads, so that one that failed to end within the
    // bound never touches a destroyed set.
    std::shared_ptr<struct ReportThreadsState> state;
};
} // namespace alc
