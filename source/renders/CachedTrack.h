#pragma once

#include "renders/CompactSamples.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{
// A render kept for playing again: its samples rounded to 16 bits and coded
// without loss (CompactSamples: a 16 s stereo render of music at 48 kHz takes
// well under its 3 MiB of 16-bit samples), at the rate it was last converted
// for; at a new host rate it is converted again from these samples (the file
// it came from is not kept: for compressed renders it would cost a quarter
// more memory again). Shared read-only through std::shared_ptr: never
// changed once it has been stored, so readers need no lock.
struct CachedTrack
{
    CompactSamples samples;
    int frames = 0;
    int numChannels = 0;
    double sampleRate = 0.0; // of samples: the host's when it was converted, else the file's
    double fileRate = 0.0; // as the decoder reported it
    // Fetched ahead by the prefetcher rather than by a play request.
    bool prefetched = false;

    // Rounds buffer's first frames samples (every channel) to 16 bits, clipped.
    static CachedTrack fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, double fileRate);

    // The samples as floats, buffer resized to hold them, decoded on a few
    // threads. False (and silence where it failed) if the coded samples were
    // damaged.
    bool expandInto (juce::AudioBuffer<float>& buffer) const;

    // What it holds in memory, as the cache's bound counts it.
    size_t bytes() const noexcept { return samples.bytes(); }

    // The 16-bit samples' own size, before coding.
    size_t plainBytes() const noexcept { return (size_t) frames * (size_t) numChannels * sizeof (int16_t); }
};
} // namespace alc
