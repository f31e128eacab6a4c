// A downloaded render body, decoded as the loader decodes it (decodeRender)
// and as the prefetcher does (decodeCachedTrack), with JUCE's basic formats.
// Properties: a header beyond the render limits, or one that claims more
// frames than an uncompressed body's bytes hold, is refused before a buffer
// is made for it (the allocator's limit catches any that is not); what decodes
// has the header's channel count and length within the limits, finite samples
// unless the file stores floats; and both paths take or refuse the same bodies.

#include "FuzzSupport.h"
#include "net/CachedTrackDecoder.h"
#include "net/RenderLimits.h"
#include "preview/RenderDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>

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

std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& body)
{
    return alc::openRenderBody (formats(), std::make_unique<juce::MemoryInputStream> (body, false));
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// What any decoded render must be, given the header that announced it.
void requireWithinLimits (const juce::AudioBuffer<float>& buffer,
                          int numChannels,
                          double sampleRate,
                          const juce::AudioFormatReader& header,
                          size_t bodyBytes)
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
        const auto bytesPerFrame = (juce::int64) numChannels * (juce::int64) header.bitsPerSample / 8;
        fuzzing::require (bytesPerFrame > 0 && frames * bytesPerFrame <= (juce::int64) bodyBytes,
                          "an uncompressed render holds no more frames than its bytes");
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
    const auto loadFailure = alc::decodeRender (
        formats(), std::make_unique<juce::MemoryInputStream> (body, false), (juce::int64) size, loaded);

    if (loadFailure == alc::DecodeFailure::none)
    {
        fuzzing::require (header != nullptr, "only a body that a format reads decodes");
        requireWithinLimits (loaded.buffer, loaded.numChannels, loaded.sampleRate, *header, size);
    }

    // A reader of its own: reading may change what a reader announces (a FLAC
    // stream's metadata is parsed again on a seek), and header must stay as it was.
    const auto prefetchReader = readerFor (body);
    const std::atomic<bool> notCancelled { false };
    std::shared_ptr<alc::CachedTrack> cached;
    const auto prefetched = alc::decodeCachedTrack (prefetchReader.get(), size, notCancelled, cached);

    fuzzing::require (prefetched != alc::CachedTrackDecode::cancelled, "no cancel without a cancel");
    if (prefetched == alc::CachedTrackDecode::decoded)
    {
        fuzzing::require (cached != nullptr && header != nullptr, "a decoded body gives a track");
        requireWithinLimits (cached->buffer, cached->numChannels, cached->sampleRate, *header, size);
    }

    // A render the loader plays must play from the prefetch cache too, and back.
    if (loadFailure != alc::DecodeFailure::readFailed)
        fuzzing::require ((loadFailure == alc::DecodeFailure::none) == (prefetched == alc::CachedTrackDecode::decoded),
                          "the loader and the prefetcher take the same bodies");

    return 0;
}
