#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{
// One preview loop ready to play: decoded, at the host's rate when it had to
// be resampled, with its loop measured. Immutable once handed to the engine.
struct LoadedRender
{
    juce::AudioBuffer<float> buffer;
    int sampleRate = 44100;
    int numChannels = 2;
    // The first loopLength samples of buffer are played in a loop.
    juce::int64 loopLength = 0;
    // The tempo the render was made at (the key it was selected by).
    int bpm = 0;
    // Every sample is known to be finite and within -1..1 (widened from the
    // 16 bits the render cache keeps): the install need not check them.
    bool samplesBounded = false;
};
} // namespace alc
