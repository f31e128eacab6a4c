/*
 * Renders blocks through a preview engine and compares the samples with formulas for its fades,
 * crossfades, gain ramps and read positions. A test builds a render of known content, installs it
 * as the loader would, renders blocks as the audio thread would, then takes the events and frees
 * the retired renders as the message thread would. Many tests first play eight blocks, 4096
 * frames, because the fade-in lasts 3840 and later levels are then steady. The fixture adds up the
 * heap traffic of the blocks it renders and demands zero at the end. Near the end, a plain
 * sample-by-sample loop serves as the reference for the engine's own.
 */
#include "preview/PreviewEngine.h"
#include "diagnostics/DiagnosticLog.h"
#include "preview/TransportWatch.h"
#include "support/AudioThreadChecks.h"
#include "support/LogTail.h"
#include "support/ScriptedPlayHead.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using HeapCounts = testing_support::AudioThreadCounts;
using CountHeapHere = testing_support::AudioThreadScope;
} // namespace

//==============================================================================
namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr int crossfadeSamples = 3840; // 80 ms
constexpr int fadeOutSamples = 2400; // 50 ms
constexpr int gainRampSamples = 480; // 10 ms
// The float 0.8 widened to double, so the expected values carry the rounding of a float gain.
constexpr double defaultGain = static_cast<double> (0.8f);
constexpr double halfPi = juce::MathConstants<double>::halfPi;

// Distinct values along the loop, so that a wrong read position shows.
float pattern (juce::int64 k) { return 0.001f * static_cast<float> (k % 997 + 1); }

// The pattern climbs from 0.001 to 0.997 and starts over every 997 frames. It is never zero, so a
// silent sample cannot pass for a played one.
double patternAt (juce::int64 k) { return static_cast<double> (pattern (k)); }

// The loop spans the whole buffer, and the rate defaults to the host's, since the engine refuses a
// render made for another one.
std::unique_ptr<alc::LoadedRender>
    makeRender (int channels, int length, const std::function<float (int, int)>& sampleAt, int sampleRate = 48000)
{
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            render->buffer.setSample (c, k, sampleAt (c, k));

    render->sampleRate = sampleRate;
    render->numChannels = channels;
    render->loopLength = length;
    render->bpm = 120;
    return render;
}

// With a constant level the read position drops out, and the output shows nothing but gain and
// fades.
std::unique_ptr<alc::LoadedRender> constantRender (float value, int length = 20000)
{
    return makeRender (2, length, [value] (int, int) { return value; });
}

// The second channel is the first one negated, so swapped or doubled channels show.
std::unique_ptr<alc::LoadedRender> patternRender (int length = 20000)
{
    return makeRender (2, length, [] (int c, int k) { return c == 0 ? pattern (k) : -pattern (k); });
}

using testing_support::ScriptedPlayHead;

double loopPhase (double quarterNotes)
{
    // A loop is 32 quarter notes long. The remainder keeps the sign of its input, so pre-roll
    // needs the correction: -0.5 gives -0.5, then 31.5, a phase of about 0.984. A position of
    // 100.3 gives 4.3, about 0.134.
    auto r = std::fmod (quarterNotes, 32.0);
    return (r < 0.0 ? r + 32.0 : r) / 32.0;
}

// Linear interpolation of a render's channel 0 at a real read position.
double readAt (const std::function<float (int, int)>& sampleAt, double w, int length)
{
    const auto j = static_cast<int> (std::floor (w)) % length;
    const auto frac = w - std::floor (w);
    const auto a = static_cast<double> (sampleAt (0, j));
    // The neighbour of the last frame is frame 0. In a loop of 6400, position 6399.5 is the mean
    // of frames 6399 and 0.
    const auto b = static_cast<double> (sampleAt (0, (j + 1) % length));
    return a + frac * (b - a);
}

using testing_support::LogTail;

testing::AssertionResult
    samplesMatch (const std::vector<float>& got, const std::function<double (int)>& expected, double tolerance)
{
    for (int t = 0; t < static_cast<int> (got.size()); ++t)
    {
        const auto want = expected (t);

        if (std::abs (static_cast<double> (got[(size_t) t]) - want) > tolerance)
            return testing::AssertionFailure()
                   << "sample " << t << ": got " << got[(size_t) t] << ", expected " << want;
    }

    return testing::AssertionSuccess();
}
} // namespace

//==============================================================================
class PreviewEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fetched before the first counted block, so that any set-up on first use cannot be
        // charged to the audio thread.
        alc::DiagnosticLog::instance();
        engine.prepare (hostRate, blockSize);
    }

    void TearDown() override
    {
        // Cleared by the test that allocates inside a counted scope on purpose.
        if (audioMustNotTouchHeap)
        {
            EXPECT_EQ (audioHeap.allocs, 0) << "allocations on the audio thread";
            EXPECT_EQ (audioHeap.frees, 0) << "frees on the audio thread";
        }
    }

    // One block as the audio thread renders it, into a cleared buffer.
    const juce::AudioBuffer<float>&
        render (int numSamples = blockSize, juce::AudioPlayHead* head = nullptr, int channels = 2)
    {
        // Resized and cleared before the counting scope opens, so that only the engine's own heap
        // traffic is counted. The buffer is reused: a reference returned earlier shows the newest
        // block, so samples must be checked or copied before the next call.
        block.setSize (channels, numSamples, false, false, true);
        block.clear();

        const CountHeapHere audioThread (audioHeap);
        engine.renderBlock (block, head, 120.0);
        return block;
    }

    // Blocks of blockSize until total samples are rendered; per channel.
    std::vector<std::vector<float>> play (int total, juce::AudioPlayHead* head = nullptr, int channels = 2)
    {
        std::vector<std::vector<float>> result ((size_t) channels);

        // Works in whole blocks and rounds up: a request for 3000 frames yields six blocks, 3072
        // frames. Each block is copied out before the next one overwrites it.
        for (int done = 0; done < total; done += blockSize)
        {
            const auto& b = render (blockSize, head, channels);

            for (int c = 0; c < channels; ++c)
                result[(size_t) c].insert (
                    result[(size_t) c].end(), b.getReadPointer (c), b.getReadPointer (c) + blockSize);
        }

        return result;
    }

    // Drops the engine's answer. Tests that care whether a render was accepted call the engine
    // directly.
    void install (std::unique_ptr<alc::LoadedRender> render) { engine.installRender (std::move (render), {}); }

    bool blockIsSilent() const
    {
        // Looks at the last block alone, and demands exact zeros rather than a low level.
        for (int c = 0; c < block.getNumChannels(); ++c)
            if (block.getMagnitude (c, 0, block.getNumSamples()) > 0.0f)
                return false;

        return true;
    }

    alc::PreviewEngine engine;
    juce::AudioBuffer<float> block;
    HeapCounts audioHeap;
    bool audioMustNotTouchHeap = true;
};

