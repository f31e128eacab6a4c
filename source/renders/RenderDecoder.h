#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace alc
{
// A render's audio as its file holds it.
struct DecodedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int numChannels = 0;
};

// Why a render could not be decoded; the text goes into the log's "reason=".
enum class DecodeFailure
{
    none,
    noReader, // not audio in a format we read, or no samples
    tooLong, // more than a preview can be: refused before allocating
    truncated, // the header claims more audio than the bytes hold
    readFailed
};

const char* reasonText (DecodeFailure failure) noexcept;

// Decodes a whole render with the formats registered in formats (JUCE's basic
// ones). Headers are judged by judgeRenderHeader (RenderLimits.h) before
// anything is allocated for them: beyond the limits of a preview, with
// samples the readers cannot decode, or uncompressed audio whose header
// counts more frames than its audio chunk carries (a cut download). sourceBytes
// is the size of what the stream holds; -1 when unknown.
DecodeFailure decodeRender (juce::AudioFormatManager& formats,
                            std::unique_ptr<juce::InputStream> stream,
                            juce::int64 sourceBytes,
                            DecodedAudio& result);
} // namespace alc
