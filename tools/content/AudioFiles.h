#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace content
{
enum class SampleFormat
{
    wav,
    ogg
};

juce::String fileExtension (SampleFormat); // ".wav" or ".ogg"

// 16-bit PCM WAV with no metadata chunks (no cue or loop markers).
bool writeWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate);

// Ogg Vorbis, variable bit rate at `quality` (0..1). The stream's serial number
// is given rather than random, so the same audio always gives the same bytes;
// the granule positions carry the exact length, so decoders return every frame.
bool writeOggVorbis (const juce::File&,
                     const juce::AudioBuffer<float>&,
                     double sampleRate,
                     float quality,
                     juce::uint32 serialNumber);

bool writeAudioFile (const juce::File&,
                     SampleFormat,
                     const juce::AudioBuffer<float>&,
                     double sampleRate,
                     juce::uint32 serialNumber);
} // namespace content
