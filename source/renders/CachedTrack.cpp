#include "renders/CachedTrack.h"

#include <algorithm>
#include <cmath>

namespace alc
{
CachedTrack CachedTrack::fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, double fileRate)
{
    CachedTrack track;
    track.frames = buffer.getNumSamples();
    track.numChannels = buffer.getNumChannels();
    track.sampleRate = sampleRate;
    track.fileRate = fileRate;
    track.samples.resize ((size_t) track.frames * (size_t) track.numChannels);

    auto* out = track.samples.data();
    for (int c = 0; c < track.numChannels; ++c)
    {
        const auto* in = buffer.getReadPointer (c);
        for (int i = 0; i < track.frames; ++i)
        {
            // Not finite becomes silence, as the engine's install makes it anyway.
            const auto value = std::isfinite (in[i]) ? std::lround (in[i] * 32768.0f) : 0L;
            *out++ = (int16_t) std::clamp (value, -32768L, 32767L);
        }
    }
    return track;
}

void CachedTrack::expandInto (juce::AudioBuffer<float>& buffer) const
{
    buffer.setSize (numChannels, frames, false, false, true);
    constexpr float scale = 1.0f / 32768.0f;
    const auto* in = samples.data();
    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < frames; ++i)
            out[i] = (float) in[i] * scale;
        in += frames;
    }
}
} // namespace alc
