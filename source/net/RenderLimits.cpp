#include "net/RenderLimits.h"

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

    // Walks every chunk of a RIFF, RF64 or IFF body: the readers read on past
    // the audio, so chunks after it are checked too. Only the audio chunk may
    // claim more than the body holds (a cut download: decoding judges that),
    // and the walk ends there. Other bodies pass. Leaves the stream where it
    // found it.
    bool chunksFitBody (juce::InputStream& stream)
    {
        const auto start = stream.getPosition();
        const auto total = stream.getTotalLength();
        char id[4] = {};
        if (total < 0 || stream.read (id, 4) != 4)
            return stream.setPosition (start), true;

        const bool bigEndian = isChunk (id, "FORM");
        if (! bigEndian && ! isChunk (id, "RIFF") && ! isChunk (id, "RF64"))
            return stream.setPosition (start), true;

        bool fits = true;
        stream.skipNextBytes (8); // the form's size and type
        while (stream.read (id, 4) == 4)
        {
            const auto claimed =
                (juce::int64) (juce::uint32) (bigEndian ? stream.readIntBigEndian() : stream.readInt());
            const auto left = total - stream.getPosition();
            if (left <= 0)
                break;
            if (claimed > left)
            {
                fits = isChunk (id, "data") || isChunk (id, "SSND");
                break;
            }
            const auto chunkStart = stream.getPosition();
            // An AIFF marker or comment takes eight bytes at least; the reader
            // believes the count, and a count beyond the chunk costs seconds.
            if (bigEndian && (isChunk (id, "MARK") || isChunk (id, "COMT"))
                && (juce::int64) (juce::uint16) stream.readShortBigEndian() * 8 > claimed)
            {
                fits = false;
                break;
            }
            stream.setPosition (chunkStart + claimed + (claimed & 1));
        }

        stream.setPosition (start);
        return fits;
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openRenderBody (juce::AudioFormatManager& formats,
                                                         std::unique_ptr<juce::InputStream> body)
{
    if (body == nullptr || ! chunksFitBody (*body))
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (body)));
}

bool isPreviewableRender (const juce::AudioFormatReader& reader, size_t sourceBytes)
{
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < RenderLimits::minSampleRate || rate > RenderLimits::maxSampleRate)
        return false;

    if (reader.numChannels < 1 || reader.numChannels > (unsigned int) RenderLimits::maxChannels)
        return false;

    const auto frames = reader.lengthInSamples;
    if (frames <= 0 || frames > (juce::int64) std::numeric_limits<int>::max()
        || (double) frames > RenderLimits::maxSeconds * rate
        || frames * (juce::int64) reader.numChannels > RenderLimits::maxDecodedSamples)
        return false;

    // The WAV reader believes the header's data size; reading past the real end
    // would give silence in place of audio.
    if (isUncompressed (reader))
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
        if (bytesPerFrame <= 0 || frames > (juce::int64) sourceBytes / bytesPerFrame)
            return false;
    }

    return true;
}
} // namespace alc
