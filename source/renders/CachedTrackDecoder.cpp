/*
 * Decodes a render block by block into a local buffer and moves it out only when every block was
 * read. A cancel or a failed read therefore discards the partial audio and leaves the caller's
 * track as it was.
 */
#include "renders/CachedTrackDecoder.h"

#include "renders/RenderLimits.h"

#include <algorithm>

namespace alc
{
namespace
{
    // Frames read at a time, so that a cancel is seen between blocks.
    constexpr int decodeBlockFrames = 1 << 16;
} // namespace

CachedTrackDecode decodeCachedTrack (juce::AudioFormatReader* reader,
                                     size_t bodyBytes,
                                     const std::atomic<bool>& cancelled,
                                     DecodedAudio& track)
{
    if (reader == nullptr || ! isPreviewableRender (*reader, bodyBytes))
        return CachedTrackDecode::refused;

    DecodedAudio decoded;
    decoded.sampleRate = reader->sampleRate;
    decoded.numChannels = (int) reader->numChannels;
    // Taken after the header check, which has to come before a length from the file sizes the
    // buffer.
    const auto frames = (int) reader->lengthInSamples;
    decoded.buffer.setSize (decoded.numChannels, frames);

    for (int start = 0; start < frames; start += decodeBlockFrames)
    {
        if (cancelled.load())
            return CachedTrackDecode::cancelled;

        // The last block is shorter: 150000 frames are read as 65536, 65536 and 18928.
        const int count = std::min (decodeBlockFrames, frames - start);
        if (! reader->read (&decoded.buffer, start, count, start, true, true))
            return CachedTrackDecode::refused;
    }

    track = std::move (decoded);
    return CachedTrackDecode::decoded;
}
} // namespace alc
