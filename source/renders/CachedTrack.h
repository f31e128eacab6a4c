#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{
// A decoded render, whole, shared read-only through std::shared_ptr: never
// changed once it has been stored, so readers need no lock.
struct CachedTrack
{
    juce::AudioBuffer<float> buffer; // one channel per source channel
    double sampleRate = 0.0; // as the decoder reports it
    int numChannels = 0; // equal to the buffer's
};
} // namespace alc
