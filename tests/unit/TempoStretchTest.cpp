// Stretching a preview loop to the host's tempo with its pitch kept: the exact
// length, the pitch, the beats on the new grid, the seam, cancelling and the
// input refused. The loops are synthesised here: a tone that fits the loop a
// whole number of times (so the loop wraps as a loaded render does) and a
// one-sample click on every beat.
#include "preview/TempoStretch.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

namespace
{
using testing_support::LogTail;

// Describes one synthetic loop. The tests set single fields by name, but StretchedLength fills the
// first four by position, so their order matters. The defaults give 32 beats at 100 BPM, which is
// 19.2 s.
struct LoopRecipe
{
    double sampleRate = 48000.0;
    double bpm = 100.0;
    double beats = 32.0;
    int channels = 2;
    double toneHz = 440.0; // moved to the nearest frequency that fits the loop
    float toneLevel = 0.1f;
    float clickLevel = 0.9f; // 0: no clicks
};

// Cuts off a part frame, where exactFrames rounds. For example, 32 beats at 110 BPM and 22050 Hz
// come to 384872.7 frames, and the loop gets 384872.
juce::int64 framesOf (const LoopRecipe& recipe)
{
    return static_cast<juce::int64> (recipe.sampleRate * (recipe.beats * 60.0 / recipe.bpm));
}

double fittedToneHz (const LoopRecipe& recipe)
{
    const auto frames = static_cast<double> (framesOf (recipe));
    return std::round (recipe.toneHz * frames / recipe.sampleRate) * recipe.sampleRate / frames;
}

// Each beat is rounded from the loop's start, so rounding errors do not add up. At 110 BPM and
// 22050 Hz a beat is 12027.27 frames: beat 3 lies at 36082, not at three times 12027.
juce::int64 beatFrame (int beat, double sampleRate, double bpm)
{
    return static_cast<juce::int64> (std::llround (beat * 60.0 / bpm * sampleRate));
}

// Each channel's tone starts 0.5 radians after the one before, so the channels differ and a mix-up
// between them would change the audio.
juce::AudioBuffer<float> makeLoop (const LoopRecipe& recipe)
{
    const auto frames = static_cast<int> (framesOf (recipe));
    const auto hz = fittedToneHz (recipe);
    juce::AudioBuffer<float> loop (recipe.channels, frames);

    for (int c = 0; c < recipe.channels; ++c)
    {
        auto* data = loop.getWritePointer (c);

        for (int i = 0; i < frames; ++i)
            data[i] = recipe.toneLevel
                      * static_cast<float> (
                          std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / recipe.sampleRate + 0.5 * c));

        // Clicks replace the tone's sample instead of adding to it, so their height is clickLevel
        // whatever the tone's phase. The beat that falls on the loop's end belongs to the next
        // pass: at 100 BPM and 48 kHz the last of 32 clicks is at frame 892800, and beat 32 at
        // 921600 ends the loop.
        if (recipe.clickLevel > 0.0f)
            for (int beat = 0; beatFrame (beat, recipe.sampleRate, recipe.bpm) < frames; ++beat)
                data[beatFrame (beat, recipe.sampleRate, recipe.bpm)] = recipe.clickLevel;
    }

    return loop;
}

// The order is sample rate, the loop's own tempo, the host's tempo, beats. All four are doubles,
// so swapped tempos would compile and stretch the wrong way.
alc::LoopStretch stretchFor (const LoopRecipe& recipe, double hostBpm)
{
    return { recipe.sampleRate, recipe.bpm, hostBpm, recipe.beats };
}

// The expected length is worked out from the beats alone, apart from the code under test. 32 beats
// at 120 BPM and 48 kHz last 16 s, so 768000 frames.
juce::int64 exactFrames (double beats, double hostBpm, double sampleRate)
{
    return static_cast<juce::int64> (std::llround (beats * 60.0 / hostBpm * sampleRate));
}

