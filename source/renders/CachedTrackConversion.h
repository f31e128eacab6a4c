#pragma once

#include "renders/CachedTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace alc
{
// Rates closer than this are one rate: nothing is converted.
bool ratesDiffer (double a, double b) noexcept;

// A render for the cache from its decoded audio at the file's rate:
// converted for targetRate (when it is known and differs), then to 16 bits.
// Loader and prefetch threads.
std::shared_ptr<CachedTrack>
    makeCachedTrack (const juce::AudioBuffer<float>& atFileRate, double fileRate, double targetRate, bool prefetched);

// The same for audio already at rate (converted by the loader).
std::shared_ptr<CachedTrack>
    makeCachedTrackAt (const juce::AudioBuffer<float>& audio, double rate, double fileRate, bool prefetched);
} // namespace alc
