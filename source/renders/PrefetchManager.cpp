#include "renders/PrefetchManager.h"
#include "diagnostics/DiagLog.h"
#include "net/HttpFetcher.h"
#include "net/ModuleThreads.h"
#include "renders/CachedTrackConversion.h"
#include "renders/CachedTrackDecoder.h"
#include "renders/RenderLimits.h"

#include <chrono>
// glibc's own allocator only: under a sanitizer's allocator its arenas were
// never set up, and trimming them crashes.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALC_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) \
    && ! defined(ALC_SANITIZED_ALLOCATOR)
#define ALC_TRIM_ALLOCATOR 1
#include <malloc.h>
#endif
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace alc
{
std::shared_ptr<PrefetchManager> PrefetchManager::getShared()
{
    static juce::SpinLock holderLock;
    static std::weak_ptr<PrefetchManager> holder;

    const juce::SpinLock::ScopedLockType lock (holderLock);
    if (auto live = holder.lock())
        return live;

    auto fresh = std::make_shared<PrefetchManager> (std::make_unique<HttpFetcher>());
    holder = fresh;
    return fresh;
}

PrefetchManager::PrefetchManager (std::unique_ptr<IFetcher> fetcher, std::shared_ptr<RenderCache> cache)
    : state (std::make_shared<State>())
{
    state->fetcher = std::move (fetcher);
    state->cache = std::move (cache);
    state->formatManager.registerBasicFormats();

    state->workersRunning = numWorkers;
    for (int i = 0; i < numWorkers; ++i)
    {
        try
        {
            ModuleThreads::instance().launch (
                [sharedState = state]
                {
                    sharedState->workerLoop();
                    {
                        std::lock_guard lock (sharedState->queueMutex);
                        --sharedState->workersRunning;
                    }
                    sharedState->workerExited.notify_all();
                });
        }
        catch (const std::system_error& e)
        {
            // Fewer workers prefetch less; the previews load on demand anyway.
            std::lock_guard lock (state->queueMutex);
            state->workersRunning -= numWorkers - i;
            diagLog ("[PREFETCH] only %d of %d workers started: %s", i, numWorkers, e.what());
            break;
        }
    }

    diagLog ("[PREFETCH] init workers=%d cap=%d cache_bytes=%zu cached=%zu",
             numWorkers,
             (int) cacheCapacity,
             state->cache->capacity(),
             state->cache->size());
}

PrefetchManager::~PrefetchManager()
{
    {
        std::lock_guard lock (state->queueMutex);
        state->shutdown = true;
    }
    state->queueChanged.notify_all();

    {
        std::lock_guard lock (state->inFlightMutex);
        for (auto& [url, flag] : state->inFlight)
            flag.cancel();
    }

    {
        std::unique_lock lock (state->queueMutex);
        state->workerExited.wait_for (
            lock, std::chrono::milliseconds (shutdownGraceMs), [this] { return state->workersRunning == 0; });
    }

    diagLog ("[PREFETCH] shutdown");
}

std::shared_ptr<const CachedTrack> PrefetchManager::lookup (const std::string& url) { return state->cache->find (url); }

void PrefetchManager::setWorkingSet (const std::vector<std::string>& urls, const std::string& currentUrl)
{
    std::unordered_set<std::string> wanted (urls.begin(), urls.end());
    if (! currentUrl.empty())
        wanted.insert (currentUrl);

    // All at once: a worker whose fetch this cancels goes on to the queue,
    // and must find none of the others there still wanted.
    std::vector<std::string> unwanted;
    {
        std::lock_guard lock (state->inFlightMutex);
        for (auto it = state->inFlight.begin(); it != state->inFlight.end();)
        {
            if (wanted.count (it->first) != 0)
            {
                ++it;
                continue;
            }
            unwanted.push_back (it->first);
            it->second.cancel();
            it = state->inFlight.erase (it);
        }
    }

    int enqueued = 0;
    for (const auto& url : urls)
        if (! url.empty() && ! state->isCached (url) && state->enqueue (url))
            ++enqueued;

    const int cancelled = (int) unwanted.size();
    if (enqueued > 0 || cancelled > 0)
        diagLog ("[PREFETCH] working_set wanted=%d enqueued=%d cancelled=%d cache_size=%d in_flight=%d",
                 (int) urls.size(),
                 enqueued,
                 cancelled,
                 (int) cacheSize(),
                 (int) inFlightCount());
}

size_t PrefetchManager::cacheSize() const { return state->cache->size(); }

size_t PrefetchManager::inFlightCount() const
{
    std::lock_guard lock (state->inFlightMutex);
    return state->inFlight.size();
}

//==============================================================================
bool PrefetchManager::State::enqueue (const std::string& url)
{
    CancelFlag flag;
    {
        std::lock_guard lock (inFlightMutex);
        if (! inFlight.emplace (url, flag).second)
            return false;
    }
    {
        std::lock_guard lock (queueMutex);
        queue.push_back (url);
    }
    queueChanged.notify_one();
    return true;
}

bool PrefetchManager::State::isCached (const std::string& url) const { return cache->contains (url); }

void PrefetchManager::State::workerLoop()
{
    for (;;)
    {
        std::string url;
        {
            std::unique_lock lock (queueMutex);
            queueChanged.wait (lock, [this] { return shutdown || ! queue.empty(); });
            if (shutdown)
                return;
            url = std::move (queue.front());
            queue.pop_front();
        }

        CancelFlag flag;
        {
            std::lock_guard lock (inFlightMutex);
            const auto found = inFlight.find (url);
            if (found == inFlight.end())
                continue;
            flag = found->second;
        }

        if (! flag.isCancelled())
        {
            try
            {
                processUrl (url, flag);
            }
            catch (const std::exception& e)
            {
                diagLog ("[PREFETCH] worker_exception url=%.80s what=%s", url.c_str(), e.what());
            }
            catch (...)
            {
                diagLog ("[PREFETCH] worker_exception_unknown url=%.80s", url.c_str());
            }
        }

        std::lock_guard lock (inFlightMutex);
        const auto found = inFlight.find (url);
        if (found != inFlight.end() && &found->second.flag() == &flag.flag())
            inFlight.erase (found);
    }
}

void PrefetchManager::State::processUrl (const std::string& url, const CancelFlag& cancelFlag)
{
    auto fetched = fetcher->fetch (url, cancelFlag);
    if (! fetched.ok)
    {
        if (cancelFlag.isCancelled())
            diagLog ("[PREFETCH] cancelled url=%.80s", url.c_str());
        else
            diagLog ("[PREFETCH] fetch_failed url=%.80s", url.c_str());
        return;
    }

    if (cancelFlag.isCancelled())
    {
        diagLog ("[PREFETCH] cancelled_post_fetch url=%.80s", url.c_str());
        return;
    }

    const auto bodyBytes = fetched.body.getSize();
    auto decode = CachedTrackDecode::refused;
    std::shared_ptr<CachedTrack> track;

    // Decoded and converted now, off the play request's path: a hit then only
    // decodes the kept samples. One render at a time, on a thread of its own:
    // the decoded floats and the conversion's copies are several times the
    // render as it is kept, and glibc keeps what a thread freed at the top of
    // that thread's arena (up to twice the largest block it has freed). Made
    // by one thread at a time, whose arena the next such thread takes over,
    // that is one render's worth for all four workers rather than one each.
    const auto prepare = [&]
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        {
            auto source = std::make_unique<juce::MemoryInputStream> (fetched.body, false);
            reader = openRenderBody (formatManager, std::move (source));
        }
        DecodedAudio decoded;
        decode = decodeCachedTrack (reader.get(), bodyBytes, cancelFlag.flag(), decoded);
        if (decode == CachedTrackDecode::decoded)
            track = makeCachedTrack (decoded.buffer, decoded.sampleRate, cache->getTargetRate(), true);
    };
    // What prepare throws reaches this worker's own handler, as a throw here
    // would: escaping the preparer's thread it would end the host.
    std::exception_ptr failure;
    const auto guarded = [&]
    {
        try
        {
            prepare();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    };
    {
        std::lock_guard lock (preparationMutex);
        try
        {
            std::thread preparer (guarded);
            preparer.join();
        }
        catch (const std::system_error&)
        {
            guarded(); // no thread to spare: here, then
        }
#if defined(ALC_TRIM_ALLOCATOR)
        // What is free inside the arenas, below their tops, goes back too.
        malloc_trim (0);
#endif
    }
    fetched.body.reset();
    if (failure != nullptr)
        std::rethrow_exception (failure);

    if (decode == CachedTrackDecode::cancelled)
    {
        diagLog ("[PREFETCH] cancelled_post_fetch url=%.80s", url.c_str());
        return;
    }
    if (decode != CachedTrackDecode::decoded || track == nullptr)
    {
        diagLog ("[PREFETCH] decode_failed url=%.80s bytes=%zu", url.c_str(), bodyBytes);
        return;
    }

    {
        std::lock_guard lock (queueMutex);
        if (shutdown)
            return;
    }
    store (url, std::move (track));

    diagLog ("[PREFETCH] cached url=%.80s connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu",
             url.c_str(),
             fetched.connectMs,
             fetched.ttfbMs,
             fetched.dlMs,
             bodyBytes);
}

void PrefetchManager::State::store (const std::string& url, std::shared_ptr<const CachedTrack> track)
{
    for (const auto& evicted : cache->store (url, std::move (track)))
        diagLog ("[PREFETCH] evict url=%.80s", evicted.c_str());
}
} // namespace alc
