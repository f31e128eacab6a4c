#pragma once

#include "core/WorkerPool.h"
#include "renders/LoadFailure.h"
#include "renders/LoadedRender.h"
#include "renders/RenderCache.h"
#include "renders/RenderDownload.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace alc
{
// What fetchAndDecode hands over: a new render (rate, channels and tempo set,
// buffer empty) and the decoded audio, at the file's rate or, from the render
// cache, at decodedRate (the rate it was kept converted for). body holds what
// was fetched, which the decoder reads.
struct LoadResult
{
    std::unique_ptr<LoadedRender> render;
    juce::AudioBuffer<float> decoded;
    double fileSampleRate = 0.0;
    double decodedRate = 0.0; // 0: the file's
    bool fromCache = false;
    juce::MemoryBlock body;
    bool ok = false;
};

// Where a preview's render comes from and how it is made ready to play: the
// render cache (the module's unless given one), an HTTP download, a data: URL
// or a local file; decoded, converted for the host's rate (hostRateNow, read
// when a load needs it), its loop measured, the page's waveform peaks taken
// and the loop's crossfade baked. A render fetched over HTTP is kept in the
// cache as converted. One per instance; loads run on its job threads, `cancelled`
// turning true once a newer job was submitted (an empty predicate never does).
class RenderSource
{
public:
    explicit RenderSource (std::function<double()> hostRateNow,
                           std::shared_ptr<RenderCache> cache = RenderCache::shared());

    // When a downloaded render is in the render cache: before loadRender
    // returns, or alongside what the caller does next (installing it), on a
    // shared worker; waitUntilKept(), the next load and the source's end wait
    // for it.
    enum class Keeping
    {
        beforeReturning,
        alongside
    };

    // Fetches, decodes, converts, measures the loop, stores the peaks and
    // bakes the loop's crossfade. Empty on failure (lastLoadFailure says why).
    // With a slot of its own the load is one beside the previews (a drag's
    // audio): it downloads through that slot and leaves the peaks alone.
    std::unique_ptr<LoadedRender> loadRender (const std::string& url,
                                              int renderBpm,
                                              const std::function<bool()>& cancelled,
                                              DownloadSlot* asideSlot = nullptr,
                                              Keeping keeping = Keeping::beforeReturning);

    // Returns once the render a load keeps alongside is in the render cache.
    void waitUntilKept() noexcept;

    // The render's audio, decoded, from wherever it is.
    LoadResult fetchAndDecode (const std::string& url,
                               int renderBpm,
                               const std::function<bool()>& cancelled,
                               DownloadSlot* asideSlot = nullptr);

    // Any thread: cuts short the render download in progress (its job then
    // ends as cancelled). Call after the job has been superseded.
    void abortDownload() { downloadSlot.abort(); }

    // The peaks of the last render loaded for the previews (128, or none).
    std::vector<float> copyPeaks() const;

    // Written by the loading thread, read by the window's poll.
    bool lastLoadWasCacheHit() const noexcept { return lastLoadCacheHit.load(); }
    bool lastLoadWasPrefetchHit() const noexcept { return lastLoadPrefetchHit.load(); }
    // Why the last load failed (none after a success).
    LoadFailure lastLoadFailure() const noexcept { return lastFailure.load(); }
    void noteFailure (LoadFailure failure) noexcept { lastFailure.store (failure); }

    RenderSource (const RenderSource&) = delete;
    RenderSource& operator= (const RenderSource&) = delete;

private:
    void finishLoad (LoadedRender& render, double fileRate, const std::string& url, bool storePeaks);

    const std::function<double()> currentHostRate;
    const std::shared_ptr<RenderCache> renderCache;
    juce::AudioFormatManager formatManager;
    DownloadSlot downloadSlot;

    std::vector<float> waveformPeaks;
    juce::SpinLock peaksLock;

    std::atomic<bool> lastLoadCacheHit { false };
    std::atomic<bool> lastLoadPrefetchHit { false };
    std::atomic<LoadFailure> lastFailure { LoadFailure::none };
    // Last: it waits for the keeping, which uses nothing of this source.
    std::mutex keepingLock;
    WorkerPool::Batch keptAlongside;
};
} // namespace alc
