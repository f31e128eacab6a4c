#include "renders/CachedTrackDecoder.h"
#include "renders/RenderDecoder.h"
#include "renders/RenderLimits.h"
#include "support/RenderGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

// A render body as the loader decodes it (decodeRender) and as the prefetcher
// does (decodeCachedTrack): both take the same bodies and refuse the same.
namespace
{
using testing_support::RenderFormat;

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

juce::MemoryBlock wavOf (int numChannels, int frames, int bits = 16)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream, 44100.0, (unsigned) numChannels, bits, {}, 0));
        const auto tones = testing_support::channelTones (44100.0, numChannels, frames);
        writer->writeFromAudioSampleBuffer (tones, 0, frames);
    }
    return bytes;
}

juce::MemoryBlock withoutLast (const juce::MemoryBlock& bytes, size_t count)
{
    return { bytes.getData(), bytes.getSize() - count };
}

struct Outcome
{
    alc::DecodeFailure loaded = alc::DecodeFailure::none;
    alc::CachedTrackDecode prefetched = alc::CachedTrackDecode::refused;
    int frames = 0;
};

// Both decodes, on a thread of their own: a header that makes a reader spin
// must fail the test, not hang it. The thread is joined once it has answered
// and let go only when it has not.
std::optional<Outcome> decodeBoth (const juce::MemoryBlock& body)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    std::thread decoding (
        [promise, body]
        {
            Outcome outcome;
            alc::DecodedAudio decoded;
            outcome.loaded = alc::decodeRender (formats(),
                                                std::make_unique<juce::MemoryInputStream> (body, false),
                                                (juce::int64) body.getSize(),
                                                decoded);
            outcome.frames = decoded.buffer.getNumSamples();

            const auto reader =
                alc::openRenderBody (formats(), std::make_unique<juce::MemoryInputStream> (body, false));
            const std::atomic<bool> notCancelled { false };
            alc::DecodedAudio track;
            outcome.prefetched = alc::decodeCachedTrack (reader.get(), body.getSize(), notCancelled, track);
            promise->set_value (outcome);
        });

    if (future.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        decoding.detach();
        return std::nullopt;
    }
    decoding.join();
    return future.get();
}

TEST (RenderDecoding, HeadersTheReadersCannotServeAreRefusedAndCutAudioIsTruncated)
{
    using alc::DecodeFailure;
    const auto wav = wavOf (2, 1000);
    const auto note = juce::MemoryBlock ("a note after the audio", 22);

    struct Case
    {
        const char* name;
        juce::MemoryBlock body;
        DecodeFailure loaded;
        int frames; // when decoded
    };

    const Case cases[] = {
        { "whole wav", wav, DecodeFailure::none, 1000 },
        { "24-bit wav", wavOf (1, 500, 24), DecodeFailure::none, 500 },
        { "32-bit float wav", wavOf (2, 300, 32), DecodeFailure::none, 300 },
        { "aiff", testing_support::aiffWithClaims (2, 16, 100, 400), DecodeFailure::none, 100 },
        { "aiff with a chunk after its audio",
          testing_support::aiffWithClaims (2, 16, 100, 400, 0, note),
          DecodeFailure::none,
          100 },
        { "aiff with an offset", testing_support::aiffWithClaims (1, 8, 100, 100, 16, note), DecodeFailure::none, 100 },
        // One frame wider than the readers read at a time: they read no frame, for ever.
        { "frame wider than a read", testing_support::aiffWithClaims (2, 24000, 1, 6000), DecodeFailure::noReader, 0 },
        { "aiff of 12-bit samples", testing_support::aiffWithClaims (2, 12, 100, 300), DecodeFailure::noReader, 0 },
        { "aiff of 64-bit samples", testing_support::aiffWithClaims (1, 64, 10, 80), DecodeFailure::noReader, 0 },
        { "wav of 12-bit samples",
          testing_support::wavWithClaimedLength (44100.0, 2, 3000, 3000, 12),
          DecodeFailure::noReader,
          0 },
        // Cut: the header's count against the audio bytes that arrived, not the whole body.
        { "wav cut by 40 bytes", withoutLast (wav, 40), DecodeFailure::truncated, 0 },
        { "wav cut by 1 byte", withoutLast (wav, 1), DecodeFailure::truncated, 0 },
        { "aiff cut", withoutLast (testing_support::aiffWithClaims (2, 16, 100, 400), 4), DecodeFailure::truncated, 0 },
        // COMM counts the SSND chunk's offset and block size as audio: the
        // reader would read the chunk after it as samples.
        { "aiff claiming its chunk's 8 header bytes",
          testing_support::aiffWithClaims (2, 16, 102, 400, 0, note),
          DecodeFailure::truncated,
          0 },
        { "aiff claiming its offset",
          testing_support::aiffWithClaims (1, 8, 116, 100, 16, note),
          DecodeFailure::truncated,
          0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = decodeBoth (c.body);
        if (! outcome.has_value())
        {
            ADD_FAILURE() << "still decoding after 30 s";
            continue;
        }
        EXPECT_STREQ (alc::reasonText (outcome->loaded), alc::reasonText (c.loaded));
        EXPECT_EQ (outcome->prefetched == alc::CachedTrackDecode::decoded, c.loaded == DecodeFailure::none);
        if (c.loaded == DecodeFailure::none)
        {
            EXPECT_EQ (outcome->frames, c.frames);
        }
    }
}

} // namespace
