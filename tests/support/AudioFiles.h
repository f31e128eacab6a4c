#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace testing_support
{
// Audio files made in memory with JUCE's writers, as an HTTP route or a file
// on disk serves them.
enum class AudioFormat
{
    wav,
    flac,
    ogg
};

// frames of a sine per channel (channel c: 220 * (c + 1) Hz at half scale), so that decoded audio can be told apart by channel and position.
std::string encodeAudio (AudioFormat format, double sampleRate, int numChannels, int frames);

// The value encodeAudio wrote at (channel, frame) before quantisation.
float expectedSample (double sampleRate, int channel, int frame);

// A 16-bit PCM WAV header announcing dataBytes of audio, followed by only
// actualDataBytes of it (zeros).
std::string wavWithClaimedLength (double sampleRate, int numChannels, juce::uint32 dataBytes, size_t actualDataBytes);
} // namespace testing_support
