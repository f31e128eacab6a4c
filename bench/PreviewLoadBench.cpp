// From a play request to sound: the time from the page's "playElement" (the
// controller's request, as the editor's handler makes it) to the first audio
// block that plays the new render, for a render the prefetcher holds, one
// played before (both from the render cache, kept converted for the host's
// rate), and one downloaded over loopback. The render is what the
// catalogue serves: 44.1 kHz stereo, 32 beats at 120 (16 s), on a 48 kHz host.
//
// Then the preparation alone (decode, rate conversion, peaks, crossfade) next
// to sox doing the same decode and rate conversion of the same file, and the
// steps of a prefetch hit one by one, to show where its time goes.

#include "bridge/PageBridge.h"
#include "diagnostics/DiagnosticLog.h"
#include "preview/PreviewController.h"
#include "preview/PreviewEngine.h"
#include "renders/CachedTrackConversion.h"
#include "renders/CompactSamples.h"
#include "renders/PrefetchManager.h"
#include "renders/RenderDecoder.h"
#include "renders/RenderDownload.h"
#include "renders/RenderPreparation.h"
#include "support/RenderGenerator.h"
#include "support/http/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

const juce::MemoryBlock& renderBytes()
{
    static const auto bytes = testing_support::makeRender (testing_support::RenderRecipe {});
    return bytes;
}

const juce::File& renderFile()
{
    static const auto file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarnu-bench-render-120.wav");
        f.replaceWithData (renderBytes().getData(), renderBytes().getSize());
        return f;
    }();
    return file;
}

// A render as the catalogue sends it in practice: music, as Ogg Vorbis.
const juce::MemoryBlock& musicBytes()
{
    static const auto bytes = testing_support::encodeRender (
        testing_support::musicLikeSignal (44100.0, 2, 16 * 44100, 120, 4), testing_support::RenderFormat::ogg, 44100.0);
    return bytes;
}

testing_support::TestHttpServer& server()
{
    static testing_support::TestHttpServer instance;
    static const bool routed = [&]
    {
        instance.route ("/render/120.wav",
                        testing_support::TestHttpServer::Response::ok (
                            std::string (static_cast<const char*> (renderBytes().getData()), renderBytes().getSize()),
                            "audio/wav"));
        instance.route (
            "/music/120.ogg",
            testing_support::TestHttpServer::Response::ok (
                std::string (static_cast<const char*> (musicBytes().getData()), musicBytes().getSize()), "audio/ogg"));
        return true;
    }();
    juce::ignoreUnused (routed);
    return instance;
}

juce::var playRequest (const std::string& url)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("urlTemplate", juce::String (url));
    payload->setProperty ("availableBpms", juce::Array<juce::var> { 120 });
    payload->setProperty ("trackId", "bench");
    return juce::var (payload);
}

enum class Source
{
    prefetched,
    prefetchedMusic,
    recent,
    downloaded
};

// One instance's preview side, with this thread as its audio thread.
struct Instance
{
    Instance()
    {
        // As the processor's prepare does: renders are kept converted for it.
        alc::RenderCache::shared()->setTargetRate (hostRate);
        engine.prepare (hostRate, blockSize);
    }

    // Milliseconds from the request to the end of the first block that plays it.
    double playToFirstBlock (const std::string& url)
    {
        const auto start = Clock::now();
        controller.requestPlay (alc::readPlayRequest (playRequest (url)), 120);

        for (;;)
        {
            output.clear();
            engine.renderBlock (output, nullptr, 120.0);
            if (engine.takeFirstBlockEvent())
                return msSince (start);
            std::this_thread::yield();
        }
    }

    alc::PreviewEngine engine;
    alc::PreviewController controller { engine };
    juce::AudioBuffer<float> output { 2, blockSize };
};

