#pragma once

#include "net/IFetcher.h"
#include "renders/RenderCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace alc
{
// Downloads the renders the page expects to play next, on four workers,
// decodes them and converts them for the host's rate (one at a time, whichever
// worker fetched it) and keeps them in a render cache
// (the module's, unless given one). One per process: getShared() hands out the
// live manager or starts a fresh one, and the manager shuts down when its last
// holder lets go; the renders it fetched stay in the cache, so that the next
// manager fetches none of them again.
//
// Shutting down never waits long for the network: workers are told to stop, their
// fetches are cancelled, and a worker still inside a read of a silent server gets
// a short grace period, after which it finishes on its own (it shares what it uses
// with the manager). The workers are module threads (ModuleThreads), joined
// once done and at the latest when the module unloads.
class PrefetchManager
{
public:
    static constexpr int numWorkers = 4;
    // The working set the page keeps ready, for the log: the cache is bounded
    // by bytes (RenderCache).
    static constexpr size_t cacheCapacity = 16;
    // How long shutdown waits for busy workers before handing them on.
    static constexpr int shutdownGraceMs = 100;

    // The process-wide manager, created when none is alive.
    static std::shared_ptr<PrefetchManager> getShared();

    explicit PrefetchManager (std::unique_ptr<IFetcher> fetcher,
                              std::shared_ptr<RenderCache> cache = RenderCache::shared());
    ~PrefetchManager();

    // The render if it is cached (and now the most recently used), else null.
    std::shared_ptr<const CachedTrack> lookup (const std::string& url);

    // Queues the uncached renders of urls and cancels in-flight ones that are no
    // longer wanted; currentUrl (may be empty) is protected from cancellation but
    // never queued. Message thread.
    void setWorkingSet (const std::vector<std::string>& urls, const std::string& currentUrl);

    size_t cacheSize() const;
    size_t inFlightCount() const;

    PrefetchManager (const PrefetchManager&) = delete;
    PrefetchManager& operator= (const PrefetchManager&) = delete;

private:
    using CancelFlag = CancelToken;

    // Everything a worker touches, shared by the manager and its workers so that a
    // worker that outlives the manager's shutdown still finds it alive.
    struct State
    {
        std::shared_ptr<RenderCache> cache;

        mutable std::mutex inFlightMutex;
        std::unordered_map<std::string, CancelFlag> inFlight;

        std::mutex queueMutex;
        std::condition_variable queueChanged;
        std::deque<std::string> queue;
        bool shutdown = false;
        int workersRunning = 0;
        std::condition_variable workerExited;

        std::unique_ptr<IFetcher> fetcher;
        juce::AudioFormatManager formatManager;
        std::mutex preparationMutex; // one render decoded and converted at a time

        bool enqueue (const std::string& url); // false when already in flight
        bool isCached (const std::string& url) const;
        void workerLoop();
        void processUrl (const std::string& url, const CancelFlag& cancelFlag);
        void store (const std::string& url, std::shared_ptr<const CachedTrack> track);
    };

    const std::shared_ptr<State> state;
};
} // namespace alc
