#pragma once

#include "preview/PlayRequest.h"
#include "preview/PreviewEngine.h"
#include "preview/PreviewNews.h"
#include "renders/RenderSource.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace alc
{
// Runs the preview's background work on one job thread, where every newly
// submitted job supersedes all older ones, and carries the mailboxes through
// which the audio callback and the loader leave news for the editor's poll.
//
// A mailbox is a flag plus a value: the producer writes the value and then
// raises the flag; a take clears the flag and, when it was raised, reads the
// value. A newer message overwrites an unreported one: the latest wins.
// The host tempos a preview plays at.
inline constexpr int minPreviewBpm = 60;
inline constexpr int maxPreviewBpm = 180;

class PreviewController
{
public:
    explicit PreviewController (PreviewEngine& engineToUse);

    // Cancels everything, waits up to 5 s for a running job, stops the thread.
    ~PreviewController();

    //==============================================================================
    // Queues job, dropping every job still waiting. It is called on the job
    // thread with a predicate that turns true once a later job is submitted.
    // An exception escaping the job is logged; the thread carries on.
    void addBackgroundJob (std::function<void (std::function<bool()>)> job);

    // Work beside the previews (a drag's audio): its own thread and its own
    // download slot, one job at a time, a newer one superseding the older.
    // Neither a preview's stop nor its loads cancel it.
    void addSideJob (std::function<void (std::function<bool()>)> job);
    DownloadSlot& getSideDownloadSlot() noexcept { return sideDownloadSlot; }

    // Drops queued jobs (side jobs too), signals the running ones and waits up
    // to timeoutMs for them. Returns false when one was still running at the
    // time-out.
    bool cancelAllJobs (int timeoutMs);

    // Jobs queued plus running, for the log.
    int getJobCount() const noexcept;

    //==============================================================================
    // The page's request to play a track at the host tempo: stops the
    // preview it replaces (the page is not told: it shows the new one
    // loading) and queues loadAndPlay. Message thread. Returns true when the request
    // carried a template and a tempo list; its track is then the current one
    // and the caller starts timing the request. A request with nothing to
    // load fails at once ("noPreview"), so the page never waits for it; nor
    // does one at a host tempo outside 60..180 ("tempoOutOfRange").
    // With keepPitch a render at another tempo than the host's plays
    // stretched with its pitch kept once that is made: it starts at once on
    // the render as it is, and the stretched loop is crossfaded in.
    bool requestPlay (const PlayRequest& request, int hostBpm);

    // Queues loading the current track's render for a new host tempo: the
    // track last asked to play, whether it plays already or is still loading.
    // Message thread (the editor's poll).
    void requestRenderForBpm (int bpm);

    // Job bodies, on the job thread. A failure that is not a cancellation is
    // reported through the load-failed mailbox.
    void loadAndPlay (const std::map<int, std::string>& trackRenders,
                      int hostBpm,
                      const std::function<bool()>& cancelled,
                      const juce::String& trackId);
    void reloadForBpm (int bpm,
                       const std::map<int, std::string>& trackRenders,
                       const std::function<bool()>& cancelled,
                       const juce::String& trackId);

    // Whether the current preview keeps its pitch at another tempo.
    bool keepsPitch() const noexcept { return keepPitch.load(); }

    //==============================================================================
    // Audio thread: lock-free producers.
    void notifyHostBpm (int bpm) noexcept;
    void flagBpmOutOfRange() noexcept;
    void requestReload (int bpm) noexcept;

    // Job thread (or the message thread for a request with nothing to load):
    // a load failed for this track, for this reason.
    void reportLoadFailed (const juce::String& trackId, LoadFailure reason = LoadFailure::failed);

    // Editor poll: true when the message was waiting; out-parameters are
    // written only then.
    bool takeBpmChanged (int& bpm) noexcept;
    bool takeBpmOutOfRange() noexcept;
    bool takeReloadRequest (int& bpm) noexcept;
    bool takeLoadFailed (juce::String& trackId);
    bool takeLoadFailed (juce::String& trackId, LoadFailure& reason);

    //==============================================================================
    // Forwarded to the engine.
    void stop() { engine.requestStop(); }

    // The user's stop (the page's stop, the end of a drag): fades the preview
    // out and supersedes every load or tempo job still to come, with any
    // waiting reload request, so that nothing starts playing after it.
    // Message thread.
    void stopAndDropPendingLoads();

    // The host calls blocks (see PreviewEngine::isProcessing). Message thread.
    bool isAudioProcessing() const noexcept { return engine.isProcessing (juce::Time::getMillisecondCounter()); }

    // Stops a preview without a fade when the host has stopped calling
    // blocks; the editor's poll calls it on every tick. Message thread.
    bool stopIfNotProcessing() noexcept { return engine.stopIfNotProcessing (juce::Time::getMillisecondCounter()); }

    bool isPlaying() const noexcept { return engine.isPlaying(); }
    double getProgress() const noexcept { return engine.getProgress(); }
    std::vector<float> getWaveformPeaks() const { return source.copyPeaks(); }
    bool takePlaybackStopped() noexcept { return engine.takeStoppedEvent(); }
    bool takePlaybackStarted() noexcept { return engine.takeFirstBlockEvent(); }
    bool lastLoadWasCacheHit() const noexcept { return source.lastLoadWasCacheHit(); }
    bool lastLoadWasPrefetchHit() const noexcept { return source.lastLoadWasPrefetchHit(); }
    void releaseRetiredRender() { engine.releaseRetired(); }

    // For the jobs that load a render as a preview does, without playing it.
    PreviewEngine& getEngine() noexcept { return engine; }
    RenderSource& getRenderSource() noexcept { return source; }

    // Raised when the preview starts sounding, stops, or a load fails: the
    // window runs its poll then rather than at its next tick.
    PreviewNews& getNews() noexcept { return news; }

    // The track last asked to play, and its renders. Message thread only.
    juce::String currentTrackId;
    std::map<int, std::string> currentRenders;

private:
    PreviewEngine& engine;
    RenderSource source { [&player = engine] { return player.getSampleRate(); } };
    PreviewNews news;
    std::atomic<int> jobGeneration { 0 };
    std::atomic<bool> keepPitch { true };

    // After a load at another tempo than hostBpm: stretches the render set
    // aside to it and crossfades it in, unless superseded or stopped.
    void swapInPitchKept (const LoadedRender& loaded,
                          int hostBpm,
                          const std::map<int, std::string>& trackRenders,
                          const std::function<bool()>& cancelled);

    // The values are atomics too: a producer may overwrite one while the poll
    // reads it, and only the latest matters.
    std::atomic<bool> bpmChanged { false };
    std::atomic<int> changedBpm { 0 };
    std::atomic<bool> bpmOutOfRange { false };
    std::atomic<bool> reloadRequested { false };
    std::atomic<int> reloadBpm { 0 };

    std::atomic<bool> loadFailed { false };
    juce::String failedTrackId;
    LoadFailure failedReason = LoadFailure::none;
    juce::SpinLock failureLock;

    std::atomic<int> sideGeneration { 0 };
    DownloadSlot sideDownloadSlot;

    // Declared last so that they are destroyed first: no job may still run
    // while the members it writes are being destroyed.
    juce::ThreadPool jobPool { 1 };
    juce::ThreadPool sidePool { 1 };

    JUCE_DECLARE_NON_COPYABLE (PreviewController)
    JUCE_DECLARE_NON_MOVEABLE (PreviewController)
};
} // namespace alc
