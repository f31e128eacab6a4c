#include "preview/PreviewController.h"

#include "diagnostics/DiagLog.h"
#include "preview/RenderInstall.h"
#include "preview/TempoStretch.h"
#include "renders/RenderPreparation.h"

#include <exception>

namespace alc
{
namespace
{
    // The first maxBytes of UTF-8 text, never ending inside a character.
    std::string utf8Head (const std::string& text, size_t maxBytes)
    {
        if (text.size() <= maxBytes)
            return text;

        auto end = maxBytes;

        while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xC0) == 0x80)
            --end;

        return text.substr (0, end);
    }
} // namespace

PreviewController::PreviewController (PreviewEngine& engineToUse) : engine (engineToUse) { engine.setNews (&news); }

PreviewController::~PreviewController()
{
    engine.setNews (nullptr);
    // A running job sees its predicate turn true and can end at its next
    // check instead of being waited for and killed by the pool; a download
    // blocked on a silent server is cut off.
    ++jobGeneration;
    source.abortDownload();
    ++sideGeneration;
    sideDownloadSlot.abort();
}

bool PreviewController::requestPlay (const PlayRequest& request, int hostBpm)
{
    const auto& urlTemplate = request.urlTemplate;
    const auto& trackId = request.trackId;

    // Whatever the page asked for replaces what played, even a request that
    // cannot load: the page shows it, not the old preview.
    engine.stopForNewRequest();
    int ignoredBpm = 0;
    takeReloadRequest (ignoredBpm);

    if (urlTemplate.empty() || ! request.hasTempoList)
    {
        diagLog ("[BPM] handlePlayElement: invalid payload (missing urlTemplate or availableBpms)");
        reportLoadFailed (trackId, LoadFailure::noPreview);
        return false;
    }

    currentTrackId = trackId;
    currentRenders.clear();
    keepPitch.store (request.keepPitch);

    if (hostBpm < minPreviewBpm || hostBpm > maxPreviewBpm)
    {
        diagLog ("[BPM] handlePlayElement: host tempo %d outside %d..%d, nothing starts",
                 hostBpm,
                 minPreviewBpm,
                 maxPreviewBpm);
        reportLoadFailed (trackId, LoadFailure::tempoOutOfRange);
        return true;
    }

    if (request.tempoCount == 0)
    {
        diagLog ("[BPM] handlePlayElement: empty availableBpms array");
        reportLoadFailed (trackId, LoadFailure::noPreview);
        return true;
    }

    auto renders = request.renders;
    currentRenders = renders;

    auto line = "[BPM] handlePlayElement: hostBpm=" + juce::String (hostBpm)
                + " rendersCount=" + juce::String (static_cast<int> (renders.size()))
                + " templateHead=" + juce::String::fromUTF8 (utf8Head (urlTemplate, 80).c_str());

    if (! renders.empty())
        line << " range=" << renders.begin()->first << ".." << renders.rbegin()->first;

    diagLog (line);
    diagLog ("[PLAY-CHAIN] QUEUE enqueue loadAndPlay (pool jobs before=%d)", getJobCount());

    addBackgroundJob (
        [this, renders = std::move (renders), hostBpm, trackId = currentTrackId] (std::function<bool()> cancelled)
        {
            diagLog ("[PLAY-CHAIN] JOB loadAndPlay START hostBpm=%d", hostBpm);

            try
            {
                loadAndPlay (renders, hostBpm, cancelled, trackId);
                diagLog ("[PLAY-CHAIN] JOB loadAndPlay END");
            }
            catch (const std::exception& e)
            {
                diagLog ("[PLAY-CHAIN] JOB loadAndPlay EXCEPTION %.200s", e.what());
            }
            catch (...)
            {
                diagLog ("[PLAY-CHAIN] JOB loadAndPlay UNKNOWN EXCEPTION");
            }
        });

    return true;
}

void PreviewController::requestRenderForBpm (int bpm)
{
    if (currentRenders.empty())
        return;

    addBackgroundJob ([this, bpm, renders = currentRenders, trackId = currentTrackId] (std::function<bool()> cancelled)
                      { reloadForBpm (bpm, renders, cancelled, trackId); });
}

void PreviewController::loadAndPlay (const std::map<int, std::string>& trackRenders,
                                     int hostBpm,
                                     const std::function<bool()>& cancelled,
                                     const juce::String& trackId)
{
    LoadedRender loaded;
    if (loadAndInstall (
            source, engine, trackRenders, static_cast<double> (hostBpm), cancelled, keepPitch ? &loaded : nullptr))
    {
        swapInPitchKept (loaded, hostBpm, trackRenders, cancelled);
        return;
    }

    if (cancelled != nullptr && cancelled())
        return;

    reportLoadFailed (trackId, source.lastLoadFailure());
}

