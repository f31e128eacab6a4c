#include "renders/RenderCache.h"
#include "renders/CachedTrackConversion.h"
#include "support/RenderGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// A render of frames of noise (mono), kept under nothing yet: noise, so that
// its coded size grows with its length.
std::shared_ptr<const alc::CachedTrack> renderOf (int frames)
{
    juce::AudioBuffer<float> audio (1, frames);
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, random.nextFloat() - 0.5f);
    return alc::makeCachedTrackAt (audio, 48000.0, 48000.0, false);
}

TEST (RenderCache, KeepsTheMostRecentlyUsedWithinItsBytes)
{
    const auto bytesOf = [] (int frames) { return renderOf (frames)->bytes(); };
    ASSERT_LE (bytesOf (2000), 2 * bytesOf (1000)); // what the evictions below rely on
    alc::RenderCache cache (3 * bytesOf (1000));
    for (const auto* url : { "a", "b", "c" })
        EXPECT_TRUE (cache.store (url, renderOf (1000)).empty());
    EXPECT_EQ (cache.bytes(), cache.capacity());

    ASSERT_NE (cache.find ("a"), nullptr); // a is now the most recent
    EXPECT_EQ (cache.store ("d", renderOf (1000)), std::vector<std::string> { "b" });
    // One twice the size makes room for itself from the least recent up.
    EXPECT_EQ (cache.store ("e", renderOf (2000)), (std::vector<std::string> { "c", "a" }));
    EXPECT_FALSE (cache.contains ("a"));
    EXPECT_TRUE (cache.contains ("d") && cache.contains ("e"));
    EXPECT_EQ (cache.size(), 2u);

    // Stored again under the same name: counted once, at its new size.
    EXPECT_TRUE (cache.store ("d", renderOf (500)).empty());
    EXPECT_EQ (cache.bytes(), bytesOf (2000) + bytesOf (500));

    // Larger than the whole bound: not kept, and nothing is let go for it;
    // what was kept under its name goes.
    EXPECT_TRUE (cache.store ("d", renderOf (4000)).empty());
    EXPECT_FALSE (cache.contains ("d"));
    EXPECT_TRUE (cache.contains ("e"));
    EXPECT_EQ (cache.bytes(), bytesOf (2000));
}

// The bound counts what a render takes as it is kept, coded: renders of music
// take well under their 16-bit samples, and that many more fit.
TEST (RenderCache, ItsBoundCountsTheCodedBytes)
{
    const auto music = testing_support::musicLikeSignal (48000.0, 2, 4 * 48000, 120, 2);
    const auto one = alc::makeCachedTrackAt (music, 48000.0, 48000.0, true);
    ASSERT_LT (one->bytes(), one->plainBytes() * 3 / 4);

    alc::RenderCache cache (4 * one->plainBytes());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (cache.store ("r" + std::to_string (i), one).empty()) << i;
    EXPECT_EQ (cache.size(), 5u);
    EXPECT_EQ (cache.bytes(), 5 * one->bytes());
}

// Kept as 16 bits: within one step of the floats, clipped, silence for what
// is not a number.
TEST (RenderCache, RendersAreKeptAsSixteenBitSamples)
{
    juce::AudioBuffer<float> audio (2, 4);
    const float left[] = { 0.25f, -1.0f, 1.5f, std::nanf ("") };
    const float right[] = { 1.0e-6f, -0.75f, -3.0f, INFINITY };
    audio.copyFrom (0, 0, left, 4);
    audio.copyFrom (1, 0, right, 4);

    const auto kept = alc::makeCachedTrackAt (audio, 48000.0, 44100.0, true);
    EXPECT_EQ (kept->frames, 4);
    EXPECT_EQ (kept->numChannels, 2);
    EXPECT_EQ (kept->bytes(), kept->samples.bytes());
    EXPECT_TRUE (kept->prefetched);

    juce::AudioBuffer<float> widened;
    kept->expandInto (widened);
    const float expectedLeft[] = { 0.25f, -1.0f, 32767.0f / 32768.0f, 0.0f };
    const float expectedRight[] = { 0.0f, -0.75f, -1.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (widened.getSample (0, i), expectedLeft[i]) << i;
        EXPECT_FLOAT_EQ (widened.getSample (1, i), expectedRight[i]) << i;
    }
}

// Converted once for the host's rate when it is kept, beats on their
// samples: 44.1 to 48 kHz gives ceil (n * 48 / 44.1) frames.
TEST (RenderCache, AKeptRenderIsConvertedForTheTargetRate)
{
    juce::AudioBuffer<float> audio (1, 44100);
    audio.clear();
    audio.setSample (0, 22050, 0.9f); // half a second in
    const auto kept = alc::makeCachedTrack (audio, 44100.0, 48000.0, true);
    EXPECT_EQ (kept->sampleRate, 48000.0);
    EXPECT_EQ (kept->fileRate, 44100.0);
    ASSERT_EQ (kept->frames, 48000);
    juce::AudioBuffer<float> samples;
    ASSERT_TRUE (kept->expandInto (samples));
    const auto* data = samples.getReadPointer (0);
    const auto loudest = std::max_element (
        data, data + samples.getNumSamples(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (loudest - data, 24000);

    EXPECT_EQ (alc::makeCachedTrack (audio, 44100.0, 0.0, true)->sampleRate, 44100.0); // no rate known yet
}
} // namespace