// Where energy rises sharply: the first sample of each burst that stands well
// above the tone, one per `gap` samples.
std::vector<juce::int64> onsetsIn (const float* samples, juce::int64 length, float threshold, juce::int64 gap)
{
    std::vector<juce::int64> onsets;

    for (juce::int64 i = 0; i < length; ++i)
    {
        if (std::abs (samples[i]) < threshold)
            continue;

        // The burst's peak is its onset: a click smeared by the stretch.
        auto peak = i;

        // The search for the peak covers a quarter of the gap. With the half-beat gap used at 120
        // BPM and 48 kHz that is 3000 of 12000 frames, far too short to reach the next click at
        // 24000.
        for (auto j = i; j < std::min (length, i + gap / 4); ++j)
            if (std::abs (samples[j]) > std::abs (samples[peak]))
                peak = j;

        onsets.push_back (peak);
        // Skipping from the peak keeps a smeared click's tail from counting as a second onset. The
        // gap must stay well under a beat, or the next click would be skipped too.
        i = peak + gap;
    }

    return onsets;
}

// The frequency between lowHz and highHz with the largest Hann-windowed DFT
// magnitude, searched in steps of stepHz.
double spectralPeakHz (const float* samples, int length, double sampleRate, double lowHz, double highHz, double stepHz)
{
    // The Hann window fades both ends to zero, because the section seldom holds a whole number of
    // cycles and hard edges would spread the tone's energy over other frequencies. Its divisor is
    // length - 1, so at least two samples are needed.
    std::vector<double> windowed (static_cast<size_t> (length));

    for (int i = 0; i < length; ++i)
        windowed[static_cast<size_t> (i)] =
            static_cast<double> (samples[i])
            * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1)));

    // Starting below zero lets the first frequency tried win even on silence, where its power is
    // 0. On a tie the lower frequency stays.
    double best = lowHz, bestPower = -1.0;

    for (auto hz = lowHz; hz <= highHz; hz += stepHz)
    {
        // Goertzel at an arbitrary frequency.
        const auto w = 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        const auto coefficient = 2.0 * std::cos (w);
        double s1 = 0.0, s2 = 0.0;

        for (auto x : windowed)
        {
            // s1 and s2 are the filter's last two outputs, so s2 has to take the old s1 before s1
            // is overwritten.
            const auto s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        // This is the squared magnitude, taken from the last two outputs without complex numbers.
        // Its square root is not needed, as only the order of the powers counts.
        const auto power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;

        if (power > bestPower)
        {
            bestPower = power;
            best = hz;
        }
    }

    return best;
}

// Compares neighbours within the buffer only. The step from the last sample back to the first is
// left out, since WrapsWithoutAClick measures that one against this result. Fewer than two samples
// give 0.
float largestStep (const float* samples, int length)
{
    float step = 0.0f;

    for (int i = 1; i < length; ++i)
        step = std::max (step, std::abs (samples[i] - samples[i - 1]));

    return step;
}

// Makes and stretches a loop whose length matches its stated beats, with no cancel check. Tests
// where the buffer and the stated beats differ call stretchLoopToTempo themselves.
std::optional<juce::AudioBuffer<float>> stretched (const LoopRecipe& recipe, double hostBpm)
{
    return alc::stretchLoopToTempo (makeLoop (recipe), stretchFor (recipe, hostBpm), {});
}

//==============================================================================
struct LengthCase
{
    // The order differs from LoopRecipe's: both tempos come before the sample rate. { 100, 120,
    // 48000, 32 } takes 921600 frames to 768000.
    double renderBpm, hostBpm, sampleRate, beats;
    int channels = 2;
};

class StretchedLength : public testing::TestWithParam<LengthCase>
{
};

// The length is checked twice: against exactFrames, and against what stretchedLoopFrames foretells
// for the same input. At 110 to 111 BPM and 22050 Hz the loop was cut to 384872 frames, yet the
// result must still be the full 32 beats, 381405.4 rounded to 381405.
TEST_P (StretchedLength, IsExactlyTheLoopsBeatsAtTheHostTempo)
{
    const auto c = GetParam();
    const LoopRecipe recipe { c.sampleRate, c.renderBpm, c.beats, c.channels };
    const auto loop = makeLoop (recipe);
    const auto result = alc::stretchLoopToTempo (loop, stretchFor (recipe, c.hostBpm), {});

    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->getNumChannels(), c.channels);
    EXPECT_EQ (result->getNumSamples(), exactFrames (c.beats, c.hostBpm, c.sampleRate));
    EXPECT_EQ (alc::stretchedLoopFrames (loop, stretchFor (recipe, c.hostBpm)), result->getNumSamples());
}