void PreviewController::swapInPitchKept (const LoadedRender& loaded,
                                         int hostBpm,
                                         const std::map<int, std::string>& trackRenders,
                                         const std::function<bool()>& cancelled)
{
    if (loaded.bpm <= 0 || loaded.buffer.getNumSamples() == 0)
        return;

    const auto startTicks = juce::Time::getHighResolutionTicks();
    auto stretched = stretchLoopToTempo (loaded.buffer,
                                         LoopStretch { static_cast<double> (loaded.sampleRate),
                                                       static_cast<double> (loaded.bpm),
                                                       static_cast<double> (hostBpm),
                                                       loopBeats },
                                         cancelled);
    if (! stretched.has_value() || (cancelled != nullptr && cancelled()))
        return;

    auto render = std::make_unique<LoadedRender>();
    render->sampleRate = loaded.sampleRate;
    render->numChannels = loaded.numChannels;
    render->bpm = hostBpm;
    render->loopLength = stretched->getNumSamples();
    render->buffer = std::move (*stretched);

    // A preview stopped meanwhile stays stopped: an install would start it again.
    if (! engine.isPlaying() || engine.isStopping())
        return;
    if (engine.installRender (std::move (render), trackRenders, cancelled))
        diagLog ("[STRETCH] pitch kept: render %d BPM crossfaded to %d BPM after %.1f ms",
                 loaded.bpm,
                 hostBpm,
                 juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0);
}

void PreviewController::reloadForBpm (int bpm,
                                      const std::map<int, std::string>& trackRenders,
                                      const std::function<bool()>& cancelled,
                                      const juce::String& trackId)
{
    if (trackRenders.empty())
        return;

    LoadedRender loaded;
    if (loadAndInstall (
            source, engine, trackRenders, static_cast<double> (bpm), cancelled, keepPitch ? &loaded : nullptr))
    {
        swapInPitchKept (loaded, bpm, trackRenders, cancelled);
        return;
    }

    if (cancelled != nullptr && cancelled())
        return;

    // After a rate change nothing is left to play on: the preview ends rather
    // than stay playing in silence.
    if (! engine.hasRender())
        engine.requestStop();

    reportLoadFailed (trackId, source.lastLoadFailure());
}

void PreviewController::addBackgroundJob (std::function<void (std::function<bool()>)> job)
{
    const int generation = ++jobGeneration;

    // Queued jobs are superseded: dropped without running. A running one is
    // not waited for; it learns through its predicate, and a download it is
    // blocked in is cut off so that it learns now rather than at the next
    // chunk (or the stream's time-out, when the server has stopped sending).
    jobPool.removeAllJobs (false, 0);
    source.abortDownload();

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

bool PreviewController::cancelAllJobs (int timeoutMs)
{
    // The pool's own exit signal never reaches a job's predicate: supersede
    // every job the way a new submission does, and cut off the download the
    // running one may be blocked in, so that the wait below is short.
    ++jobGeneration;
    source.abortDownload();
    ++sideGeneration;
    sideDownloadSlot.abort();
    const bool previewsEnded = jobPool.removeAllJobs (true, timeoutMs);
    return sidePool.removeAllJobs (true, timeoutMs) && previewsEnded;
}

void PreviewController::addSideJob (std::function<void (std::function<bool()>)> job)
{
    const int generation = ++sideGeneration;
    sidePool.removeAllJobs (false, 0);
    sideDownloadSlot.abort();

    std::function<bool()> cancelled = [this, generation] { return sideGeneration.load() != generation; };
    sidePool.addJob (
        [job = std::move (job), cancelled = std::move (cancelled)]
        {
            try
            {
                job (cancelled);
            }
            catch (const std::exception& e)
            {
                diagLog ("[SIDE-JOB] EXCEPTION %.200s", e.what());
            }
            catch (...)
            {
                diagLog ("[SIDE-JOB] UNKNOWN EXCEPTION");
            }
        });
}

void PreviewController::stopAndDropPendingLoads()
{
    ++jobGeneration;
    source.abortDownload();
    jobPool.removeAllJobs (false, 0);

    int ignoredBpm = 0;
    takeReloadRequest (ignoredBpm);

    stop();
    // Answered even when nothing played: a load it cut short ends here too.
    engine.announceStop();
}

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

void PreviewController::reportLoadFailed (const juce::String& trackId, LoadFailure reason)
{
    if (reason == LoadFailure::none)
        reason = LoadFailure::failed;

    // The flag is raised and cleared under the same lock as the id, so a report
    // racing a take can never leave the flag raised over an emptied id.
    const juce::SpinLock::ScopedLockType lock (failureLock);
    failedTrackId = trackId;
    failedReason = reason;
    loadFailed.store (true, std::memory_order_release);
    news.raise();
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
    auto ignored = LoadFailure::none;
    return takeLoadFailed (trackId, ignored);
}

bool PreviewController::takeLoadFailed (juce::String& trackId, LoadFailure& reason)
{
    if (! loadFailed.load (std::memory_order_acquire))
        return false;

    const juce::SpinLock::ScopedLockType lock (failureLock);

    if (! loadFailed.exchange (false, std::memory_order_acquire))
        return false;

    trackId = failedTrackId;
    reason = failedReason;
    failedTrackId.clear();
    return true;
}
} // namespace alc
