// Stretching a preview loop to another tempo with its pitch kept: the render
// the catalogue serves (44.1 kHz stereo, 32 beats at 120, 16 s) made 20 %
// longer (host at 100) and 20 % shorter (host at 150), next to Rubber Band's
// own command-line tool stretching the same file by the same ratio with the
// same engine (R3), in the same run.
//
// Ours runs in memory and includes the half second of the loop's own audio
// stretched on either side of it and the crossfade at its wrap; the tool's
// time includes starting it and reading and writing the files. The frame
// count is printed next to the exact figure for the host tempo.

#include "preview/TempoStretch.h"
#include "support/RenderGenerator.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

const testing_support::RenderRecipe& recipe()
{
    static const testing_support::RenderRecipe instance {};
    return instance;
}

const juce::AudioBuffer<float>& render()
{
    static const auto buffer = testing_support::renderSignal (recipe());
    return buffer;
}

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

// The same samples for the tool, written as a 24-bit WAV.
const juce::File& renderFile()
{
    static const auto file = []
    {
        auto f = scratch ("zarnu-bench-stretch-120.wav");
        f.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (f),
                                 recipe().sampleRate,
                                 static_cast<unsigned int> (recipe().numChannels),
                                 24,
                                 {},
                                 0));

        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (render(), 0, render().getNumSamples()))
            std::cerr << "TempoStretchBench: cannot write " << f.getFullPathName() << "\n";

        return f;
    }();
    return file;
}

bool toolInstalled() { return std::system ("rubberband --version >/dev/null 2>&1") == 0; }

// state.range (0): the new length in percent of the old (120: 20 % longer).
void stretchVsRubberBandTool (benchmark::State& state)
{
    const auto lengthRatio = static_cast<double> (state.range (0)) / 100.0;
    const auto hostBpm = recipe().bpm / lengthRatio;
    const alc::LoopStretch stretch { recipe().sampleRate, static_cast<double> (recipe().bpm), hostBpm, 32.0 };
    const auto exact = std::llround (32.0 * 60.0 / hostBpm * recipe().sampleRate);
    const auto haveTool = toolInstalled();
    const auto out = scratch ("zarnu-bench-stretch-out.wav");
    const auto command = juce::String ("rubberband -3 -q -t ") + juce::String (lengthRatio, 4) + " '"
                         + renderFile().getFullPathName() + "' '" + out.getFullPathName() + "' >/dev/null 2>&1";

    if (! haveTool)
        std::cout << "TempoStretchBench: the rubberband tool is not installed (scripts/setup installs "
                     "rubberband-cli); only our figure is measured\n";

    double ours = 0.0, theirs = 0.0;
    juce::int64 frames = 0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        const auto result = alc::stretchLoopToTempo (render(), stretch, {});
        const auto oursMs = msSince (start);

        if (! result)
        {
            state.SkipWithError ("the stretch failed");
            return;
        }

        frames = result->getNumSamples();
        ours += oursMs;
        state.SetIterationTime (oursMs / 1000.0);

        if (haveTool)
        {
            start = Clock::now();

            if (std::system (command.toRawUTF8()) != 0)
                state.SkipWithError ("the rubberband tool failed");

            theirs += msSince (start);
        }
    }

    const auto runs = static_cast<double> (state.iterations());
    state.counters["ours_ms"] = ours / runs;
    state.counters["frames"] = static_cast<double> (frames);
    state.counters["exact_frames"] = static_cast<double> (exact);

    if (haveTool)
    {
        state.counters["tool_ms"] = theirs / runs;
        state.counters["tool_over_ours"] = theirs / ours;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (out), true));
        state.counters["tool_frames"] = reader != nullptr ? static_cast<double> (reader->lengthInSamples) : -1.0;
    }
    else
    {
        state.SetLabel ("rubberband tool not installed: ours only");
    }

    out.deleteFile();
}

BENCHMARK (stretchVsRubberBandTool)
    ->ArgName ("length_percent")
    ->Arg (120)
    ->Arg (80)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
} // namespace

BENCHMARK_MAIN();
