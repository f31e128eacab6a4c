// Cost of one audio block of preview playback at 48 kHz stereo, free-running,
// locked to a playing host, and during an 80 ms crossfade between two renders
// (free-running and locked). "budget_%" is the share of the block's real-time
// duration that one call takes (0.05 % of a 64-frame block is 667 ns);
// "x_plain" is renderBlock against a plain loop over the same frames, timed in
// the same iterations: whole-sample reads, linear interpolation, or two
// renders mixed with cos/sin weights, each with its gain.

#include "diagnostics/DiagnosticLog.h"
#include "preview/PreviewEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int renderLength = 4 * 48000;

enum class Mode
{
    freeRunning,
    synced,
    crossfading,
    syncedCrossfading
};

bool isSynced (Mode mode) { return mode == Mode::synced || mode == Mode::syncedCrossfading; }

bool isCrossfading (Mode mode) { return mode == Mode::crossfading || mode == Mode::syncedCrossfading; }

// The same frames without transport, ramps' bookkeeping or loop wraps: the
// floor a render loop can approach.
struct PlainLoop
{
    const juce::AudioBuffer<float>& in;
    const juce::AudioBuffer<float>& out;
    double position = 0.0;
    float fade = 0.0f;
    std::vector<float> outWeight = std::vector<float> (4096);
    std::vector<float> inWeight = std::vector<float> (4096);

    void render (Mode mode, juce::AudioBuffer<float>& dest)
    {
        const int n = dest.getNumSamples();
        const double step = 0.9971; // a host a little slower than the render
        const float gain = 0.7f;

        if (position + n * step + 2.0 >= in.getNumSamples())
            position = 0.0;

        // One cosine and one sine per frame, as the engine computes them.
        if (isCrossfading (mode))
        {
            for (int i = 0; i < n; ++i)
            {
                const float x = fade + static_cast<float> (i) * 1.0e-4f;
                outWeight[(size_t) i] = std::cos (x * juce::MathConstants<float>::halfPi);
                inWeight[(size_t) i] = std::sin (x * juce::MathConstants<float>::halfPi);
            }
        }

        for (int c = 0; c < dest.getNumChannels(); ++c)
        {
            const auto* a = in.getReadPointer (c);
            const auto* b = out.getReadPointer (c);
            auto* d = dest.getWritePointer (c);
            const auto start = static_cast<juce::int64> (position);

            for (int i = 0; i < n; ++i)
            {
                float v = 0.0f, o = 0.0f;

                if (isSynced (mode))
                {
                    const auto w = position + i * step;
                    const auto j = static_cast<juce::int64> (w);
                    const auto frac = static_cast<float> (w - static_cast<double> (j));
                    v = a[j] + frac * (a[j + 1] - a[j]);
                    o = isCrossfading (mode) ? b[j] + frac * (b[j + 1] - b[j]) : 0.0f;
                }
                else
                {
                    v = a[start + i];
                    o = b[start + i];
                }

                if (isCrossfading (mode))
                    d[i] += gain * (outWeight[(size_t) i] * o + inWeight[(size_t) i] * v);
                else
                    d[i] += gain * v;
            }
        }

        position += n * (isSynced (mode) ? step : 1.0);
        fade = fade > 0.9f ? 0.0f : fade + static_cast<float> (n) * 1.0e-4f;
    }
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
        engine.renderBlock (out, isSynced (mode) ? &host : nullptr, 120.0);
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
    juce::int64 plainTicks = 0;
    PlainLoop plain { prototypeA->buffer, prototypeB->buffer };
    log.flush();

    for (auto _ : state)
    {
        if (isCrossfading (mode) && blocksSinceInstall >= blocksPerCrossfade)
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
        engine.renderBlock (out, isSynced (mode) ? &host : nullptr, 120.0);
        renderTicks += juce::Time::getHighResolutionTicks() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();

        const auto plainStart = juce::Time::getHighResolutionTicks();
        plain.render (mode, out);
        plainTicks += juce::Time::getHighResolutionTicks() - plainStart;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
        host.ppq += beatsPerBlock;
        ++blocksSinceInstall;
    }

    // Wall-clock time inside renderBlock per call, against the block's duration.
    const double blockSeconds = blockSize / hostRate;
    const double secondsPerCall =
        juce::Time::highResolutionTicksToSeconds (renderTicks) / static_cast<double> (state.iterations());
    const double plainSecondsPerCall =
        juce::Time::highResolutionTicksToSeconds (plainTicks) / static_cast<double> (state.iterations());
    state.counters["budget_%"] = 100.0 * secondsPerCall / blockSeconds;
    state.counters["ns_per_call"] = 1.0e9 * secondsPerCall;
    state.counters["plain_ns"] = 1.0e9 * plainSecondsPerCall;
    state.counters["x_plain"] = secondsPerCall / plainSecondsPerCall;
    state.counters["frames"] = blockSize;
}

void freeRunning (benchmark::State& state) { renderBlock (state, Mode::freeRunning); }
void synced (benchmark::State& state) { renderBlock (state, Mode::synced); }
void crossfading (benchmark::State& state) { renderBlock (state, Mode::crossfading); }
void syncedCrossfading (benchmark::State& state) { renderBlock (state, Mode::syncedCrossfading); }
} // namespace

BENCHMARK (freeRunning)->Arg (64)->Arg (512);
BENCHMARK (synced)->Arg (64)->Arg (512);
BENCHMARK (crossfading)->Arg (64)->Arg (512);
BENCHMARK (syncedCrossfading)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