//==============================================================================
TEST_F (PreviewEngineTest, HeapCountingSeesTheAudioThread)
{
    {
        const CountHeapHere audioThread (audioHeap);
        juce::AudioBuffer<float> scratch (2, 64);
        // Called by name, not through a new-expression, so the optimiser may
        // not elide the pair: sanitizer builds count only operator new/delete.
        ::operator delete (::operator new (sizeof (int)));
    }

    // A lower bound, as the number of allocations behind a buffer depends on the build.
    EXPECT_GE (audioHeap.allocs, 1);
    EXPECT_GE (audioHeap.frees, 1);
    audioMustNotTouchHeap = false;
}

TEST_F (PreviewEngineTest, RenderInstalledWhileIdleFadesInLinearlyFromLoopStart)
{
    const LogTail log;
    install (patternRender());

    // Frame 0 sounds at 1/3840 of full level and frame 3839 reaches it. The last 256 of these 4096
    // frames are at full level.
    const auto out = play (8 * blockSize);

    EXPECT_TRUE (samplesMatch (
        out[0],
        [] (int t) { return patternAt (t) * defaultGain * std::min (1.0, (t + 1) / (double) crossfadeSamples); },
        1e-6));
    EXPECT_TRUE (samplesMatch (
        out[1],
        [] (int t) { return -patternAt (t) * defaultGain * std::min (1.0, (t + 1) / (double) crossfadeSamples); },
        1e-6));

    EXPECT_TRUE (engine.isPlaying());
    EXPECT_DOUBLE_EQ (engine.getProgress(), 8.0 * blockSize / 20000.0);
    EXPECT_TRUE (engine.takeFirstBlockEvent());
    EXPECT_FALSE (engine.takeFirstBlockEvent());
    // Logged for the first of the eight blocks and not again.
    EXPECT_EQ (log.count ("[PLAY-CHAIN] firstBlock (win) | numSamples=512"), 1);
}

TEST_F (PreviewEngineTest, CrossfadeIsEqualPowerAndTheOldRenderIsFreedByThePoll)
{
    install (patternRender());
    play (11 * blockSize);
    // Frame 5632 of the old render. Its loop of 20000 frames does not end within the next 4096, so
    // the expectation needs no wrap.
    const juce::int64 swapAt = 11 * blockSize;

    const LogTail log;
    install (constantRender (0.25f));

    // The outgoing render carries on from where it was; the new one starts at 0.
    const auto out = play (8 * blockSize);
    EXPECT_EQ (log.count ("[CROSSFADE] swap while playing, fadeOutPos=" + juce::String (swapAt)), 1);
    EXPECT_TRUE (samplesMatch (
        out[0],
        [&] (int t)
        {
            // The crossfade position after frame t. At t = 1919 it is 0.5 and both weights are
            // about 0.707.
            const auto x = static_cast<double> (std::min (1.0f, static_cast<float> (t + 1) / crossfadeSamples));
            // From frame 3839 on the old render no longer takes part.
            if (x >= 1.0)
                return 0.25 * defaultGain;
            return (std::cos (x * halfPi) * patternAt (swapAt + t) + std::sin (x * halfPi) * 0.25) * defaultGain;
        },
        1e-5));

    // Halfway through, both renders sound at about -3 dB.
    EXPECT_NEAR (std::cos (0.5 * halfPi), std::sqrt (0.5), 1e-12);

    // Separate counts for the thread that polls, so that its frees are not charged to the audio
    // thread's total.
    HeapCounts poll;
    {
        const CountHeapHere messageThread (poll);
        engine.releaseRetired();
    }
    EXPECT_GT (poll.frees, 0) << "the ended crossfade's render waits for the poll";

    HeapCounts secondPoll;
    {
        const CountHeapHere messageThread (secondPoll);
        engine.releaseRetired();
    }
    EXPECT_EQ (secondPoll.frees, 0);
}

// Without a poll (no editor open) the renders let go wait for the loader's
// next install, which frees them: never the audio thread.
TEST_F (PreviewEngineTest, RendersLetGoAreFreedByTheNextInstallNeverByTheAudioThread)
{
    install (constantRender (0.5f));
    play (8 * blockSize);
    install (constantRender (0.25f));
    // Long enough for the crossfade to end. The first render is then done with, but nobody has
    // freed it yet.
    play (8 * blockSize);

    HeapCounts loader;
    {
        const CountHeapHere loaderThread (loader);
        // The new render is built inside the scope too, which adds allocations, so only the frees
        // are judged.
        install (constantRender (0.125f));
    }
    EXPECT_GT (loader.frees, 0) << "the first render, let go after its crossfade";

    play (8 * blockSize);
    // The last of 4096 frames lies past the crossfade, so it is the new render alone: 0.125 times
    // 0.8, or 0.1.
    EXPECT_FLOAT_EQ (block.getSample (0, blockSize - 1), 0.125f * 0.8f);

    // Installs faster than the audio thread takes them: only the latest plays,
    // the superseded ones are freed by the loader.
    for (const float level : { 0.1f, 0.2f, 0.3f })
        install (constantRender (level));
    play (8 * blockSize);
    EXPECT_FLOAT_EQ (block.getSample (0, blockSize - 1), 0.3f * 0.8f);
}

