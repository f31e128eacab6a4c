/*
 * Fills a cache record from a float buffer, with its shape and both rates beside the coded 16-bit
 * samples, and leaves expanding it to those samples' decoder.
 */
#include "renders/CachedTrack.h"

namespace alc
{
CachedTrack CachedTrack::fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, double fileRate)
{
    CachedTrack track;
    track.frames = buffer.getNumSamples();
    track.numChannels = buffer.getNumChannels();
    track.sampleRate = sampleRate;
    track.fileRate = fileRate;
    track.samples = CompactSamples::fromBuffer (buffer);
    return track;
}

bool CachedTrack::expandInto (juce::AudioBuffer<float>& buffer) const { return samples.decodeInto (buffer); }
} // namespace alc
