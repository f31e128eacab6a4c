#include "renders/RenderLimits.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace alc
{
namespace
{
    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        const auto& name = reader.getFormatName();
        return name == "WAV file" || name == "AIFF file";
    }

    bool isChunk (const char* id, const char* name) { return std::memcmp (id, name, 4) == 0; }

    // What a walk over the chunks of a RIFF, RF64 or IFF body found.
    struct ChunkWalk
    {
        bool fits = true;
        // The audio that the audio chunk holds, as far as it arrived: for an
        // AIFF, after its offset and block size. -1: no audio chunk.
        juce::int64 audioBytes = -1;
    };

    // Walks every chunk of a RIFF, RF64 or IFF body: the readers read on past
    // the audio, so chunks after it are checked too. Only the audio chunk may
    // claim more than the body holds (a cut download: decoding judges that),
    // and the walk ends there; a second audio chunk is refused, since which
    // one a reader takes is its own affair. Other bodies pass. Leaves the
    // stream where it found it.
    ChunkWalk walkChunks (juce::InputStream& stream)
    {
        ChunkWalk walk;
        const auto start = stream.getPosition();
        const auto total = stream.getTotalLength();
        char id[4] = {};
        if (total < 0 || ! stream.setPosition (0) || stream.read (id, 4) != 4)
            return stream.setPosition (start), walk;

        const bool bigEndian = isChunk (id, "FORM");
        if (! bigEndian && ! isChunk (id, "RIFF") && ! isChunk (id, "RF64"))
            return stream.setPosition (start), walk;

        stream.skipNextBytes (8); // the form's size and type
        while (walk.fits && stream.read (id, 4) == 4)
        {
            const auto claimed =
                (juce::int64) (juce::uint32) (bigEndian ? stream.readIntBigEndian() : stream.readInt());
            const auto chunkStart = stream.getPosition();
            const auto left = total - chunkStart;
            if (left <= 0)
                break;

            if (isChunk (id, "data") || isChunk (id, "SSND"))
            {
                if (walk.audioBytes >= 0)
                {
                    walk.fits = false;
                    break;
                }

                // An AIFF's audio starts after its offset and block size.
                const auto skipped = bigEndian ? 8 + (juce::int64) (juce::uint32) stream.readIntBigEndian() : 0;
                walk.audioBytes = juce::jmax ((juce::int64) 0, juce::jmin (claimed, left) - skipped);
                if (claimed > left)
                    break;
            }
            else if (claimed > left)
            {
                walk.fits = false;
                break;
            }
            // An AIFF marker or comment takes eight bytes at least; the reader
            // believes the count, and a count beyond the chunk costs seconds.
            else if (bigEndian && (isChunk (id, "MARK") || isChunk (id, "COMT"))
                     && (juce::int64) (juce::uint16) stream.readShortBigEndian() * 8 > claimed)
            {
                walk.fits = false;
                break;
            }

            stream.setPosition (chunkStart + claimed + (claimed & 1));
        }

        stream.setPosition (start);
        return walk;
    }

    // The sample formats the WAV and AIFF readers decode. Any other leaves
    // the buffer as it was; and a frame wider than the readers' buffer for
    // one turn (5,760 bytes) makes them read no frame per turn, for ever.
    // Eight channels of 32 bits are 32 bytes.
    bool isDecodableSampleFormat (const juce::AudioFormatReader& reader)
    {
        switch (reader.bitsPerSample)
        {
            case 8:
            case 16:
            case 24:
                return ! reader.usesFloatingPointData;
            case 32:
                return true;
            default:
                return false;
        }
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openRenderBody (juce::AudioFormatManager& formats,
                                                         std::unique_ptr<juce::InputStream> body)
{
    if (body == nullptr || ! walkChunks (*body).fits)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (body)));
}

RenderHeader judgeRenderHeader (const juce::AudioFormatReader& reader, juce::int64 sourceBytes)
{
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < RenderLimits::minSampleRate || rate > RenderLimits::maxSampleRate)
        return RenderHeader::unreadable;

    if (reader.numChannels < 1 || reader.numChannels > (unsigned int) RenderLimits::maxChannels)
        return RenderHeader::unreadable;

    const auto frames = reader.lengthInSamples;
    if (frames <= 0)
        return RenderHeader::unreadable;

    if (frames > (juce::int64) std::numeric_limits<int>::max() || (double) frames > RenderLimits::maxSeconds * rate
        || frames * (juce::int64) reader.numChannels > RenderLimits::maxDecodedSamples)
        return RenderHeader::tooLong;

    if (! isUncompressed (reader))
        return RenderHeader::previewable;

    // The readers believe the header's frame count and would give silence, or
    // the bytes of the next chunk, in place of audio that is not there.
    // Frames as the readers pack them: a 12-bit stereo frame is three bytes.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
    auto audioBytes = reader.input != nullptr ? walkChunks (*reader.input).audioBytes : (juce::int64) -1;
    if (sourceBytes >= 0)
        audioBytes = juce::jmin (audioBytes, sourceBytes);
    if (bytesPerFrame <= 0 || frames > audioBytes / bytesPerFrame)
        return RenderHeader::truncated;

    return isDecodableSampleFormat (reader) ? RenderHeader::previewable : RenderHeader::unreadable;
}

bool isPreviewableRender (const juce::AudioFormatReader& reader, size_t sourceBytes)
{
    return judgeRenderHeader (reader, (juce::int64) sourceBytes) == RenderHeader::previewable;
}
} // namespace alc
