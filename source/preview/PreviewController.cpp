#include "preview/PreviewController.h"

#include "diagnostics/DiagnosticLog.h"

#include <exception>

namespace alc
{
PreviewController::PreviewController (PreviewEngine& engineToUse) : engine (engineToUse) {}

PreviewController::~PreviewController()
{
    // A running job sees its predicate turn true and can end at its next
    // check instead of being waited for and killed by the pool.
    ++jobGeneration;
}

void PreviewController::addBackgroundJob (std::function<void (std::function<bool()>)> job)
{
    const int generation = ++jobGeneration;

    // Queued jobs are superseded: dropped without running. A running one is
    // neither interrupted nor waited for; it learns through its predicate.
    jobPool.removeAllJobs (false, 0);

    std::function<bool()> cancelled = [this, generation] { return jobGeneration.load() != generation; };

    jobPool.addJob (
        [job = std::move (job), cancelled = std::move (cancelled)]
        {
            try
            {
                job (cancelled);
            }
            catch (const std::exception& e)
            {
                diagLog ("[PLAY-CHAIN] JOB EXCEPTION %.200s", e.what());
            }
            catch (...)
            {
                diagLog ("[PLAY-CHAIN] JOB UNKNOWN EXCEPTION");
            }
        });
}

bool PreviewController::cancelAllJobs (int timeoutMs) { return jobPool.removeAllJobs (true, timeoutMs); }

int PreviewController::getJobCount() const noexcept { return jobPool.getNumJobs(); }

void PreviewController::notifyHostBpm (int bpm) noexcept
{
    changedBpm.store (bpm, std::memory_order_relaxed);
    bpmChanged.store (true, std::memory_order_release);
}

void PreviewController::flagBpmOutOfRange() noexcept { bpmOutOfRange.store (true, std::memory_order_release); }

void PreviewController::requestReload (int bpm) noexcept
{
    reloadBpm.store (bpm, std::memory_order_relaxed);
    reloadRequested.store (true, std::memory_order_release);
}

void PreviewController::reportLoadFailed (const juce::String& trackId)
{
    // The flag is raised and cleared under the same lock as the id, so a report
    // racing a take can never leave the flag raised over an emptied id.
    const juce::SpinLock::ScopedLockType lock (failureLock);
    failedTrackId = trackId;
    loadFailed.store (true, std::memory_order_release);
}

bool PreviewController::takeBpmChanged (int& bpm) noexcept
{
    if (! bpmChanged.exchange (false, std::memory_order_acquire))
        return false;

    bpm = changedBpm.load (std::memory_order_relaxed);
    return true;
}

bool PreviewController::takeBpmOutOfRange() noexcept
{
    return bpmOutOfRange.exchange (false, std::memory_order_acquire);
}

bool PreviewController::takeReloadRequest (int& bpm) noexcept
{
    if (! reloadRequested.exchange (false, std::memory_order_acquire))
        return false;

    bpm = reloadBpm.load (std::memory_order_relaxed);
    return true;
}

bool PreviewController::takeLoadFailed (juce::String& trackId)
{
    if (! loadFailed.load (std::memory_order_acquire))
        return false;

    const juce::SpinLock::ScopedLockType lock (failureLock);

    if (! loadFailed.exchange (false, std::memory_order_acquire))
        return false;

    trackId = failedTrackId;
    failedTrackId.clear();
    return true;
}
} // namespace alc