// The state the page reads says stopped as soon as the stop is asked for; the
// fade is only how it sounds.
TEST_F (PreviewEngineTest, StopDuringCrossfadeIsReportedAtOnceAndFadesTheMixOut)
{
    install (constantRender (0.5f));
    play (8 * blockSize);
    install (constantRender (0.25f));
    // One block puts the crossfade at 512 of 3840 frames when the stop comes.
    play (blockSize);

    engine.requestStop();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());
    EXPECT_TRUE (engine.isStopping());
    const auto out = play (5 * blockSize);

    EXPECT_TRUE (samplesMatch (
        out[0],
        [] (int t)
        {
            // The crossfade runs on beneath the fade-out. It gets no further than (512 + 2560) /
            // 3840 = 0.8 in these five blocks, so no clamp at 1 is needed.
            const auto x = static_cast<double> (static_cast<float> (blockSize + t + 1) / crossfadeSamples);
            // Reaches zero at frame 2399. At frame 1199 the fade is at one half, while the
            // crossfade stands at 1712 / 3840, about 0.446.
            const auto f = std::max (0.0, 1.0 - (t + 1) / (double) fadeOutSamples);
            return (std::cos (x * halfPi) * 0.5 + std::sin (x * halfPi) * 0.25) * defaultGain * f;
        },
        1e-5));

    EXPECT_FALSE (engine.isStopping());
    // The event was handed out when the stop was requested. The end of the fade must not raise a
    // second one.
    EXPECT_FALSE (engine.takeStoppedEvent());

    render();
    EXPECT_TRUE (blockIsSilent());

    // A stop while nothing plays tells nobody anything.
    engine.requestStop();
    render();
    EXPECT_TRUE (blockIsSilent());
    EXPECT_FALSE (engine.takeStoppedEvent());
    EXPECT_FALSE (engine.isPlaying());
}

TEST_F (PreviewEngineTest, InstallCancelsAStopInProgress)
{
    install (constantRender (0.5f));
    play (8 * blockSize);
    engine.requestStop();
    EXPECT_TRUE (engine.takeStoppedEvent());
    // One block into the fade-out, with 1888 of its 2400 frames still to go when the next render
    // arrives.
    play (blockSize);

    install (constantRender (0.25f));
    // True from the install on, before any block has played the new render.
    EXPECT_TRUE (engine.isPlaying());
    const auto out = play (16 * blockSize);

    EXPECT_TRUE (engine.isPlaying());
    EXPECT_FALSE (engine.takeStoppedEvent());
    EXPECT_FLOAT_EQ (out[0].back(), 0.25f * 0.8f);
}

TEST_F (PreviewEngineTest, SyncedPlaybackReadsAtTheHostsLoopPhase)
{
    constexpr int length = 6400;
    // The ramp makes a sample name its own read position: value times 6400 is the frame. At 32
    // quarter notes a loop, one quarter note covers 200 frames.
    const std::function<float (int, int)> ramp = [] (int, int k) { return static_cast<float> (k) / length; };
    install (makeRender (1, length, ramp));
    play (8 * blockSize); // fade-in done

    ScriptedPlayHead head;
    head.playing = true;
    head.bpm = 120.0;
    head.ppq = 0.0;
    render (blockSize, &head); // the faded start block

    // 1/24000 of a quarter note. From 31.99 the loop's end is 0.01 away, so that block wraps after
    // 240 of its 512 frames.
    const double beatsPerSample = 120.0 / (48000.0 * 60.0);

    struct Case
    {
        double ppq;
        const char* what;
    };

    for (const auto& c : { Case { 0.0, "loop start" },
                           Case { 16.0, "middle" },
                           Case { 31.99, "just before the end: wraps within the block" },
                           Case { 32.01, "just past the end: near the start" },
                           Case { -0.5, "pre-roll" },
                           Case { -32.25, "pre-roll a loop back" },
                           Case { 100.3, "fourth loop" } })
    {
        SCOPED_TRACE (c.what);
        // The position jumps freely between cases. A synced block reads from the position the host
        // gives it and carries nothing over from the block before.
        head.ppq = c.ppq;
        const auto& b = render (blockSize, &head);
        const std::vector<float> out (b.getReadPointer (0), b.getReadPointer (0) + blockSize);

        EXPECT_TRUE (samplesMatch (
            out,
            [&] (int i)
            { return defaultGain * readAt (ramp, loopPhase (i * beatsPerSample + c.ppq) * length, length); },
            1e-5));
        // Progress is the phase at the block's end, not at its start.
        EXPECT_NEAR (engine.getProgress(), loopPhase (blockSize * beatsPerSample + c.ppq), 1e-12);
    }

    // 31.99 starts at the end of the loop, 32.01 at its start.
    head.ppq = 31.99;
    EXPECT_GT (render (blockSize, &head).getSample (0, 0), 0.79f);
    head.ppq = 32.01;
    EXPECT_LT (render (blockSize, &head).getSample (0, 0), 0.01f);
}

TEST_F (PreviewEngineTest, HostStartFadesOneBlockThenSyncsAndHostStopFadesOutFromTheHostsPhase)
{
    constexpr int length = 20000;
    const LogTail log;
    install (patternRender (length));
    play (8 * blockSize);
    // The frame at which free-running playback stands when the host starts.
    const juce::int64 pos = 8 * blockSize;

    ScriptedPlayHead head;
    head.bpm = 120.0;
    head.playing = true;
    head.ppq = 8.0;

    // The starting block still reads the free-running position and fades from full level to 1/512.
    // The switch to the host's position comes with the next block, out of near silence, which
    // avoids a jump.
    const auto& fading = render (blockSize, &head);
    for (int i : { 0, 100, 511 })
        EXPECT_NEAR (fading.getSample (0, i), patternAt (pos + i) * defaultGain * (1.0 - i / (double) blockSize), 1e-6)
            << i;

    const double beatsPerSample = 120.0 / (48000.0 * 60.0);
    const std::function<float (int, int)> source = [] (int c, int k) { return c == 0 ? pattern (k) : -pattern (k); };
    // The scripted head does not advance by itself, so this block also starts at beat 8, a quarter
    // of the loop, frame 5000. It overwrites the samples of the fading block, which is why those
    // were checked first.
    const auto& synced = render (blockSize, &head);
    for (int i : { 0, 100, 511 })
        EXPECT_NEAR (synced.getSample (0, i),
                     defaultGain * readAt (source, loopPhase (8.0 + i * beatsPerSample) * length, length),
                     1e-6)
            << i;

    EXPECT_EQ (log.count ("[FADE] shouldFadeOutThisBuffer started (host transport START)"), 1);

    // The host stops at beat 12: playback continues from there on its own clock,
    // at full level for this block, then fades out over 50 ms.
    head.playing = false;
    head.ppq = 12.0;
    // Beat 12 of 32 in 20000 frames is frame 7500.
    const juce::int64 resume = static_cast<juce::int64> (length * loopPhase (12.0));
    const auto out = play (6 * blockSize, &head);

    EXPECT_TRUE (samplesMatch (
        out[0],
        [&] (int t)
        {
            // Full level for 512 frames, then down to zero over 2400: one half at frame 1711,
            // silent from 2911 on. The 3072 frames played cover both.
            const auto f = t < blockSize ? 1.0 : std::max (0.0, 1.0 - (t - blockSize + 1) / (double) fadeOutSamples);
            return patternAt (resume + t) * defaultGain * f;
        },
        1e-6));
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("[FADE] host STOP — graceful fade-out")), 1);
    EXPECT_TRUE (
        log.inOrder ({ "[TRANSPORT] START, ppq=0.0000, bpm=120.00, bufferSR=48000, hostSR=48000, numSamples=512",
                       "[TRANSPORT] STOP, ppq=0.0000, bpm=120.00",
                       "[MODE] free -> synced",
                       "[TRANSPORT] START, ppq=8.0000" }));
}

