// A downloaded render body, decoded as the loader decodes it (decodeRender)
// and as the prefetcher does (decodeCachedTrack), with JUCE's basic formats.
// Properties: a header beyond the render limits, or one that claims more
// frames than an uncompressed body's bytes hold, is refused before a buffer
// is made for it (the allocator's limit catches any that is not); every read
// loop makes progress (a reader that asks for bytes and gets none, turn after
// turn, is caught at once rather than by the time-out); what decodes has the
// header's channel count and length within the limits, a sample format the
// readers decode, frames in the bytes after the smallest header, finite
// samples unless the file stores floats; and both paths take or refuse the
// same bodies.

#include "FuzzSupport.h"
#include "renders/CachedTrackDecoder.h"
#include "renders/RenderDecoder.h"
#include "renders/RenderLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
juce::AudioFormatManager& formats()
{
    static const auto manager = []
    {
        (void) fuzzing::isolatedHome();
        auto m = std::make_unique<juce::AudioFormatManager>();
        m->registerBasicFormats();
        return m;
    }();
    return *manager;
}

// The body as a stream that stops the run when reads give nothing, over and
// over, at one position: a loop without progress.
class ProgressCheckingStream : public juce::MemoryInputStream
{
public:
    explicit ProgressCheckingStream (const juce::MemoryBlock& body) : juce::MemoryInputStream (body, false) {}

    int read (void* destination, int size) override
    {
        const auto got = juce::MemoryInputStream::read (destination, size);
        emptyReadsInARow = got > 0 ? 0 : emptyReadsInARow + 1;
        fuzzing::require (emptyReadsInARow < 1000, "a read loop makes progress");
        return got;
    }

private:
    int emptyReadsInARow = 0;
};

std::unique_ptr<juce::InputStream> streamOf (const juce::MemoryBlock& body)
{
    return std::make_unique<ProgressCheckingStream> (body);
}

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& body)
{
    return alc::openRenderBody (formats(), streamOf (body));
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// The bytes of audio that a RIFF or IFF body's one audio chunk ("data",
// "SSND" after its offset and block size) holds, as far as the body goes; 0
// when there is not exactly one. A model of the formats of its own, not the
// decoder's chunk walk.
juce::int64 audioBytesHeld (const juce::MemoryBlock& body)
{
    const auto* bytes = static_cast<const unsigned char*> (body.getData());
    const auto size = (juce::int64) body.getSize();
    if (size < 12)
        return 0;

    const bool bigEndian = std::memcmp (bytes, "FORM", 4) == 0;
    const auto word = [&] (juce::int64 at) -> juce::int64
    {
        if (at + 4 > size)
            return -1;
        const auto* b = bytes + at;
        return bigEndian ? ((juce::int64) b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                         : ((juce::int64) b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
    };

    juce::int64 held = 0;
    int audioChunks = 0;
    for (juce::int64 at = 12; at + 8 <= size;)
    {
        const auto* id = bytes + at;
        const auto length = word (at + 4);
        const auto contents = at + 8;
        if (std::memcmp (id, "data", 4) == 0)
            ++audioChunks, held = std::min (length, size - contents);
        else if (std::memcmp (id, "SSND", 4) == 0)
        {
            const auto offset = word (contents);
            ++audioChunks;
            held = offset < 0 ? 0 : std::max<juce::int64> (0, std::min (length, size - contents) - 8 - offset);
        }
        at = contents + length + (length & 1);
    }
    return audioChunks == 1 ? held : 0;
}

// What any decoded render must be, given the header that announced it.
void requireWithinLimits (const juce::AudioBuffer<float>& buffer,
                          int numChannels,
                          double sampleRate,
                          const juce::AudioFormatReader& header,
                          const juce::MemoryBlock& body)
{
    using alc::RenderLimits;
    const auto frames = (juce::int64) buffer.getNumSamples();

    fuzzing::require (numChannels >= 1 && numChannels <= RenderLimits::maxChannels, "channel count within limits");
    fuzzing::require (buffer.getNumChannels() == numChannels && numChannels == (int) header.numChannels,
                      "the buffer has the announced channel count");
    fuzzing::require (sampleRate >= RenderLimits::minSampleRate && sampleRate <= RenderLimits::maxSampleRate,
                      "sample rate within limits");
    fuzzing::require (frames == header.lengthInSamples, "the buffer has the announced length");
    fuzzing::require ((double) frames <= RenderLimits::maxSeconds * sampleRate, "no longer than a preview may be");
    fuzzing::require (frames * numChannels <= RenderLimits::maxDecodedSamples,
                      "no more samples than a preview may hold");

    const auto& format = header.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        const auto bits = header.bitsPerSample;
        const auto bytesPerFrame = (juce::int64) numChannels * (juce::int64) bits / 8;
        fuzzing::require (bytesPerFrame > 0 && frames * bytesPerFrame <= audioBytesHeld (body),
                          "an uncompressed render holds no more frames than its audio chunk's bytes");
        fuzzing::require (bits == 32 || ((bits == 8 || bits == 16 || bits == 24) && ! header.usesFloatingPointData),
                          "an uncompressed render has samples its reader decodes");
    }

    if (! header.usesFloatingPointData)
        fuzzing::require (allFinite (buffer), "integer audio decodes to finite samples");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock body (data, size);
    const auto header = readerFor (body);

    alc::DecodedAudio loaded;
    const auto loadFailure = alc::decodeRender (formats(), streamOf (body), (juce::int64) size, loaded);

    if (loadFailure == alc::DecodeFailure::none)
    {
        fuzzing::require (header != nullptr, "only a body that a format reads decodes");
        requireWithinLimits (loaded.buffer, loaded.numChannels, loaded.sampleRate, *header, body);
    }

    // A reader of its own: reading may change what a reader announces (a FLAC
    // stream's metadata is parsed again on a seek), and header must stay as it was.
    const auto prefetchReader = readerFor (body);
    const std::atomic<bool> notCancelled { false };
    alc::DecodedAudio cached;
    const auto prefetched = alc::decodeCachedTrack (prefetchReader.get(), size, notCancelled, cached);

    fuzzing::require (prefetched != alc::CachedTrackDecode::cancelled, "no cancel without a cancel");
    if (prefetched == alc::CachedTrackDecode::decoded)
    {
        fuzzing::require (cached.numChannels > 0 && header != nullptr, "a decoded body gives a track");
        requireWithinLimits (cached.buffer, cached.numChannels, cached.sampleRate, *header, body);
    }

    // A render the loader plays must play from the prefetch cache too, and back.
    if (loadFailure != alc::DecodeFailure::readFailed)
        fuzzing::require ((loadFailure == alc::DecodeFailure::none) == (prefetched == alc::CachedTrackDecode::decoded),
                          "the loader and the prefetcher take the same bodies");

    return 0;
}
