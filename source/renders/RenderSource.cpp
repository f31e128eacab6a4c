#include "renders/RenderSource.h"

#include "diagnostics/DiagLog.h"
#include "renders/CachedTrackConversion.h"
#include "renders/RenderDecoder.h"
#include "renders/RenderPreparation.h"

#include <algorithm>
#include <cmath>

namespace alc
{
namespace
{
    bool isHttpUrl (const std::string& url) { return url.rfind ("http://", 0) == 0 || url.rfind ("https://", 0) == 0; }

    bool rateDiffers (double fileRate, double hostRate) { return ratesDiffer (fileRate, hostRate); }

    std::unique_ptr<LoadedRender> newRender (double rate, int numChannels, int renderBpm)
    {
        auto render = std::make_unique<LoadedRender>();
        render->sampleRate = static_cast<int> (rate);
        render->numChannels = numChannels;
        render->bpm = renderBpm;
        return render;
    }

    // The bytes of a "data:" URL: Base64 after the first comma.
    bool decodeDataUrl (const std::string& url, juce::MemoryOutputStream& bytes)
    {
        const auto comma = url.find (',');

        if (comma == std::string::npos)
            return false;

        return juce::Base64::convertFromBase64 (bytes, juce::String::fromUTF8 (url.c_str() + comma + 1));
    }
} // namespace

RenderSource::RenderSource (std::function<double()> hostRateNow, std::shared_ptr<RenderCache> cache)
    : currentHostRate (std::move (hostRateNow)), renderCache (std::move (cache))
{
    formatManager.registerBasicFormats();
}

std::vector<float> RenderSource::copyPeaks() const
{
    const juce::SpinLock::ScopedLockType lock (peaksLock);
    return waveformPeaks;
}

std::unique_ptr<LoadedRender> RenderSource::loadRender (const std::string& url,
                                                        int renderBpm,
                                                        const std::function<bool()>& cancelled,
                                                        DownloadSlot* asideSlot,
                                                        Keeping keeping)
{
    auto result = fetchAndDecode (url, renderBpm, cancelled, asideSlot);

    if (! result.ok || result.render == nullptr)
        return {};

    auto& render = *result.render;
    const auto fileRate = result.fileSampleRate;
    const auto hostRate = currentHostRate();

    // A kept render comes at the rate it was converted for, the file's own
    // only when it was never converted.
    const auto decodedRate = result.decodedRate > 0.0 ? result.decodedRate : fileRate;
    const bool keptConversion = rateDiffers (decodedRate, fileRate);
    const bool atHostRate = ! rateDiffers (decodedRate, hostRate);

    // Widened from 16 bits, and the loop's crossfade only mixes them.
    render.samplesBounded = result.fromCache && atHostRate;

    if (atHostRate && keptConversion)
    {
        render.buffer = std::move (result.decoded);
        diagLog ("[RESAMPLE] kept, converted for host SR (" + juce::String (hostRate)
                 + ") when cached, fileSR=" + juce::String (fileRate));
    }
    else if (! atHostRate)
    {
        const auto ratio = decodedRate / hostRate;
        render.buffer = resampleForHost (result.decoded, ratio);
        render.sampleRate = static_cast<int> (hostRate);
        // Rounded half away from zero first: 44.1 to 48 kHz (0.91875) reads 0.9188.
        const auto shownRatio = std::round (ratio * 10000.0) / 10000.0;
        diagLog ("[RESAMPLE] direct, ratio=" + juce::String (shownRatio, 4)
                 + (keptConversion ? ", keptSR=" + juce::String (decodedRate) : juce::String())
                 + ", fileSR=" + juce::String (fileRate) + ", hostSR=" + juce::String (hostRate));
    }
    else
    {
        render.buffer = std::move (result.decoded);
        // The dash is UTF-8: a plain literal would reach juce::String as Latin-1.
        diagLog (juce::String::fromUTF8 ("[RESAMPLE] NONE — file SR matches host SR (") + juce::String (fileRate)
                 + ")");
    }

    // Kept as converted, before the loop's crossfade is baked into it: the
    // next play of it only widens the samples again.
    if (isHttpUrl (url) && ! (result.fromCache && atHostRate))
    {
        const auto rate = static_cast<double> (render.sampleRate);
        const auto prefetched = lastLoadPrefetchHit.load();

        if (keeping == Keeping::beforeReturning)
        {
            renderCache->store (url, makeCachedTrackAt (render.buffer, rate, fileRate, prefetched));
        }
        else
        {
            // Its own copy of the samples: the crossfade is about to be baked
            // into the render's, and the audio thread may be playing them
            // before the cache has them.
            const std::lock_guard lock (keepingLock);
            keptAlongside = WorkerPool::shared().start (
                1,
                [cache = renderCache, url, samples = copyInParallel (render.buffer), rate, fileRate, prefetched] (int)
                {
                    try
                    {
                        cache->store (url, makeCachedTrackAt (samples, rate, fileRate, prefetched));
                    }
                    catch (...)
                    {
                        // Not kept (no memory): the next play downloads it again.
                    }
                });
        }
    }

    finishLoad (render, fileRate, url, asideSlot == nullptr);

    bakeLoopCrossfade (render, bakedCrossfadeSamples);
    diagLog ("[CROSSFADE] pre-baked " + juce::String (bakedCrossfadeSamples) + " samples (Windows)");

    return std::move (result.render);
}

void RenderSource::finishLoad (LoadedRender& render, double fileRate, const std::string& url, bool storePeaks)
{
    const auto hostRate = currentHostRate();
    render.loopLength = loopLengthFor (render);

    if (storePeaks && render.buffer.getNumChannels() > 0)
    {
        auto peaks = computePeaks (
            render.buffer.getReadPointer (0), render.buffer.getNumSamples(), render.loopLength, waveformPeakCount);

        // The page sees the new peaks even if this render is never installed.
        if (! peaks.empty())
        {
            const juce::SpinLock::ScopedLockType lock (peaksLock);
            waveformPeaks.swap (peaks);
        }
    }

    diagLog ("[LOAD] file: " + juce::String::fromUTF8 (url.c_str()) + ", fileSR: " + juce::String (fileRate)
             + ", hostSR: " + juce::String (hostRate)
             + ", resampled: " + (rateDiffers (fileRate, hostRate) ? "yes" : "no")
             + ", loopLen: " + juce::String (render.loopLength) + " frames" + ", effectiveLoop: " + juce::String (0)
             + ", fadeLen: " + juce::String (0) + ", BPM: " + juce::String (render.bpm));
}

void RenderSource::waitUntilKept() noexcept
{
    // A drag's load beside the previews may wait at the same time.
    const std::lock_guard lock (keepingLock);
    keptAlongside.wait();
}

LoadResult RenderSource::fetchAndDecode (const std::string& url,
                                         int renderBpm,
                                         const std::function<bool()>& cancelled,
                                         DownloadSlot* asideSlot)
{
    // A render still being kept from the last load may be the one asked for.
    waitUntilKept();

    lastLoadCacheHit.store (false);
    lastLoadPrefetchHit.store (false);

    LoadResult result;
    const bool http = isHttpUrl (url);
    std::unique_ptr<juce::InputStream> source;
    juce::int64 sourceBytes = -1;

    if (http)
    {
        if (const auto cached = renderCache->find (url))
        {
            (cached->prefetched ? lastLoadPrefetchHit : lastLoadCacheHit).store (true);
            diagLog ("[HTTP] %s hit renderBpm=%d url=%.80s",
                     cached->prefetched ? "prefetch" : "cache",
                     renderBpm,
                     url.c_str());

            // At the host's rate it plays as it is; at another it is
            // converted from the samples kept.
            result.render = newRender (cached->sampleRate, cached->numChannels, renderBpm);
            cached->expandInto (result.decoded);
            result.fileSampleRate = cached->fileRate;
            result.decodedRate = cached->sampleRate;
            result.fromCache = true;
            result.ok = true;
            return result;
        }

        auto failure = LoadFailure::none;
        auto& slot = asideSlot != nullptr ? *asideSlot : downloadSlot;
        if (! RenderDownload::run (url, renderBpm, cancelled, slot, result.body, failure))
        {
            lastFailure.store (failure);
            return {};
        }

        sourceBytes = static_cast<juce::int64> (result.body.getSize());
        source = std::make_unique<juce::MemoryInputStream> (result.body, false);
    }
    else if (url.rfind ("data:", 0) == 0)
    {
        juce::MemoryOutputStream bytes;

        if (! decodeDataUrl (url, bytes))
        {
            lastFailure.store (LoadFailure::unreadable);
            return {};
        }

        sourceBytes = static_cast<juce::int64> (bytes.getDataSize());
        auto block = bytes.getMemoryBlock();
        source = std::make_unique<juce::MemoryInputStream> (std::move (block));
    }
    else
    {
        const auto path = juce::String::fromUTF8 (url.c_str());

        // Only absolute paths, taken as plain text: JUCE's File takes anything
        // else relative to an unknown working folder, and "~" as a home.
        if (juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~'))
        {
            const juce::File file (path);
            sourceBytes = file.getSize();
            source = file.createInputStream();
        }
    }

    DecodedAudio decoded;
    const auto failure = decodeRender (formatManager, std::move (source), sourceBytes, decoded);

    if (failure != DecodeFailure::none)
    {
        lastFailure.store (LoadFailure::unreadable);
        diagLog ("[HTTP] FAILED reason=%s renderBpm=%d url=%.120s", reasonText (failure), renderBpm, url.c_str());
        return {};
    }

    result.render = newRender (decoded.sampleRate, decoded.numChannels, renderBpm);
    result.fileSampleRate = decoded.sampleRate;
    result.decoded = std::move (decoded.buffer);
    result.ok = true;
    return result;
}
} // namespace alc