TEST_F (PreviewEngineTest, APreviewStartedWhileTheHostRollsFadesInFromTheHostsPhase)
{
    constexpr int length = 20000;
    const LogTail log;
    const std::function<float (int, int)> source = [] (int c, int k) { return c == 0 ? pattern (k) : -pattern (k); };
    const double beatsPerSample = 120.0 / (48000.0 * 60.0);

    ScriptedPlayHead head;
    head.bpm = 120.0;
    head.playing = true;

    // Beat 8 falls on frame 5000 exactly, beat 13.25 on 8281.25, between two frames, so the second
    // pass also needs interpolation.
    for (const double ppq : { 8.0, 13.25 })
    {
        SCOPED_TRACE (ppq);
        head.ppq = ppq;
        install (patternRender (length));

        // Its first sample is the host's position, faded in from there: no
        // block from the loop's start comes first.
        const auto& first = render (blockSize, &head);
        for (int i : { 0, 100, 511 })
            EXPECT_NEAR (first.getSample (0, i),
                         defaultGain * (i + 1) / (double) crossfadeSamples
                             * readAt (source, loopPhase (ppq + i * beatsPerSample) * length, length),
                         1e-6)
                << i;

        // The fade-out must be over before the next install, or the new render would crossfade
        // with the old one instead of fading in alone.
        engine.requestStop();
        play (8 * blockSize, &head); // faded out: the next one starts from silence again
    }

    // The host was already rolling when each preview began, so there was no free-running sound to
    // fade out.
    EXPECT_EQ (log.count ("[FADE] shouldFadeOutThisBuffer started (host transport START)"), 0);
}

TEST_F (PreviewEngineTest, RenderChannelsAreSpreadOverTheOutputs)
{
    struct Case
    {
        int renderChannels;
        int outputs;
    };

    for (const auto& c : { Case { 1, 2 }, Case { 2, 6 }, Case { 2, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.renderChannels << " into " << c.outputs);
        // A new engine for each case, so that the loop starts at frame 0 and no crossfade with the
        // previous case gets in.
        alc::PreviewEngine fresh;
        fresh.prepare (hostRate, blockSize);
        fresh.installRender (
            makeRender (c.renderChannels, 20000, [] (int ch, int k) { return (ch + 1) * pattern (k); }), {});

        juce::AudioBuffer<float> out;
        for (int n = 0; n < 9; ++n)
        {
            out.setSize (c.outputs, blockSize);
            out.clear();
            // Opened after the buffer is resized, since that may allocate.
            const CountHeapHere audioThread (audioHeap);
            fresh.renderBlock (out, nullptr, 120.0);
        }

        const juce::int64 start = 8 * blockSize;
        for (int ch = 0; ch < c.outputs; ++ch)
        {
            // Outputs beyond the render's channels repeat its last one: with two channels into
            // six, outputs 1 to 5 carry channel 1. Channel 1 is twice channel 0, so at frame 4103
            // the expected samples are about 0.093 and 0.186.
            const auto source = std::min (ch, c.renderChannels - 1) + 1;
            EXPECT_NEAR (out.getSample (ch, 7), source * patternAt (start + 7) * defaultGain, 1e-6) << "channel " << ch;
        }
    }
}

// The loader installs and the poll frees while the audio thread plays: no
// block is skipped or silenced, and the audio thread neither allocates, frees,
// locks nor waits. Equal renders crossfaded with equal-power weights never dip
// below either, so any lost block shows as a quiet sample.
TEST_F (PreviewEngineTest, InstallsRacingTheAudioThreadNeverCostItABlock)
{
    install (constantRender (0.5f, 4800));
    play (8 * blockSize); // past the fade-in

    const LogTail log;
    std::atomic<bool> loaderDone { false };
    HeapCounts racing;
    // Not atomic: the audio thread alone touches it until the join, and the test reads it after.
    float quietest = 1.0f;

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> out (2, 64);
            const CountHeapHere audioThread (racing);

            // Plays 2000 blocks at least, and goes on until the loader has finished, so that no
            // install escapes the race.
            for (int n = 0; n < 2000 || ! loaderDone; ++n)
            {
                out.clear();
                engine.renderBlock (out, nullptr, 120.0);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 64; ++i)
                        quietest = std::min (quietest, std::abs (out.getSample (c, i)));
            }
        });

    for (int n = 0; n < 300; ++n)
    {
        EXPECT_TRUE (engine.installRender (constantRender (0.5f, 4800), { { 120, "render" } }));
        // Polls after every third install, so that retired renders are freed now by the poll, now
        // by the install.
        if (n % 3 == 0)
            engine.releaseRetired();
        std::this_thread::yield();
    }

    loaderDone = true;
    audio.join();

    // The sum of the two equal-power weights does not fall below 1, so two renders at 0.5 stay at
    // 0.4 or above after the gain. The factor 0.999 allows for rounding.
    EXPECT_GE (quietest, 0.5f * 0.8f * 0.999f);
    EXPECT_TRUE (racing.isClean()) << racing.allocs << " allocations, " << racing.frees << " frees, "
                                   << racing.mutexLocks << " locks, " << racing.conditionWaits << " waits";
    EXPECT_EQ (log.count ("[SPINLOCK_FAIL]"), 0);
    // Guards against an empty pass: some installs must have met a playing render.
    EXPECT_GT (log.count ("[CROSSFADE] swap while playing"), 0);
}