INSTANTIATE_TEST_SUITE_P (TempoStretch,
                          StretchedLength,
                          testing::Values (LengthCase { 100, 120, 48000, 32 }, // the preview case, +20 %
                                           LengthCase { 120, 100, 44100, 32 },
                                           LengthCase { 90, 128, 44100, 32 }, // the loop is not a whole frame count
                                           LengthCase { 140, 133, 96000, 16 },
                                           LengthCase { 60, 180, 44100, 8 }, // the ratio's bounds
                                           LengthCase { 180, 60, 48000, 8 },
                                           LengthCase { 110, 111, 22050, 32, 1 },
                                           LengthCase { 120, 120, 48000, 32 })); // nothing to stretch

// The stretch is told 32 beats but the buffer ends after 20. The result must be 10 s, 480000
// frames; filling it up to the stated beats would give 768000.
TEST (TempoStretch, ARenderShorterThanItsBeatsIsStretchedAsTheBeatsItHolds)
{
    LoopRecipe recipe;
    recipe.bpm = 100.0;
    recipe.beats = 20.0;
    const auto loop = makeLoop (recipe); // 12 s: 20 beats of 100
    const auto result = alc::stretchLoopToTempo (loop, { recipe.sampleRate, recipe.bpm, 120.0, 32.0 }, {});

    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->getNumSamples(), exactFrames (20.0, 120.0, recipe.sampleRate));
}

// Only the first 32 of 36 beats may count: 768000 frames come out, where stretching the whole
// buffer would give 864000.
TEST (TempoStretch, AudioAfterTheLoopIsNotPartOfIt)
{
    LoopRecipe recipe;
    recipe.beats = 36.0; // the buffer runs on 4 beats past a 32-beat loop
    const auto loop = makeLoop (recipe);
    const auto result = alc::stretchLoopToTempo (loop, { recipe.sampleRate, recipe.bpm, 120.0, 32.0 }, {});

    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->getNumSamples(), exactFrames (32.0, 120.0, recipe.sampleRate));
}

//==============================================================================
TEST (TempoStretch, KeepsThePitch)
{
    for (const auto& [renderBpm, hostBpm] : { std::pair { 100.0, 120.0 }, std::pair { 120.0, 100.0 } })
    {
        LoopRecipe recipe;
        recipe.bpm = renderBpm;
        recipe.toneLevel = 0.5f;
        // A click spreads its energy over the whole spectrum and could disturb the search for the
        // tone's peak.
        recipe.clickLevel = 0.0f;
        const auto hz = fittedToneHz (recipe);
        const auto result = stretched (recipe, hostBpm);
        ASSERT_TRUE (result.has_value());

        // A stretch that moved the pitch would put the peak at hz * 1.2 or hz / 1.2.
        const auto middle = result->getNumSamples() / 2;
        // The 16384 frames, about a third of a second, are taken from the middle to stay away from
        // the seam. The range from 0.7 to 1.4 times the tone includes both wrong places, 1.2 and
        // 0.83, so a moved pitch shows up as itself.
        const auto peak = spectralPeakHz (
            result->getReadPointer (0) + middle, 16384, recipe.sampleRate, hz * 0.7, hz * 1.4, hz * 0.001);
        std::cout << "[ figures  ] " << renderBpm << " -> " << hostBpm << " BPM: tone " << hz << " Hz, peak " << peak
                  << " Hz\n";
        // One percent is 4.4 Hz at 440 Hz: ten search steps wide, yet far below the shift of 17 to
        // 20 % that a plain change of speed would cause.
        EXPECT_NEAR (peak, hz, hz * 0.01) << renderBpm << " -> " << hostBpm;
    }
}

