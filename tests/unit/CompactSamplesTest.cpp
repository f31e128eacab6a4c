/*
 * Checks that 16-bit samples packed into CompactSamples decode to the matching floats, that float
 * input is rounded and clipped by a fixed rule, how many bytes the packed form may take, and how
 * decoding copes with damaged data. The exact cases build a Samples with generate and hand it to
 * expectRoundTrip, which encodes, decodes and compares; the other tests also enter through
 * fromBuffer. Block and group lengths are read from CompactSamples, so the boundary cases move
 * with those constants.
 */
#include "renders/CompactSamples.h"

#include "support/RenderGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

namespace
{
using alc::CompactSamples;

// The size of values must equal frames * channels. Sample i of channel c sits at c * frames + i,
// so with 100 frames, frame 5 of channel 1 is values[105].
struct Samples
{
    int frames;
    int channels;
    std::vector<int16_t> values; // channel after channel
};

Samples generate (int frames, int channels, const std::function<int (int channel, int frame)>& value)
{
    // Sized up front because the loops write by index. Both factors are widened before the
    // multiplication so that the product is not computed in int; zero frames give an empty vector.
    Samples s { frames, channels, std::vector<int16_t> ((size_t) frames * (size_t) channels) };
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.values[(size_t) c * (size_t) frames + (size_t) i] = (int16_t) value (c, i);
    return s;
}

// Every sample back exactly, as the float the engine plays.
void expectRoundTrip (const Samples& s, const std::string& name)
{
    // ASSERT and FAIL return from this helper, not from the test that calls it, so a bad case
    // stops at its first wrong sample and the cases after it still run.
    const auto compact = CompactSamples::fromSamples (s.values.data(), s.frames, s.channels);
    juce::AudioBuffer<float> out;
    ASSERT_TRUE (compact.decodeInto (out)) << name;
    ASSERT_EQ (out.getNumChannels(), s.channels) << name;
    ASSERT_EQ (out.getNumSamples(), s.frames) << name;
    for (int c = 0; c < s.channels; ++c)
        for (int i = 0; i < s.frames; ++i)
        {
            // Comparing without a tolerance works because a 16-bit integer fits a float's 24-bit
            // significand and dividing by a power of two changes just the exponent: 12345 / 32768
            // times 32768 is 12345 again.
            const auto expected = (float) s.values[(size_t) c * (size_t) s.frames + (size_t) i] / 32768.0f;
            if (out.getSample (c, i) != expected)
                FAIL() << name << ": channel " << c << " frame " << i << " is " << out.getSample (c, i) * 32768.0f
                       << ", not " << expected * 32768.0f;
        }
}

TEST (CompactSamples, EverySampleComesBackExactly)
{
    // A fixed seed, so a failing noise case draws the same numbers on the next run.
    std::mt19937 random (7);
    std::uniform_int_distribution<int> any (-32768, 32767);
    const auto block = CompactSamples::framesPerBlock;

    // Lengths sit on and around block edges: 2 * block + 5 leaves a last block of five frames,
    // block + 1 leaves a single frame. With no frames the decoded buffer must still report two
    // channels.
    const struct
    {
        const char* name;
        Samples samples;
    } cases[] = {
        { "silence", generate (3 * block, 2, [] (int, int) { return 0; }) },
        { "full-scale square", generate (2 * block + 5, 2, [] (int, int i) { return (i / 7) % 2 ? 32767 : -32768; }) },
        // The widest residuals there are: the predictor overshoots by the most.
        { "extremes every sample", generate (block, 1, [] (int, int i) { return i % 2 ? 32767 : -32768; }) },
        { "white noise", generate (2 * block, 2, [&] (int, int) { return any (random); }) },
        { "one frame", generate (1, 2, [] (int c, int) { return c ? -32768 : 32767; }) },
        { "no frames", generate (0, 2, [] (int, int) { return 0; }) },
        { "odd length, mono",
          generate (block + CompactSamples::groupSize + 3, 1, [] (int, int i) { return i * 37 % 65536 - 32768; }) },
        { "a block and one frame", generate (block + 1, 2, [] (int c, int i) { return (i * (c + 3)) % 2000 - 1000; }) },
        { "many channels", generate (1000, 11, [&] (int c, int i) { return c * 3000 - 16000 + (i % 50) * (c % 3); }) },
        { "ramps", generate (block, 2, [] (int c, int i) { return (c ? -1 : 1) * (i * 16 % 65536 - 32768); }) },
    };
    for (const auto& c : cases)
        expectRoundTrip (c.samples, c.name);
}

// Floats become 16 bits as std::lround would make them (half away from zero),
// clipped, with silence for what is not a number.
TEST (CompactSamples, FloatsAreRoundedHalfAwayFromZeroAndClipped)
{
    // One 16-bit step as a float, exactly 2 to the power -15, so 0.5f * step is a true tie and not
    // merely close to one.
    const auto step = 1.0f / 32768.0f;
    const float inputs[] = { 0.5f * step,     -0.5f * step,   std::nextafter (0.5f * step, 0.0f),
                             2.5f * step,     -2.5f * step,   1.0f,
                             -1.0f,           1.5f,           -3.0f,
                             32767.5f * step, std::nanf (""), INFINITY,
                             -INFINITY,       1.0e-30f,       0.3333333f };
    // In input order: 2.5 steps give 3 where rounding half to even would give 2, and the float
    // just below half a step gives 0, though adding 0.5f to it in float arithmetic would reach 1.
    // 1.0f scales to 32768 and is clipped to 32767. Both infinities become 0 like NaN, not full
    // scale. 0.3333333f scales to about 10922.67, hence 10923.
    const int expected[] = { 1, -1, 0, 3, -3, 32767, -32768, 32767, -32768, 32767, 0, 0, 0, 0, 10923 };
    const auto count = (int) std::size (inputs);
    juce::AudioBuffer<float> buffer (1, count);
    for (int i = 0; i < count; ++i)
        buffer.setSample (0, i, inputs[i]);

    juce::AudioBuffer<float> out;
    ASSERT_TRUE (CompactSamples::fromBuffer (buffer).decodeInto (out));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (out.getSample (0, i) * 32768.0f, (float) expected[i]) << "input " << inputs[i];
}

// Noise that no predictor helps with costs little more than the samples
// themselves; music costs well under them. Figures printed for the record.
TEST (CompactSamples, NoiseBarelyGrowsAndMusicShrinks)
{
    std::mt19937 random (11);
    std::uniform_int_distribution<int> any (-32768, 32767);
    const auto noise = generate (48000, 2, [&] (int, int) { return any (random); });
    const auto plainBytes = noise.values.size() * sizeof (int16_t);
    const auto codedNoise = CompactSamples::fromSamples (noise.values.data(), noise.frames, noise.channels);
    // 48000 frames of two channels are 192000 bytes, so the coded noise must stay under 201600.
    // Multiplying before dividing keeps the integer limit from collapsing to a factor of 1.
    EXPECT_LT (codedNoise.bytes(), plainBytes * 21 / 20);

    const auto music = testing_support::musicLikeSignal (48000.0, 2, 16 * 48000, 120, 3);
    const auto codedMusic = CompactSamples::fromBuffer (music);
    // The 2 is the channel count requested from musicLikeSignal just above; the two must change
    // together.
    const auto musicPlain = (size_t) music.getNumSamples() * 2 * sizeof (int16_t);
    EXPECT_LT (codedMusic.bytes(), musicPlain * 3 / 4);
    std::cout << "[ FIGURES  ] coded: white noise " << 100.0 * (double) codedNoise.bytes() / (double) plainBytes
              << " % of its 16-bit samples, 16 s of music-like stereo " << codedMusic.bytes() / 1024 << " KiB ("
              << 100.0 * (double) codedMusic.bytes() / (double) musicPlain << " %)\n";
}

// Damage to what is kept (it never leaves memory, but a fault elsewhere could
// write over it) reads nothing outside it and decodes as silence from there.
TEST (CompactSamples, DamagedSegmentsDecodeAsSilenceWithinBounds)
{
    // Two full blocks and a short third one, in two channels, make six segments numbered 0 to 5.
    const auto frames = 2 * CompactSamples::framesPerBlock + 100;
    const auto music = testing_support::musicLikeSignal (48000.0, 2, frames, 120, 1);
    const auto intact = CompactSamples::fromBuffer (music);

    const struct
    {
        const char* name;
        std::function<void (std::vector<uint8_t>&, std::vector<uint32_t>&)> damage;
        // Other segments may be hit as well, as when all bytes are cleared; just this one is
        // checked.
        int segment; // the segment that goes silent
    } cases[] = {
        { "bad predictor order", [] (auto& bytes, auto& starts) { bytes[starts[1]] = 9; }, 1 },
        { "group wider than any sample", [] (auto& bytes, auto& starts) { bytes[starts[2] + 1] = 200; }, 2 },
        { "segment cut short", [] (auto&, auto& starts) { starts[4] = starts[3] + 3; }, 3 },
        { "segment past the end",
          [] (auto& bytes, auto& starts) { starts.back() = (uint32_t) bytes.size() + 100; },
          5 },
        { "segments out of order", [] (auto&, auto& starts) { std::swap (starts[1], starts[2]); }, 1 },
        { "offsets missing", [] (auto&, auto& starts) { starts.resize (3); }, 5 },
        { "no bytes at all", [] (auto& bytes, auto&) { bytes.clear(); }, 0 },
    };
    for (const auto& c : cases)
    {
        // Damage is done to a copy, so each case starts from the intact data.
        auto damaged = intact;
        c.damage (damaged.codedBytes(), damaged.segmentOffsets());
        juce::AudioBuffer<float> out;
        EXPECT_FALSE (damaged.decodeInto (out)) << c.name;
        ASSERT_EQ (out.getNumSamples(), frames) << c.name;
        // Segments run block by block with the channels side by side: segment 3 is block 1,
        // channel 1, and segment 5 is block 2, channel 1.
        const auto block = c.segment / 2, channel = c.segment % 2;
        // The last frame of the block is the one tested, since samples ahead of the damage may
        // still decode. The minimum handles the short third block, whose last frame is frames - 1.
        const auto last = std::min (frames, (block + 1) * CompactSamples::framesPerBlock) - 1;
        EXPECT_EQ (out.getSample (channel, last), 0.0f) << c.name;
        // Whatever was decoded before the damage must still be a sample value; a NaN would fail
        // this comparison too.
        for (int i = 0; i < frames; ++i)
            ASSERT_LE (std::abs (out.getSample (channel, i)), 1.0f) << c.name;
    }
}
} // namespace