// The first block after an install plays the new render and reports it.
TEST_F (PreviewEngineTest, TheBlockAfterAnInstallIsItsFirst)
{
    install (patternRender());
    // The install alone is no first block. The event comes from the audio thread's rendering.
    EXPECT_FALSE (engine.takeFirstBlockEvent());
    EXPECT_FLOAT_EQ (render().getSample (0, 0), pattern (0) * 0.8f / crossfadeSamples);
    EXPECT_TRUE (engine.takeFirstBlockEvent());
    EXPECT_FALSE (engine.takeFirstBlockEvent());
}

TEST_F (PreviewEngineTest, NothingIsAddedWithoutAPlayableRender)
{
    struct Case
    {
        const char* what;
        // A factory rather than a render, because the cases are copied into a list and a unique
        // pointer cannot be.
        std::function<std::unique_ptr<alc::LoadedRender>()> make;
    };

    for (const auto& c : { Case { "no render", [] { return std::unique_ptr<alc::LoadedRender>(); } },
                           Case { "empty buffer", [] { return std::make_unique<alc::LoadedRender>(); } },
                           Case { "loop length 0",
                                  []
                                  {
                                      auto r = constantRender (0.5f);
                                      r->loopLength = 0;
                                      return r;
                                  } } })
    {
        SCOPED_TRACE (c.what);
        alc::PreviewEngine fresh;
        fresh.prepare (hostRate, blockSize);

        // In the case without a render nothing is installed, and an idle engine gets a stop
        // request instead.
        if (auto r = c.make())
            fresh.installRender (std::move (r), {});
        else
            fresh.requestStop();

        juce::AudioBuffer<float> out (2, blockSize);
        out.clear();
        {
            const CountHeapHere audioThread (audioHeap);
            fresh.renderBlock (out, nullptr, 120.0);
        }
        EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
        EXPECT_EQ (out.getMagnitude (1, blockSize), 0.0f);
    }
}

TEST_F (PreviewEngineTest, VolumeChangesRampLinearlyOverTenMillisecondsAndOutlastAPrepare)
{
    install (constantRender (0.5f));
    play (8 * blockSize);

    struct Case
    {
        float requested;
        // The gain after clamping to the range 0 to 1: a request for 2 reaches 1, one for -1
        // reaches 0.
        double reached;
    };

    double from = defaultGain;

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // A non-finite gain leaves the target where it was.
    for (const auto& c : { Case { 0.3f, 0.3f },
                           Case { 2.0f, 1.0 },
                           Case { -1.0f, 0.0 },
                           Case { 0.6f, 0.6f },
                           Case { nan, 0.6f },
                           Case { inf, 0.6f },
                           Case { -inf, 0.6f } })
    {
        SCOPED_TRACE (c.requested);
        engine.setVolume (c.requested);
        // 1024 frames hold the whole ramp of 480 and its level stretch. From 0.8 to 0.3 the gain
        // is 0.55 at frame 239, which gives a sample of 0.275.
        const auto out = play (2 * blockSize);
        EXPECT_TRUE (samplesMatch (
            out[0],
            [&] (int t)
            { return 0.5 * (from + (c.reached - from) * std::min (1.0, (t + 1) / (double) gainRampSamples)); },
            1e-6));
        // Each case ramps from where the last one ended, so their order matters. The non-finite
        // ones follow 0.6 and must stay flat there.
        from = c.reached;
    }

    // The gain is the parameter's, not the stream's: a prepare (a new rate or
    // block size) keeps it, from the first sample on.
    engine.prepare (hostRate, blockSize);
    EXPECT_FLOAT_EQ (render().getSample (0, 0), 0.5f * 0.6f);
    engine.prepare (hostRate, 2 * blockSize);
    EXPECT_FLOAT_EQ (render().getSample (0, 0), 0.5f * 0.6f);
}

// A render converted for the old rate would play at the wrong speed and pitch:
// it is let go, and the render for the new rate fades in. A host's rate
// change releases first (a stop the page hears) and prepares.
TEST_F (PreviewEngineTest, PrepareAtANewRateLetsTheRenderGoUntilOneForTheNewRateArrives)
{
    install (constantRender (0.5f));
    play (8 * blockSize);

    const LogTail log;
    engine.release();
    // The result tells whether the loaded render was let go: true here, false further down when
    // the rate stays or moves by half a hertz.
    EXPECT_TRUE (engine.prepare (44100.0, blockSize));
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());

    play (4 * blockSize);
    EXPECT_TRUE (blockIsSilent());
    EXPECT_FALSE (engine.isStopping());
    EXPECT_EQ (log.count ("[PREPARE] sampleRate: 48000 -> 44100, samplesPerBlock: 512 -> 512"), 1);
    EXPECT_EQ (
        log.count ("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=48000, New host SR=44100"),
        1);

    // A render still converted for 48 kHz (a load racing the prepare) is refused.
    EXPECT_FALSE (engine.installRender (constantRender (0.25f), {}));
    play (blockSize);
    EXPECT_TRUE (blockIsSilent());

    auto reloaded = constantRender (0.25f);
    reloaded->sampleRate = 44100;
    EXPECT_TRUE (engine.installRender (std::move (reloaded), {}));
    const auto out = play (8 * blockSize);
    // The fade keeps its 80 ms, so at 44.1 kHz it takes 3528 frames instead of 3840.
    const auto fadeIn = (int) std::floor (44100.0 * 0.08);
    EXPECT_TRUE (samplesMatch (
        out[0], [&] (int t) { return 0.25 * 0.8 * std::min (1.0, (t + 1) / (double) fadeIn); }, 1e-5));
    EXPECT_EQ (log.count ("[WARNING] SR mismatch!"), 0);

    // Within a hertz, or at the same rate, the render plays on.
    for (const auto rate : { 44100.0, 44100.5 })
    {
        EXPECT_FALSE (engine.prepare (rate, blockSize)) << rate;
        // At full level from the first sample, 0.25 times 0.8, so the prepare did not start
        // another fade-in.
        EXPECT_FLOAT_EQ (render().getSample (0, 0), 0.25f * 0.8f) << rate;
    }
}