TEST (TempoStretch, BeatsLandOnTheHostGrid)
{
    for (const auto& [renderBpm, hostBpm] :
         { std::pair { 100.0, 120.0 }, std::pair { 120.0, 100.0 }, std::pair { 90.0, 128.0 } })
    {
        LoopRecipe recipe;
        recipe.bpm = renderBpm;
        const auto result = stretched (recipe, hostBpm);
        ASSERT_TRUE (result.has_value());

        const auto rate = recipe.sampleRate;
        const auto length = result->getNumSamples();
        const auto beatFrames = static_cast<double> (length) / 32.0;
        // The threshold of 0.25 lies above the tone's 0.1 and well below the click's 0.9, which
        // leaves room for a click that the stretch has lowered.
        const auto onsets =
            onsetsIn (result->getReadPointer (0), length, 0.25f, static_cast<juce::int64> (beatFrames / 2));
        ASSERT_EQ (onsets.size(), 32u) << renderBpm << " -> " << hostBpm;

        // The loop is a cycle: a beat smeared a little early may sit at its end.
        std::vector<int> hits (32, 0);
        double worstMs = 0.0;

        for (const auto onset : onsets)
        {
            // An onset just before the loop's end rounds to beat 32, is measured against the end
            // and then counts as beat 0. At 120 BPM, frame 767990 is 31.9996 beats: 10 frames or
            // 0.2 ms early, not a whole loop late.
            const auto beat = static_cast<int> (std::lround (static_cast<double> (onset) / beatFrames));
            const auto offMs = static_cast<double> (onset - beatFrame (beat, rate, hostBpm)) * 1000.0 / rate;
            hits[static_cast<size_t> (beat % 32)] += 1;
            worstMs = std::max (worstMs, std::abs (offMs));
            EXPECT_LT (std::abs (offMs), 2.0) << "beat " << beat << " of " << renderBpm << " -> " << hostBpm;
        }

        // 32 onsets alone would not prove this, as one beat could be hit twice while another is
        // missing.
        EXPECT_EQ (hits, std::vector<int> (32, 1)) << "every beat once";
        std::cout << "[ figures  ] " << renderBpm << " -> " << hostBpm << " BPM: worst beat " << worstMs
                  << " ms off the grid\n";
    }
}

TEST (TempoStretch, WrapsWithoutAClick)
{
    // A steady tone shows any jump at the seam; its phase after the stretched
    // loop's end does not match its phase at the start.
    for (const auto& [renderBpm, hostBpm] : { std::pair { 100.0, 120.0 }, std::pair { 120.0, 100.0 } })
    {
        LoopRecipe recipe;
        recipe.bpm = renderBpm;
        recipe.toneHz = 1000.0;
        recipe.toneLevel = 0.5f;
        recipe.clickLevel = 0.0f;
        const auto result = stretched (recipe, hostBpm);
        ASSERT_TRUE (result.has_value());

        for (int c = 0; c < result->getNumChannels(); ++c)
        {
            const auto* data = result->getReadPointer (c);
            const auto length = result->getNumSamples();
            const auto inside = largestStep (data, length);
            const auto seam = std::abs (data[0] - data[length - 1]);
            std::cout << "[ figures  ] " << renderBpm << " -> " << hostBpm << " BPM, channel " << c << ": seam step "
                      << seam << ", largest step inside " << inside << "\n";
            // The tone's own slope sets the limit: 1000 Hz at level 0.5 moves by at most about
            // 0.065 per sample at 48 kHz, while a break in phase could jump by up to 1.0. The
            // extra tenth allows for small differences in level at the seam.
            EXPECT_LE (seam, inside * 1.1f) << renderBpm << " -> " << hostBpm << ", channel " << c;
        }
    }
}

