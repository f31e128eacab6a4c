// Rate conversion of a render from 44.1 to 48 kHz: how much the converter
// folds back (the loudest alias of a 20 Hz to 20 kHz sweep, in dBFS, for
// libsoxr at high quality, converted in spans as renders are, and the
// Lagrange interpolator used before), and how long it takes next to sox converting the same 16 s stereo
// render at the same quality (`rate -h`, sox's default) in the same run.

#include "core/WorkerPool.h"
#include "renders/RenderPreparation.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double fileRate = 44100.0;
constexpr double hostRate = 48000.0;
constexpr double sweepFrom = 20.0;
constexpr double sweepTo = 20000.0;
constexpr double sweepSeconds = 20.0;
constexpr double sweepLevel = 0.5;
constexpr double pi = 3.14159265358979323846;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// An exponential sweep: its frequency at time t, and its samples at a rate.
double sweepFrequencyAt (double t) { return sweepFrom * std::pow (sweepTo / sweepFrom, t / sweepSeconds); }

juce::AudioBuffer<float> sweep (double rate)
{
    const auto length = static_cast<int> (sweepSeconds * rate);
    const auto k = std::log (sweepTo / sweepFrom) / sweepSeconds;
    juce::AudioBuffer<float> buffer (1, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto phase = 2.0 * pi * sweepFrom * (std::exp (k * t) - 1.0) / k;
        buffer.setSample (0, i, static_cast<float> (sweepLevel * std::sin (phase)));
    }

    return buffer;
}

void fft (std::vector<std::complex<double>>& a)
{
    const auto n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto angle = -2.0 * pi / static_cast<double> (len);
        const std::complex<double> step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t j = 0; j < len / 2; ++j, w *= step)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-20 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The loudest spectral peak away from the sweep's own frequency, over frames
// of the converted sweep, as the level of a sine (0 dBFS full scale). A
// Kaiser window (beta 20) keeps the sweep's own leakage far below it.
double loudestAliasDbfs (const juce::AudioBuffer<float>& converted)
{
    constexpr size_t frame = 4096;
    constexpr double beta = 20.0;
    constexpr double marginHz = 400.0;
    std::vector<double> window (frame);
    double windowSum = 0.0;

    for (size_t i = 0; i < frame; ++i)
    {
        const auto r = 2.0 * static_cast<double> (i) / (frame - 1) - 1.0;
        window[i] = besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
        windowSum += window[i];
    }

    const auto* y = converted.getReadPointer (0);
    const auto length = static_cast<size_t> (converted.getNumSamples());
    double loudest = 1e-30;
    const auto skip = static_cast<size_t> (0.5 * hostRate); // the start and end transients

    for (size_t start = skip; start + frame + skip <= length; start += frame / 2)
    {
        std::vector<std::complex<double>> bins (frame);
        for (size_t i = 0; i < frame; ++i)
            bins[i] = static_cast<double> (y[start + i]) * window[i];
        fft (bins);

        const auto low = sweepFrequencyAt (static_cast<double> (start) / hostRate) - marginHz;
        const auto high = sweepFrequencyAt (static_cast<double> (start + frame) / hostRate) + marginHz;

        for (size_t b = 1; b < frame / 2; ++b)
        {
            const auto hz = static_cast<double> (b) * hostRate / frame;
            if (hz >= low && hz <= high)
                continue;
            loudest = std::max (loudest, 2.0 * std::abs (bins[b]) / windowSum);
        }
    }

    return 20.0 * std::log10 (loudest);
}

// A 16 s stereo render as the catalogue serves it: a sweep under clicks.
juce::AudioBuffer<float> render16s()
{
    const auto length = static_cast<int> (16.0 * fileRate);
    const auto tone = sweep (fileRate);
    juce::AudioBuffer<float> buffer (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, tone.getSample (0, i) * (c == 0 ? 1.0f : -0.8f) + (i % 22050 == 0 ? 0.4f : 0.0f));

    return buffer;
}

template <typename Convert>
double bestMs (int runs, const Convert& convert)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r)
    {
        const auto start = Clock::now();
        convert();
        best = std::min (best, msSince (start));
    }
    return best;
}
} // namespace

int main()
{
    constexpr double ratio = fileRate / hostRate;
    const auto tone = sweep (fileRate);
    const auto soxrAlias = loudestAliasDbfs (alc::resampleForHost (tone, ratio));
    const auto lagrangeAlias = loudestAliasDbfs (alc::resampleLagrange (tone, ratio));
    std::printf ("alias of a %.0f Hz..%.0f Hz sweep at %.0f dBFS, 44.1 -> 48 kHz (loudest, 0 dBFS a full-scale "
                 "sine):\n  soxr HQ   %7.1f dBFS\n  Lagrange  %7.1f dBFS\n  difference %6.1f dB\n",
                 sweepFrom,
                 sweepTo,
                 20.0 * std::log10 (sweepLevel),
                 soxrAlias,
                 lagrangeAlias,
                 lagrangeAlias - soxrAlias);

    const auto render = render16s();
    const auto wav = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), fileRate, 2, 32, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (render, 0, render.getNumSamples()))
        {
            std::printf ("could not write %s\n", wav.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    constexpr int runs = 5;
    const auto oursMs = bestMs (runs, [&] { alc::resampleForHost (render, ratio); });
    const auto oneGoMs = bestMs (runs, [&] { alc::resampleForHost (render, ratio, 0); });
    const auto lagrangeMs = bestMs (runs, [&] { alc::resampleLagrange (render, ratio); });
    std::printf ("16 s stereo render 44.1 -> 48 kHz, best of %d:\n  soxr HQ (ours)   %7.1f ms (in spans on %d "
                 "threads; each channel in one go %.1f ms)\n  Lagrange         %7.1f ms\n",
                 runs,
                 oursMs,
                 alc::WorkerPool::shared().concurrency(),
                 oneGoMs,
                 lagrangeMs);

    if (std::system ("sox --version >/dev/null 2>&1") != 0)
    {
        std::printf ("sox is not installed (scripts/setup installs it): no comparison\n");
        wav.deleteFile();
        return 0;
    }

    // sox reads and writes files: its copy alone is taken off, so that the
    // comparison is of the conversion.
    const auto path = wav.getFullPathName().toStdString();
    const auto convert = "sox -V1 '" + path + "' -t raw -e floating-point -b 32 /dev/null rate -h 48000";
    const auto copy = "sox -V1 '" + path + "' -t raw -e floating-point -b 32 /dev/null";
    bool failed = false;
    const auto soxMs = bestMs (runs, [&] { failed = failed || std::system (convert.c_str()) != 0; });
    const auto copyMs = bestMs (runs, [&] { failed = failed || std::system (copy.c_str()) != 0; });
    wav.deleteFile();

    if (failed)
    {
        std::printf ("sox failed\n");
        return 1;
    }

    std::printf ("  sox rate -h      %7.1f ms (its read and write alone %.1f ms: conversion %.1f ms)\n  sox "
                 "conversion / ours %.2f, whole sox run / ours %.2f\n",
                 soxMs,
                 copyMs,
                 soxMs - copyMs,
                 (soxMs - copyMs) / oursMs,
                 soxMs / oursMs);
    return 0;
}