// A host that stops calling blocks (no device, a suspended track): the
// message thread stops the preview without a fade, once, and nothing of it
// sounds when blocks come again.
TEST_F (PreviewEngineTest, WithoutBlocksThePreviewStopsWithoutAFadeAndStaysSilent)
{
    install (constantRender (0.5f));
    play (8 * blockSize);
    // Takes the start event of this render, so that a later one could only come from a render that
    // should not sound.
    engine.takeFirstBlockEvent();
    // The clock is passed in as an argument, so the pauses below are simulated by adding to this
    // value, without sleeping.
    const auto lastBlock = juce::Time::getMillisecondCounter();

    EXPECT_TRUE (engine.isProcessing (lastBlock + 150));
    // The counter is unsigned, so a plain difference of -5 would wrap to a huge pause. This case
    // must count as a fresh block.
    EXPECT_TRUE (engine.isProcessing (lastBlock - 5)) << "a block newer than the clock read by the caller";
    EXPECT_FALSE (engine.stopIfNotProcessing (lastBlock + 150));
    EXPECT_TRUE (engine.isPlaying());

    EXPECT_FALSE (engine.isProcessing (lastBlock + 400));
    EXPECT_TRUE (engine.stopIfNotProcessing (lastBlock + 400));
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());
    EXPECT_FALSE (engine.stopIfNotProcessing (lastBlock + 450)) << "stopped once";
    EXPECT_FALSE (engine.takeStoppedEvent());

    render();
    EXPECT_TRUE (blockIsSilent()) << "no remainder of a fade";
    EXPECT_FALSE (engine.isStopping());
    engine.requestStop(); // the user's, later: the cut render stays silent
    play (4 * blockSize);
    EXPECT_TRUE (blockIsSilent());

    // A render that arrives while no blocks come waits in vain: it is stopped
    // too, and never heard later.
    install (constantRender (0.25f));
    EXPECT_TRUE (engine.isPlaying());
    // Without a first block, the time since the last one decides, so a render that never sounded
    // is stopped as well.
    EXPECT_TRUE (engine.stopIfNotProcessing (juce::Time::getMillisecondCounter() + 1000));
    EXPECT_TRUE (engine.takeStoppedEvent());
    play (4 * blockSize);
    EXPECT_TRUE (blockIsSilent());
    EXPECT_FALSE (engine.takeFirstBlockEvent());

    // The host's release: not processing from then on, the preview stopped.
    install (constantRender (0.25f));
    play (blockSize);
    engine.release();
    // A block was rendered a moment ago, so by the clock alone the engine would still count as
    // processing. The release overrides that at once.
    EXPECT_FALSE (engine.isProcessing (juce::Time::getMillisecondCounter()));
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());

    // Long blocks: four of them may pass before the host counts as idle.
    engine.prepare (hostRate, 8192);
    render (8192);
    // A block of 8192 frames lasts about 171 ms and four of them about 683, so 500 ms is still
    // within bounds. With blocks of 512, a pause of 400 was already too long.
    EXPECT_TRUE (engine.isProcessing (juce::Time::getMillisecondCounter() + 500));
}

TEST_F (PreviewEngineTest, AStopBetweenInstallAndFirstBlockMeansItNeverSounds)
{
    install (constantRender (0.5f));
    engine.requestStop();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_TRUE (engine.takeStoppedEvent());

    play (4 * blockSize);
    EXPECT_TRUE (blockIsSilent());
    EXPECT_FALSE (engine.takeFirstBlockEvent());
    EXPECT_FALSE (engine.isStopping());

    // A stop that the install follows is cancelled by it.
    engine.requestStop();
    install (constantRender (0.5f));
    play (blockSize);
    EXPECT_TRUE (engine.isPlaying());
    EXPECT_TRUE (engine.takeFirstBlockEvent());
}

TEST_F (PreviewEngineTest, AStopWhileNoRenderIsLeftEndsAtOnce)
{
    install (constantRender (0.5f));
    play (2 * blockSize);
    engine.prepare (96000.0, blockSize);
    engine.requestStop();
    // The new rate has taken the render away without a release, yet the preview still counted as
    // playing, so the stop has something to report.
    EXPECT_TRUE (engine.takeStoppedEvent());

    render();
    // There is nothing left to fade, so the stop is over within this block rather than after 50
    // ms.
    EXPECT_TRUE (blockIsSilent());
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_FALSE (engine.isStopping());
}

// setVolume from a message-like thread, installs from a loader-like thread and
// polls, all while the audio thread renders: run under ThreadSanitizer.
TEST_F (PreviewEngineTest, ThreadsMeetOnlyThroughAtomicsAndTheHandover)
{
    std::atomic<bool> audioDone { false };
    std::atomic<bool> loaderDone { false };
    float loudest = 0.0f;

    std::thread audio (
        [&]
        {
            ScriptedPlayHead head;
            head.bpm = 120.0;
            juce::AudioBuffer<float> out (2, 64);

            // The audio thread outlasts the loader, and the polling thread outlasts both, so all
            // three overlap until the loader's last install.
            for (int n = 0; n < 6000 || ! loaderDone; ++n)
            {
                // The host starts or stops every 500 blocks, so installs and stop requests meet
                // free-running, synced and fading blocks.
                head.playing = (n / 500) % 2 == 1;
                head.ppq = n * 64 * (120.0 / (48000.0 * 60.0));
                out.clear();
                engine.renderBlock (out, &head, 120.0);
                loudest = std::max (loudest, out.getMagnitude (0, 64));
            }

            audioDone = true;
        });

    std::thread loader (
        [&]
        {
            for (int n = 0; n < 40; ++n)
            {
                engine.installRender (constantRender (0.5f, 4800), { { 120, "render" } });
                std::this_thread::yield();
            }

            loaderDone = true;
        });

    int polls = 0;
    while (! audioDone)
    {
        engine.setVolume ((polls % 10) / 10.0f);
        engine.releaseRetired();
        engine.takeStoppedEvent();
        engine.takeFirstBlockEvent();
        engine.getProgress();
        engine.copyRenders();
        // Spaced out, so that renders get to play between the stops.
        if (polls % 50 == 0)
            engine.requestStop();
        ++polls;
        std::this_thread::yield();
    }

    audio.join();
    loader.join();
    engine.releaseRetired();

    // Two renders at 0.5 mixed with equal-power weights peak just above 0.7.
    EXPECT_LE (loudest, 0.75f);
    // One install lists one entry, so the count shows that the lists of forty installs replaced
    // each other instead of piling up.
    EXPECT_EQ (engine.copyRenders().size(), 1u);
}

