/*
 * Turns a stream into float audio in steps that can each refuse it: a reader is opened, its header
 * judged, then the buffer is sized and filled in one read. Failures ahead of the sizing leave
 * result untouched.
 */
#include "renders/RenderDecoder.h"

#include "renders/RenderLimits.h"

namespace alc
{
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

    switch (judgeRenderHeader (*reader, sourceBytes))
    {
        case RenderHeader::previewable:
            break;
        case RenderHeader::unreadable:
            return DecodeFailure::noReader;
        case RenderHeader::tooLong:
            return DecodeFailure::tooLong;
        // A 16-bit stereo WAV header counting 48,000 frames needs 192,000 bytes; if 100,000
        // arrived, they hold 25,000 frames and the render is refused here.
        case RenderHeader::truncated:
            return DecodeFailure::truncated;
    }

    // The narrowing loses nothing: the header check has already refused frame counts beyond int.
    const auto frames = static_cast<int> (reader->lengthInSamples);
    const auto channels = static_cast<int> (reader->numChannels);
    result.buffer.setSize (channels, frames);
    result.sampleRate = reader->sampleRate;
    result.numChannels = channels;

    if (! reader->read (&result.buffer, 0, frames, 0, true, true))
    {
        // A failed read may have filled part of the buffer, so the samples go; sampleRate and
        // numChannels keep the header's values.
        result.buffer.setSize (0, 0);
        return DecodeFailure::readFailed;
    }

    return DecodeFailure::none;
}
} // namespace alc
