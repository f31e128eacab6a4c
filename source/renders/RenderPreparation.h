#pragma once

#include "renders/LoadedRender.h"
#include "renders/RenderSelection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <string>
#include <vector>

namespace alc
{
// The steps that turn decoded audio into a loop the engine can play: rate
// conversion, the loop's length, the page's waveform peaks and the crossfade
// baked into the loop's head. Pure functions, run on the loading thread.

inline constexpr int loopBeats = 32;
inline constexpr int waveformPeakCount = 128;
inline constexpr int bakedCrossfadeSamples = 2048;

// Converts every channel of source by ratio (source rate / target rate) with
// libsoxr at its high quality (sox's default `rate -h`: 20-bit, beyond the
// 16 bits the render cache keeps, at two thirds of very high's time) into exactly
// ceil(length / ratio) samples. Output sample k is the source at k * ratio:
// soxr's linear-phase delay is taken out, so the first beat stays on sample 0
// and every later one where the loop's length expects it. Past its end the
// source is read from its start again, as the loop plays it.
//
// A long render at a ratio of round rates is cut into spans of about
// segmentFrames output samples converted in parallel on the shared workers
// (automaticSpans: as many as the workers can take; 0: each channel in one
// go); they join to what one go gives, to float rounding.
inline constexpr int automaticSpans = -1;
juce::AudioBuffer<float>
    resampleForHost (const juce::AudioBuffer<float>& source, double ratio, int segmentFrames = automaticSpans);

// A copy of audio, made on the shared workers when it is long (the copy's
// fresh pages fault in parallel: a 16 s stereo render takes a millisecond on
// one thread).
juce::AudioBuffer<float> copyInParallel (const juce::AudioBuffer<float>& audio);

// The converter renders used before soxr, kept as the yardstick its alias
// level is measured against. Resamples every channel of source by ratio (source rate / target rate) with
// five-point Lagrange interpolation into ceil(length / ratio) samples. Output
// sample k is the source at k * ratio: the interpolator's own delay is taken
// out, so beats stay where they were. Past its end the source is read from its
// start again, as the loop plays it.
juce::AudioBuffer<float> resampleLagrange (const juce::AudioBuffer<float>& source, double ratio);

// 32 beats of the render's tempo at its rate, or the whole render when shorter.
juce::int64 loopLengthFor (const LoadedRender& render);

// The largest absolute sample in each of 128 equal buckets of the loop; empty
// when the loop is shorter than 128 samples.
std::vector<float> computePeaks (const float* samples, juce::int64 sampleCount, juce::int64 loopLength, int buckets);

// Blends the audio that follows the loop's end into its first `length`
// samples, so playback runs on seamlessly from the loop's last sample into its
// first. Returns false (and changes nothing) when the loop is shorter than two
// crossfades or the render does not hold `length` samples beyond the loop: a
// render that ends where its loop ends already wraps as it was made.
bool bakeLoopCrossfade (LoadedRender& render, int length = bakedCrossfadeSamples);
} // namespace alc
