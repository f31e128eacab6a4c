#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace alc
{
// A render kept for playing again: 16-bit samples, half the memory of the
// decoded floats (a 16 s stereo render at 48 kHz is 3 MiB), at the rate it
// was last converted for. Shared read-only through std::shared_ptr: never
// changed once it has been stored, so readers need no lock.
struct CachedTrack
{
    std::vector<int16_t> samples; // channel after channel, frames each
    int frames = 0;
    int numChannels = 0;
    double sampleRate = 0.0; // of samples: the host's when it was converted, else the file's
    double fileRate = 0.0; // as the decoder reported it
    // The body as it was fetched, kept when it is much smaller than the
    // samples (a compressed format), so that a new host rate converts from the
    // file itself; empty otherwise.
    juce::MemoryBlock body;
    // Fetched ahead by the prefetcher rather than by a play request.
    bool prefetched = false;

    // Rounds buffer's first frames samples (every channel) to 16 bits, clipped.
    static CachedTrack fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, double fileRate);

    float sample (int channel, int frame) const noexcept
    {
        return (float) samples[(size_t) channel * (size_t) frames + (size_t) frame] * (1.0f / 32768.0f);
    }

    // The samples as floats, buffer resized to hold them.
    void expandInto (juce::AudioBuffer<float>& buffer) const;

    // What it holds in memory, as the cache's bound counts it.
    size_t bytes() const noexcept { return samples.size() * sizeof (int16_t) + body.getSize(); }
};
} // namespace alc