void playToFirstBlock (benchmark::State& state, Source source)
{
    Instance instance;
    const auto url = server().url (source == Source::prefetchedMusic ? "/music/120.ogg" : "/render/120.wav");
    // An open editor holds the manager; only the prefetch cases give it work.
    const auto manager = alc::PrefetchManager::getShared();
    const bool prefetched = source == Source::prefetched || source == Source::prefetchedMusic;

    if (prefetched)
    {
        manager->setWorkingSet ({ url }, {});
        while (manager->lookup (url) == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (source == Source::recent)
        instance.playToFirstBlock (url + "?recent");

    static int n = 0; // across repetitions too: every download is a new address
    for (auto _ : state)
    {
        const auto thisUrl = prefetched                 ? url
                             : source == Source::recent ? url + "?recent"
                                                        : url + "?download=" + std::to_string (++n);
        // A listener's next click comes after the last play's work is done
        // (a download is still being kept in the render cache as it plays).
        while (instance.controller.getJobCount() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        state.SetIterationTime (instance.playToFirstBlock (thisUrl) / 1000.0);

        const bool expected = prefetched                 ? instance.controller.lastLoadWasPrefetchHit()
                              : source == Source::recent ? instance.controller.lastLoadWasCacheHit()
                                                         : ! instance.controller.lastLoadWasCacheHit();
        if (! expected)
            state.SkipWithError ("the render did not come from where it should");

        alc::DiagnosticLog::instance().flush();
    }
}

BENCHMARK_CAPTURE (playToFirstBlock, prefetch_hit, Source::prefetched)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (20);
BENCHMARK_CAPTURE (playToFirstBlock, prefetch_hit_music_ogg, Source::prefetchedMusic)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (20);
BENCHMARK_CAPTURE (playToFirstBlock, recent_render_hit, Source::recent)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (20);
BENCHMARK_CAPTURE (playToFirstBlock, loopback_download, Source::downloaded)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (10);

//==============================================================================
// The loopback download's path step by step, each timed on its own in the
// order the loader runs them, to show where its time goes: the GET, the
// decode, the rate conversion, the copy of the samples handed to the render
// cache, the peaks, the loop's crossfade, and the install with the first
// block. Off that path, on a worker beside the install: the 16-bit render the
// cache keeps, made from that copy (timed here after the first block).
void loopbackDownloadSteps (benchmark::State& state)
{
    Instance instance;
    const auto url = server().url ("/render/120.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    alc::DownloadSlot slot;
    std::map<std::string, double> totals;
    const std::map<int, std::string> renders { { 120, url } };

    for (auto _ : state)
    {
        const auto step = [&] (const char* name, auto&& work)
        {
            const auto start = Clock::now();
            work();
            totals[name] += msSince (start);
        };
        const auto whole = Clock::now();

        juce::MemoryBlock body;
        auto failure = alc::LoadFailure::none;
        step ("1_fetch_ms", [&] { alc::RenderDownload::run (url, 120, {}, slot, body, failure); });

        alc::DecodedAudio decoded;
        step ("2_decode_ms",
              [&]
              {
                  alc::decodeRender (formats,
                                     std::make_unique<juce::MemoryInputStream> (body, false),
                                     static_cast<juce::int64> (body.getSize()),
                                     decoded);
              });

        auto render = std::make_unique<alc::LoadedRender>();
        render->bpm = 120;
        render->sampleRate = static_cast<int> (hostRate);
        render->numChannels = decoded.numChannels;
        step ("3_convert_ms",
              [&] { render->buffer = alc::resampleForHost (decoded.buffer, decoded.sampleRate / hostRate); });

        juce::AudioBuffer<float> forTheCache;
        step ("4_copy_for_cache_ms", [&] { forTheCache = alc::copyInParallel (render->buffer); });

        render->loopLength = alc::loopLengthFor (*render);
        step ("5_peaks_ms",
              [&]
              {
                  benchmark::DoNotOptimize (alc::computePeaks (render->buffer.getReadPointer (0),
                                                               render->buffer.getNumSamples(),
                                                               render->loopLength,
                                                               alc::waveformPeakCount));
              });
        step ("6_bake_ms", [&] { alc::bakeLoopCrossfade (*render); });

        step ("7_install_first_block_ms",
              [&]
              {
                  instance.engine.installRender (std::move (render), renders, {});
                  do
                  {
                      instance.output.clear();
                      instance.engine.renderBlock (instance.output, nullptr, 120.0);
                  } while (! instance.engine.takeFirstBlockEvent());
              });

        state.SetIterationTime (msSince (whole) / 1000.0);

        step ("kept_alongside_ms",
              [&] {
                  benchmark::DoNotOptimize (alc::makeCachedTrackAt (forTheCache, hostRate, decoded.sampleRate, false));
              });
        alc::DiagnosticLog::instance().flush();
    }

    for (const auto& [name, total] : totals)
        state.counters[name] = total / static_cast<double> (state.iterations());
}

BENCHMARK (loopbackDownloadSteps)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

//==============================================================================
// Decode + convert + peaks + bake here; decode + convert by sox, same file.
void renderPreparationVsSox (benchmark::State& state)
{
    alc::RenderSource source ([] { return hostRate; });
    const auto path = renderFile().getFullPathName();
    // sox's own default conversion (high quality), and its quick one (cubic),
    // nearer to a five-point Lagrange; both include starting the process.
    const auto sox = "sox '" + path.toStdString() + "' -t raw -e floating-point -b 32 /dev/null rate 48000";
    const auto soxQuick = "sox '" + path.toStdString() + "' -t raw -e floating-point -b 32 /dev/null rate -q 48000";

    if (std::system ("sox --version >/dev/null 2>&1") != 0)
    {
        state.SkipWithError ("sox is not installed (scripts/setup installs it)");
        return;
    }

    double ours = 0.0, theirs = 0.0, theirsQuick = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        auto render = source.loadRender (path.toStdString(), 120, {});
        benchmark::DoNotOptimize (render);
        const auto oursMs = msSince (start);
        render.reset();

        start = Clock::now();
        if (std::system (sox.c_str()) != 0)
            state.SkipWithError ("sox failed");
        const auto soxMs = msSince (start);

        start = Clock::now();
        if (std::system (soxQuick.c_str()) != 0)
            state.SkipWithError ("sox failed");
        theirsQuick += msSince (start);

        ours += oursMs;
        theirs += soxMs;
        state.SetIterationTime (oursMs / 1000.0);
        alc::DiagnosticLog::instance().flush();
    }

    const auto runs = static_cast<double> (state.iterations());
    state.counters["ours_ms"] = ours / runs;
    state.counters["sox_ms"] = theirs / runs;
    state.counters["sox_over_ours"] = theirs / ours;
    state.counters["sox_quick_ms"] = theirsQuick / runs;
    state.counters["sox_quick_over_ours"] = theirsQuick / ours;
}

BENCHMARK (renderPreparationVsSox)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

//==============================================================================
// The steps of a prefetch hit.
const juce::AudioBuffer<float>& decodedRender()
{
    static const auto buffer = testing_support::renderSignal (testing_support::RenderRecipe {});
    return buffer;
}

void copyDecodedRender (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::AudioBuffer<float> copy (decodedRender());
        benchmark::DoNotOptimize (copy.getReadPointer (0));
    }
}

// What a hit does instead: the kept samples at the host's rate decoded into
// the floats the engine plays, for the test tone and for music; with the bytes
// one render keeps and what 16 of them (the working set) keep.
void decodeKeptRender (benchmark::State& state, bool music)
{
    const auto& audio = music ? testing_support::musicLikeSignal (44100.0, 2, 16 * 44100, 120, 4) : decodedRender();
    const auto kept = alc::makeCachedTrack (audio, 44100.0, hostRate, true);
    for (auto _ : state)
    {
        juce::AudioBuffer<float> buffer;
        kept->expandInto (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["kept_KiB"] = (double) kept->bytes() / 1024.0;
    state.counters["of_16bit_pct"] = 100.0 * (double) kept->bytes() / (double) kept->plainBytes();
    state.counters["sixteen_MiB"] = 16.0 * (double) kept->bytes() / (1024.0 * 1024.0);
}

// 16 s of music at the host's rate, as a render is kept.
const juce::AudioBuffer<float>& musicAtHostRate()
{
    static const auto music = testing_support::musicLikeSignal (hostRate, 2, 16 * (int) hostRate, 120, 4);
    return music;
}

// What keeping a render costs the thread that loaded it: coding its samples.
void codeKeptRender (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (alc::makeCachedTrackAt (musicAtHostRate(), hostRate, 44100.0, true));
}

void resample44to48 (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto out = alc::resampleLagrange (decodedRender(), 44100.0 / 48000.0);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}

void peaksAndBake (benchmark::State& state)
{
    testing_support::RenderRecipe longer;
    longer.beats = 33.0; // audio after the loop, so that the bake applies
    alc::LoadedRender render;
    render.buffer = testing_support::renderSignal (longer);
    render.sampleRate = 44100;
    render.bpm = 120;
    render.loopLength = alc::loopLengthFor (render);

    for (auto _ : state)
    {
        auto peaks =
            alc::computePeaks (render.buffer.getReadPointer (0), render.buffer.getNumSamples(), render.loopLength, 128);
        benchmark::DoNotOptimize (peaks.data());
        benchmark::DoNotOptimize (alc::bakeLoopCrossfade (render));
    }
}

BENCHMARK (copyDecodedRender)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeKeptRender, tone, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (decodeKeptRender, music, true)->Unit (benchmark::kMillisecond);
BENCHMARK (codeKeptRender)->Unit (benchmark::kMillisecond);
// Coding and decoding 16 s of music on 1, 4 (what the cache uses) and 8 threads.
void codeSamplesOnThreads (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (alc::CompactSamples::fromBuffer (musicAtHostRate(), (int) state.range (0)));
}
BENCHMARK (codeSamplesOnThreads)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);

// Into a buffer used before, so that only the decoding is timed (a hit's
// fresh buffer adds its pages' first touch).
void decodeSamplesOnThreads (benchmark::State& state)
{
    const auto coded = alc::CompactSamples::fromBuffer (musicAtHostRate());
    juce::AudioBuffer<float> buffer;
    for (auto _ : state)
    {
        coded.decodeInto (buffer, (int) state.range (0));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}
BENCHMARK (decodeSamplesOnThreads)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (resample44to48)->Unit (benchmark::kMillisecond);
BENCHMARK (peaksAndBake)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
