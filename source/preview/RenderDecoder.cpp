/*
 * Turns a stream of encoded audio into a float buffer, or into the reason it could not. The checks
 * run from cheap to costly: a reader must open, its header must lie within the limits, and
 * uncompressed audio must fit in the bytes present. Only then is the buffer allocated and filled.
 */
#include "preview/RenderDecoder.h"

#include "net/RenderLimits.h"

#include <climits>
#include <cmath>

namespace alc
{
namespace
{
    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        // Only in these formats does a frame take a fixed number of bytes, which the truncation
        // check relies on.
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }
} // namespace

const char* reasonText (DecodeFailure failure) noexcept
{
    switch (failure)
    {
        case DecodeFailure::none:
            return "none";
        case DecodeFailure::noReader:
            return "decoder-null-or-empty";
        case DecodeFailure::tooLong:
            return "too-long";
        case DecodeFailure::truncated:
            return "truncated";
        case DecodeFailure::readFailed:
            return "read-failed";
    }

    return "unknown";
}

DecodeFailure decodeRender (juce::AudioFormatManager& formats,
                            std::unique_ptr<juce::InputStream> stream,
                            juce::int64 sourceBytes,
                            DecodedAudio& result)
{
    if (stream == nullptr)
        return DecodeFailure::noReader;

    const auto reader = openRenderBody (formats, std::move (stream));

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return DecodeFailure::noReader;

    const auto frames = reader->lengthInSamples;
    const auto rate = reader->sampleRate;
    const auto channels = static_cast<int> (reader->numChannels);

    // NaN would pass both range comparisons, hence isfinite. The lower bound also keeps the
    // division below meaningful.
    if (! std::isfinite (rate) || rate < RenderLimits::minSampleRate || rate > RenderLimits::maxSampleRate
        || channels < 1 || channels > RenderLimits::maxChannels)
        return DecodeFailure::noReader;

    // The INT_MAX test comes before the product, so frames * channels cannot overflow 64 bits, and
    // the casts to int further down lose nothing.
    if (static_cast<double> (frames) / rate > RenderLimits::maxSeconds || frames > INT_MAX
        || frames * channels > RenderLimits::maxDecodedSamples)
        return DecodeFailure::tooLong;

    if (isUncompressed (*reader) && sourceBytes >= 0)
    {
        // Frames as the readers pack them: a 12-bit stereo frame is three bytes.
        const auto bytesPerFrame = channels * static_cast<juce::int64> (reader->bitsPerSample) / 8;

        // Dividing avoids an overflowing product. 1000 frames of 16-bit stereo need 4000 bytes; a
        // source of 3000 holds at most 750, so it is refused.
        if (bytesPerFrame <= 0 || frames > sourceBytes / bytesPerFrame)
            return DecodeFailure::truncated;
    }

    result.buffer.setSize (channels, static_cast<int> (frames));
    result.sampleRate = rate;
    result.numChannels = channels;

    if (! reader->read (&result.buffer, 0, static_cast<int> (frames), 0, true, true))
    {
        // Leaves no half-read audio behind for the caller.
        result.buffer.setSize (0, 0);
        return DecodeFailure::readFailed;
    }

    return DecodeFailure::none;
}
} // namespace alc