//==============================================================================
TEST (TransportWatch, LogsEachChangeOnce)
{
    alc::DiagnosticLog::instance();
    const LogTail log;
    alc::TransportWatch watch;

    // synced, free, ppq, bpm, bufferRate, hostRate, n, expected
    watch.update (false, true, 0.0, 120.0, 44100, 48000.0, 512, 512);
    // The shorter block is the one thing that changed, so it alone is logged.
    watch.update (false, true, 0.0, 120.0, 44100, 48000.0, 256, 512);
    // A tempo drift of 0.3 is not logged, and neither is the block size of 256 a second time.
    watch.update (false, true, 0.0, 120.3, 44100, 48000.0, 256, 512);
    watch.update (true, false, 4.0, 121.0, 44100, 48000.0, 512, 512);
    // Neither synced nor free means stopped, which ends the run with a line of its own.
    watch.update (false, false, 5.0, 121.0, 44100, 48000.0, 128, 512);
    // A new start repeats the start line and the rate warning, but not the tempo, which is still
    // 121.
    watch.update (false, true, 0.0, 121.0, 44100, 48000.0, 512, 512);

    const auto lines = log.lines();
    const char* expected[] = {
        "[TRANSPORT] START, ppq=0.0000, bpm=120.00, bufferSR=44100, hostSR=48000, numSamples=512",
        "[WARNING] SR mismatch! buffer=44100, host=48000",
        "[BPM] 0.0 -> 120.0",
        "[BUFFER_SPLIT] numSamples=256, expected=512",
        "[MODE] free -> synced",
        "[BPM] 120.0 -> 121.0",
        "[TRANSPORT] STOP, ppq=5.0000, bpm=121.00",
        "[BUFFER_SPLIT] numSamples=128, expected=512",
        "[TRANSPORT] START, ppq=0.0000, bpm=121.00, bufferSR=44100, hostSR=48000, numSamples=512",
        "[WARNING] SR mismatch! buffer=44100, host=48000",
    };

    // Stops the test on a different count, as the loop below indexes the expected lines by the
    // logged ones.
    ASSERT_EQ (lines.size(), (int) std::size (expected)) << lines.joinIntoString ("\n");
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].endsWith (expected[i])) << lines[i];
}

//==============================================================================
namespace
{
// The render loop written the plain way, sample by sample with modulo, floor
// and fmod, for a host at 48 kHz with the volume at its default: what the
// engine's chunked loop must reproduce.
class PlainRenderLoop
{
public:
    // The ramp needs its length before an install can start it.
    PlainRenderLoop() { crossfade.reset (crossfadeSamples); }

    void install (const alc::LoadedRender& render)
    {
        if (current.has_value())
        {
            // The outgoing loop takes over the current read position, so that it plays on without
            // a jump while the new one starts at 0.
            outgoing = current;
            fadeOutPosition = position;
        }

        // Copies the samples, so the caller may hand the render itself to the engine afterwards.
        current = Loop { render.buffer, render.loopLength };
        // Puts the ramp back to 0 before aiming at 1. After a finished crossfade it would
        // otherwise stay at 1, and the new loop would come in at full level.
        crossfade.setCurrentAndTargetValue (0.0);
        crossfade.setTargetValue (1.0);
        position = 0;
    }

    juce::AudioBuffer<float> render (int n, int outputs, bool synced, double ppq, double bpm, bool fadeOutBlock)
    {
        juce::AudioBuffer<float> out (outputs, n);
        out.clear();
        const auto g = static_cast<float> (defaultGain);
        const double beatsPerSample = bpm / (hostRate * 60.0);

        for (int i = 0; i < n; ++i)
        {
            // Advanced once per frame, outside the channel loop, so that all outputs share one
            // crossfade position. The first frame gets 1/3840.
            const auto x = static_cast<float> (crossfade.getNextValue());
            const float fadeOut = fadeOutBlock ? 1.0f - static_cast<float> (i) / static_cast<float> (n) : 1.0f;
            const double phase = synced ? loopPhase (i * beatsPerSample + ppq) : 0.0;
            const auto idx = position % current->length;

            // Synced blocks leave the free-running position alone, since they read by phase.
            if (! synced)
                ++position;

            for (int c = 0; c < outputs; ++c)
            {
                float v = synced ? current->interpolated (c, phase) : current->at (c, idx);
                v *= g;
                v *= fadeOut;

                if (outgoing.has_value() && x < 1.0f)
                {
                    // In sync both loops are read at the same phase, each scaled by its own
                    // length, so they stay aligned even when the lengths differ.
                    const float o = synced ? outgoing->interpolated (c, phase)
                                           : outgoing->at (c, (fadeOutPosition + i) % outgoing->length);
                    out.getWritePointer (c)[i] = std::cos (x * juce::MathConstants<float>::halfPi) * o * g
                                                 + std::sin (x * juce::MathConstants<float>::halfPi) * v;
                }
                else
                {
                    // A first render fades in linearly here. Once the ramp is at 1, the factor
                    // changes nothing.
                    out.getWritePointer (c)[i] = v * x;
                }
            }
        }

        // Moved after the loop, because the reads above already add the frame index to it.
        if (outgoing.has_value() && ! synced)
            fadeOutPosition += n;

        return out;
    }

private:
    struct Loop
    {
        juce::AudioBuffer<float> buffer;
        juce::int64 length;

