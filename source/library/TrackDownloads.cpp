/*
 * Queues downloads by track and works through each track's queue on a thread of its own, so
 * different tracks load side by side while one track's jobs go in order. start() adds a job and
 * launches a thread only when the track has no entry in the map; that thread takes jobs until none
 * is left, then erases the entry. One mutex guards the map and the stopping flag, and the
 * condition variable wakes the waiting calls when an entry goes.
 */
#include "library/TrackDownloads.h"

#include "diagnostics/DiagLog.h"
#include "net/ModuleThreads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace alc
{
// Shared by the owner and each worker's lambda, so a thread left over after a timed-out shutdown
// still has a valid mutex and map.
struct TrackDownloads::State
{
    struct Job
    {
        TrackDownloadRequest request;
        Completion onFinished;
    };

    // A track listed here has a thread working through its queue.
    struct Track
    {
        std::deque<Job> waiting;
        // Null between jobs. The worker keeps a second reference, so shutdown() can cancel a
        // download that runs without the lock.
        std::shared_ptr<CancelToken> running;
    };

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<juce::String, Track> tracks;
    bool stopping = false;

    static void work (const std::shared_ptr<State>& self, const juce::String& trackId)
    {
        juce::Thread::setCurrentThreadName ("ZarnuDownload");

        for (;;)
        {
            Job job;
            std::shared_ptr<CancelToken> cancellation;
            {
                const std::lock_guard<std::mutex> guard (self->lock);
                auto& track = self->tracks[trackId];
                // Checked and erased under the lock start() pushes with: a new job is either seen
                // here or finds no entry and gets a new thread.
                if (self->stopping || track.waiting.empty())
                {
                    self->tracks.erase (trackId);
                    self->changed.notify_all();
                    return;
                }

                job = std::move (track.waiting.front());
                track.waiting.pop_front();
                cancellation = std::make_shared<CancelToken>();
                track.running = cancellation;
            }

            // Runs without the lock, so a long transfer holds up neither other tracks nor
            // shutdown().
            const auto cached = runTrackDownload (job.request, *cancellation);
            {
                // Done writing before the outcome is told: a drag it prompts finds the track settled.
                const std::lock_guard<std::mutex> guard (self->lock);
                // The entry itself stays until the queue is found empty, so waitUntilIdle() also
                // waits for the callback below, though isDownloading() may already be false.
                self->tracks[trackId].running = nullptr;
            }
            try
            {
                // Called without the lock, so the callback may use start() or isDownloading().
                if (! cancellation->isCancelled() && job.onFinished != nullptr)
                    job.onFinished (cached);
            }
            catch (const std::exception& e)
            {
                diagLog ("[CACHE] exception delivering the outcome for: " + trackId + " (" + e.what() + ")");
            }
        }
    }
};

std::shared_ptr<TrackDownloads> TrackDownloads::acquire()
{
    static std::mutex lock;
    static std::weak_ptr<TrackDownloads> current;

    const std::lock_guard<std::mutex> guard (lock);
    auto downloads = current.lock();
    // Only a weak reference is kept, so the last holder's release destroys the object and a later
    // call makes a fresh one that accepts downloads again.
    if (downloads == nullptr)
    {
        downloads = std::make_shared<TrackDownloads>();
        current = downloads;
    }
    return downloads;
}

TrackDownloads::TrackDownloads() : state (std::make_shared<State>()) {}

TrackDownloads::~TrackDownloads() { shutdown (shutdownTimeoutMs); }

void TrackDownloads::start (TrackDownloadRequest request, Completion onFinished)
{
    const std::lock_guard<std::mutex> guard (state->lock);
    if (state->stopping)
        return;

    const auto trackId = request.trackId;
    // Must be read before the next line, where operator[] creates the entry.
    const bool hasWorker = state->tracks.count (trackId) > 0;
    state->tracks[trackId].waiting.push_back ({ std::move (request), std::move (onFinished) });
    if (hasWorker)
        return;

    try
    {
        ModuleThreads::instance().launch ([self = state, trackId] { State::work (self, trackId); });
    }
    catch (const std::exception& e)
    {
        auto job = std::move (state->tracks[trackId].waiting.back());
        state->tracks.erase (trackId);
        diagLog ("[CACHE] exception during download/extraction: " + trackId + " (" + e.what() + ")");
        if (job.onFinished != nullptr)
            job.onFinished (false);
    }
}

bool TrackDownloads::shutdown (int timeoutMs)
{
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        state->stopping = true;
        for (auto& [id, track] : state->tracks)
        {
            // Dropped jobs never have their callback called.
            track.waiting.clear();
            if (track.running != nullptr)
                track.running->cancel();
        }
    }

    // A track is listed for exactly as long as its thread works through it.
    std::unique_lock<std::mutex> guard (state->lock);
    const auto allEnded = state->changed.wait_for (
        guard, std::chrono::milliseconds (timeoutMs), [this] { return state->tracks.empty(); });

    if (! allEnded)
        diagLog ("[CACHE] %d download thread(s) still running at shutdown", (int) state->tracks.size());
    return allEnded;
}

bool TrackDownloads::isDownloading (const juce::String& trackId) const
{
    const std::lock_guard<std::mutex> guard (state->lock);
    const auto track = state->tracks.find (trackId);
    return track != state->tracks.end() && (track->second.running != nullptr || ! track->second.waiting.empty());
}

bool TrackDownloads::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (state->lock);
    return state->changed.wait_for (
        guard, std::chrono::milliseconds (timeoutMs), [this] { return state->tracks.empty(); });
}
} // namespace alc
