// Cost of one audio block of preview playback at 48 kHz stereo, free-running,
// locked to a playing host, and during an 80 ms crossfade between two renders.
// "budget_%" is the share of the block's real-time duration that one call takes.

#include "diagnostics/DiagnosticLog.h"
#include "preview/PreviewEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int renderLength = 4 * 48000;

enum class Mode
{
    freeRunning,
    synced,
    crossfading
};

struct PlayingHost final : public juce::AudioPlayHead
{
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setPpqPosition (ppq);
        return info;
    }
};

std::unique_ptr<alc::LoadedRender> makeRender (float frequency)
{
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (2, renderLength);

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < renderLength; ++k)
            render->buffer.setSample (
                c,
                k,
                0.5f * std::sin (frequency * static_cast<float> (k) / 48000.0f * juce::MathConstants<float>::twoPi));

    render->sampleRate = 48000;
    render->numChannels = 2;
    render->loopLength = renderLength;
    render->bpm = 120;
    return render;
}

void renderBlock (benchmark::State& state, Mode mode)
{
    const int blockSize = static_cast<int> (state.range (0));
    auto& log = alc::DiagnosticLog::instance();

    alc::PreviewEngine engine;
    engine.prepare (hostRate, blockSize);
    engine.setVolume (0.7f);
    engine.installRender (makeRender (220.0f), {});

    juce::AudioBuffer<float> out (2, blockSize);
    PlayingHost host;
    const double beatsPerBlock = blockSize * 120.0 / (hostRate * 60.0);

    // Past the fade-in (and, when synced, the host-start block).
    for (int n = 0; n < 16; ++n)
    {
        out.clear();
        engine.renderBlock (out, mode == Mode::synced ? &host : nullptr, 120.0);
        host.ppq += beatsPerBlock;
    }

    // Every block of the crossfade run mixes two renders: a new one is installed
    // (outside the timing) as soon as the previous crossfade has ended.
    const int blocksPerCrossfade = static_cast<int> (hostRate * 0.08) / blockSize;
    int blocksSinceInstall = blocksPerCrossfade;
    const auto prototypeA = makeRender (330.0f);
    const auto prototypeB = makeRender (440.0f);
    bool nextIsA = true;
    juce::int64 renderTicks = 0;
    log.flush();

    for (auto _ : state)
    {
        if (mode == Mode::crossfading && blocksSinceInstall >= blocksPerCrossfade)
        {
            state.PauseTiming();
            engine.releaseRetired();
            engine.installRender (std::make_unique<alc::LoadedRender> (nextIsA ? *prototypeA : *prototypeB), {});
            nextIsA = ! nextIsA;
            log.flush();
            blocksSinceInstall = 0;
            state.ResumeTiming();
        }

        out.clear();
        const auto start = juce::Time::getHighResolutionTicks();
        engine.renderBlock (out, mode == Mode::synced ? &host : nullptr, 120.0);
        renderTicks += juce::Time::getHighResolutionTicks() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
        host.ppq += beatsPerBlock;
        ++blocksSinceInstall;
    }

    // Wall-clock time inside renderBlock per call, against the block's duration.
    const double blockSeconds = blockSize / hostRate;
    const double secondsPerCall =
        juce::Time::highResolutionTicksToSeconds (renderTicks) / static_cast<double> (state.iterations());
    state.counters["budget_%"] = 100.0 * secondsPerCall / blockSeconds;
    state.counters["frames"] = blockSize;
}

void freeRunning (benchmark::State& state) { renderBlock (state, Mode::freeRunning); }
void synced (benchmark::State& state) { renderBlock (state, Mode::synced); }
void crossfading (benchmark::State& state) { renderBlock (state, Mode::crossfading); }
} // namespace

BENCHMARK (freeRunning)->Arg (64)->Arg (512);
BENCHMARK (synced)->Arg (64)->Arg (512);
BENCHMARK (crossfading)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