//==============================================================================
TEST (TempoStretch, ACancelStopsIt)
{
    LoopRecipe recipe;
    const auto loop = makeLoop (recipe);
    int asked = 0;
    // The check counts its calls and answers false each time, so this run finishes and shows how
    // many checks a whole stretch makes.
    const auto fullRun = alc::stretchLoopToTempo (loop, stretchFor (recipe, 120.0), [&] { return ++asked < 0; });
    ASSERT_TRUE (fullRun.has_value());
    EXPECT_GT (asked, 10) << "asked between chunks of work";

    // These are the numbers of checks answered with false before the cancel. If a full run asks 40
    // times, the cancels come at the 1st, 11th and 22nd check: at the start, early on and past the
    // middle.
    for (const auto after : { 0, asked / 4, asked / 2 + 1 })
    {
        LogTail log;
        int calls = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto result = alc::stretchLoopToTempo (loop, stretchFor (recipe, 120.0), [&] { return ++calls > after; });
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        EXPECT_FALSE (result.has_value()) << "cancelled after " << after;
        // The check that answers true is the last one. Asking again after it would make this after
        // + 2.
        EXPECT_EQ (calls, after + 1) << "nothing more is asked once cancelled";
        EXPECT_TRUE (log.contains ("[STRETCH] cancelled"));
        std::cout << "[ figures  ] cancelled at check " << after << " of " << asked << ": " << ms << " ms\n";
    }
}

TEST (TempoStretch, RefusesInputOutsideWhatPreviewsNeed)
{
    LoopRecipe recipe;
    recipe.beats = 8.0;
    const auto loop = makeLoop (recipe);
    const auto rate = recipe.sampleRate;
    // NaN compares false with both bounds, so a range test written as "below 60 or above 180"
    // would let it through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Refused
    {
        const char* what;
        alc::LoopStretch stretch;
    };

    // The buffer stays the same and only its description changes. The ratio rows keep the host at
    // 100 BPM, so the render tempo of 301 or 33.2 is what breaks the limit. Half a beat at 100 BPM
    // is 0.3 s. In the last row 1.2 beats last 1.2 s at 60 BPM, long enough as input, but only 0.4
    // s or 3200 frames at 180.
    for (const auto& c : { Refused { "host below 60", { rate, 100, 59.9, 8 } },
                           Refused { "host above 180", { rate, 100, 180.1, 8 } },
                           Refused { "host NaN", { rate, 100, nan, 8 } },
                           Refused { "ratio above 3", { rate, 100 * 3.01, 100, 8 } },
                           Refused { "ratio below 1/3", { rate, 100 / 3.01, 100, 8 } },
                           Refused { "render tempo 0", { rate, 0, 100, 8 } },
                           Refused { "no beats", { rate, 100, 120, 0 } },
                           Refused { "rate too low", { 4000, 100, 120, 8 } },
                           Refused { "rate too high", { 384000, 100, 120, 8 } },
                           Refused { "infinite rate", { std::numeric_limits<double>::infinity(), 100, 120, 8 } },
                           Refused { "loop under half a second", { rate, 100, 120, 0.5 } },
                           Refused { "stretched loop shorter than two crossfades", { 8000, 60, 180, 1.2 } } })
    {
        LogTail log;
        EXPECT_FALSE (alc::stretchLoopToTempo (loop, c.stretch, {}).has_value()) << c.what;
        EXPECT_TRUE (log.contains ("[STRETCH] refused")) << c.what;
    }

    // This description fits the loop made above, so the next two refusals must come from the
    // buffer passed with it.
    const alc::LoopStretch fine { rate, 100, 120, 8 };
    EXPECT_FALSE (alc::stretchLoopToTempo (juce::AudioBuffer<float>(), fine, {}).has_value()) << "empty";
    EXPECT_FALSE (alc::stretchLoopToTempo (juce::AudioBuffer<float> (9, loop.getNumSamples()), fine, {}).has_value())
        << "nine channels";

    // 32 s of eight channels at 48 kHz: more samples than two minutes of stereo.
    juce::AudioBuffer<float> huge (8, static_cast<int> (rate * 32.0));
    huge.clear();
    // At 60 BPM the 32 beats fill the whole buffer, so none of it is left out of the count:
    // 1536000 frames in eight channels are 12288000 samples, against 11520000 for two minutes of
    // stereo.
    EXPECT_FALSE (alc::stretchLoopToTempo (huge, { rate, 60, 72, 32 }, {}).has_value()) << "too long";
}
} // namespace
