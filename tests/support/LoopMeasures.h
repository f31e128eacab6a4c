#pragma once

// Measures of a loop as a listener would judge it: its pitch, and whether
// its wrap from the last frame to the first clicks.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace testing_support
{
// Strength of one frequency over frames [start, start + length) of channel 0
// (Goertzel).
inline double toneStrength (const juce::AudioBuffer<float>& audio, double sampleRate, double hz, int start, int length)
{
    const auto* data = audio.getReadPointer (0);
    const double coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / sampleRate);
    double previous = 0.0, beforePrevious = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double current = static_cast<double> (data[i]) + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// The strongest frequency in [lowHz, highHz], searched in 0.25 Hz steps over
// a second of audio from the loop's middle.
inline double spectralPeakHz (const juce::AudioBuffer<float>& audio, double sampleRate, double lowHz, double highHz)
{
    const int length = juce::jmin (audio.getNumSamples(), static_cast<int> (sampleRate));
    const int start = (audio.getNumSamples() - length) / 2;
    double bestHz = 0.0, best = -1.0;
    for (double hz = lowHz; hz <= highHz; hz += 0.25)
        if (const auto strength = toneStrength (audio, sampleRate, hz, start, length); strength > best)
        {
            best = strength;
            bestHz = hz;
        }
    return bestHz;
}

// The step from the loop's last frame into its first, against the largest
// step between neighbours inside it (of any channel): about 1 or below for a
// seamless wrap, far above for a click.
inline double wrapStepRatio (const juce::AudioBuffer<float>& audio)
{
    double largestInside = 1.0e-9, wrap = 0.0;
    const int frames = audio.getNumSamples();
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* data = audio.getReadPointer (c);
        for (int i = 1; i < frames; ++i)
            largestInside = std::max (largestInside, static_cast<double> (std::abs (data[i] - data[i - 1])));
        wrap = std::max (wrap, static_cast<double> (std::abs (data[0] - data[frames - 1])));
    }
    return wrap / largestInside;
}
} // namespace testing_support