        const float* channel (int c) const { return buffer.getReadPointer (std::min (c, buffer.getNumChannels() - 1)); }

        float at (int c, juce::int64 k) const { return channel (c)[k]; }

        float interpolated (int c, double phase) const
        {
            const auto w = phase * static_cast<double> (length);
            // The phase is below 1, but its product with the length may round up to the length
            // itself, which the modulo takes back to 0. For 3001 frames at phase 31.99 / 32 the
            // position is about 3000.06, and the neighbour is frame 0.
            const auto j = static_cast<juce::int64> (w) % length;
            const auto frac = static_cast<float> (w - std::floor (w));
            return channel (c)[j] + frac * (channel (c)[(j + 1) % length] - channel (c)[j]);
        }
    };

    std::optional<Loop> current;
    std::optional<Loop> outgoing;
    juce::int64 position = 0;
    juce::int64 fadeOutPosition = 0;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> crossfade;
};

// Loops of odd lengths with content beyond the loop's end, so that any read
// past a wrap shows.
std::unique_ptr<alc::LoadedRender> oddLoop (int channels, int loopLength, float seed)
{
    auto render = makeRender (channels,
                              loopLength + 700,
                              [seed] (int c, int k)
                              { return std::sin (seed * static_cast<float> (k + 1) + static_cast<float> (c)); });
    // Overrides the length set by the helper, which spans all 700 extra frames. Those must stay
    // unheard.
    render->loopLength = loopLength;
    return render;
}
} // namespace

// Free-running, crossfading, the host-start block, synced play across loop
// wraps and pre-roll, tempo changes and a synced crossfade, in blocks smaller
// and larger than the loops: the engine matches the plain loop sample for
// sample on every output (a stereo render spread over three, a mono one).
TEST_F (PreviewEngineTest, RenderLoopMatchesThePlainSampleBySampleLoop)
{
    constexpr int outputs = 3;
    PlainRenderLoop plain;
    ScriptedPlayHead head;
    int blockIndex = 0;

    // The engine gets a play head and must work out for itself when to sync and when to fade. The
    // reference is told both, so each call states the behaviour expected of that block.
    const auto renderBoth = [&] (int n, bool hostPlaying, double ppq, double bpm, bool synced, bool fadeOutBlock)
    {
        head.playing = hostPlaying;
        head.ppq = ppq;
        head.bpm = bpm;
        const auto& got = render (n, &head, outputs);
        const auto want = plain.render (n, outputs, synced, ppq, bpm, fadeOutBlock);
        SCOPED_TRACE ("block " + std::to_string (blockIndex++) + " of " + std::to_string (n) + " frames, ppq "
                      + std::to_string (ppq) + ", bpm " + std::to_string (bpm));

        for (int c = 0; c < outputs; ++c)
        {
            const std::vector<float> channel (got.getReadPointer (c), got.getReadPointer (c) + n);
            EXPECT_TRUE (samplesMatch (
                channel, [&] (int i) { return static_cast<double> (want.getSample (c, i)); }, 1e-6))
                << "output " << c;
        }
    };

    const auto installBoth = [&] (std::unique_ptr<alc::LoadedRender> render)
    {
        // The reference goes first, because the next line moves the render away.
        plain.install (*render);
        install (std::move (render));
    };

    installBoth (oddLoop (2, 3001, 0.013f));
    // The block of 4000 starts at frame 1230, so the loop's wrap at 3001 and the end of the
    // fade-in at 3840 both fall inside it.
    for (const int n : { 64, 37, 1000, 129, 4000, 1 })
        renderBoth (n, false, 0.0, 120.0, false, false);

    installBoth (oddLoop (1, 2203, 0.021f));
    // A mono loop replaces a stereo one. The block of 3000 covers frames 1141 to 4140, with the
    // wrap at 2203 and the crossfade's end inside it.
    for (const int n : { 300, 777, 64, 3000, 500 })
        renderBoth (n, false, 0.0, 120.0, false, false);

    renderBoth (256, true, 5.0, 120.0, false, true); // the host starts: one block fades out

    struct SyncedBlock
    {
        int n;
        double ppq;
        double bpm;
    };

    // 63.95 at tempo 143 passes the loop's end after about 1007 frames. The huge position is a
    // multiple of 32 plus 31.999, so it must wrap after 24 frames just as a small one would, in
    // spite of coarser rounding.
    for (const auto& b : { SyncedBlock { 512, 31.99, 120.0 },
                           SyncedBlock { 200, -0.7, 97.3 },
                           SyncedBlock { 1500, 63.95, 143.0 },
                           SyncedBlock { 64, 100.3, 60.0 },
                           SyncedBlock { 129, 1.0e9 + 31.999, 120.0 } })
        renderBoth (b.n, true, b.ppq, b.bpm, true, false);

    installBoth (oddLoop (2, 4801, 0.017f));
    // The first three blocks add up to 3900 frames, so the crossfade ends late in the third. The
    // last one starts just before zero and is past it from its fourth frame on.
    for (const auto& b : { SyncedBlock { 700, 31.9, 120.0 },
                           SyncedBlock { 1200, 31.999, 175.0 },
                           SyncedBlock { 2000, -32.25, 88.0 },
                           SyncedBlock { 64, -0.0001, 120.0 } })
        renderBoth (b.n, true, b.ppq, b.bpm, true, false);

    // Two renders of one loop length, crossfading in blocks of 1 to 4096
    // frames at a tempo the renders were not made for: the crossfade ends
    // and the loop wraps inside the last block.
    installBoth (oddLoop (2, 4801, 0.029f));
    double ppq = 31.9;
    // The block of 4096 starts 128 frames after the install. From 31.9 at tempo 131 the loop wraps
    // near frame 2199, and the crossfade ends at 3840, both within that block.
    for (const int n : { 63, 1, 64, 4096, 64 })
    {
        renderBoth (n, true, ppq, 131.0, true, false);
        // Advances the position as a rolling host would, so that the blocks join without a gap
        // whatever their sizes.
        ppq += n * 131.0 / (hostRate * 60.0);
    }
}
