#include "plugin/KolvaneProcessor.h"
#include "support/AudioThreadChecks.h"
#include "support/LogTail.h"
#include "support/ScriptedPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
// Each test gets a fresh processor prepared at 48 kHz with stereo blocks of 256 samples, so one
// block lasts about 5.3 ms. Fade and loop lengths in the tests are counted in these blocks.
struct ProcessorFixture : ::testing::Test
{
    // Must stay the first member: members are built in order and destroyed in reverse, so JUCE is
    // running before the processor exists and until after it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    KolvaneProcessor processor;
    testing_support::ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;

    void SetUp() override
    {
        processor.setPlayHead (&playHead);
        // prepareToPlay does not store the rate and block size in the JUCE base class, so they are
        // set separately, as a host wrapper would do.
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    // Runs one silent block with the given tempo. Passing nullopt models a host that reports no
    // tempo.
    void processAt (std::optional<double> bpm)
    {
        playHead.bpm = bpm;
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    // Installs one second of silence as a loop: 48000 samples at 48 kHz, which is two beats at 120
    // bpm. The ASSERT returns only from this helper, so a failure is recorded but the calling test
    // carries on.
    void startPreview()
    {
        auto render = std::make_unique<alc::LoadedRender>();
        render->buffer.setSize (2, 48000);
        render->buffer.clear();
        render->sampleRate = 48000;
        render->loopLength = 48000;
        render->bpm = 120;
        processor.getPreviewEngine().installRender (std::move (render), {});
        ASSERT_TRUE (processor.getPreviewEngine().isPlaying());
    }
};
} // namespace

TEST_F (ProcessorFixture, TempoChangesReachTheMailboxesByRoundedValue)
{
    struct Case
    {
        double tempo;
        int rounded;
        bool inRange;
    };
    const Case cases[] = {
        { 128.0, 128, true }, { 180.4, 180, true }, { 180.5, 181, false }, { 59.5, 60, true }, { 59.4, 59, false }
    };

    for (const auto& c : cases)
    {
        processAt (120.0); // back to the start value, taking what it posts
        int ignored = 0;
        processor.getPreviewController().takeBpmChanged (ignored);
        processor.getPreviewController().takeBpmOutOfRange();

        processAt (c.tempo);
        EXPECT_EQ (processor.getCurrentHostBpm(), c.rounded) << c.tempo;

        // The page shows every tempo, one outside the range too, and is told
        // when previews cannot follow it.
        int bpm = 0;
        EXPECT_TRUE (processor.getPreviewController().takeBpmChanged (bpm)) << c.tempo;
        EXPECT_EQ (bpm, c.rounded);
        EXPECT_EQ ((int) processor.buildPersistedState()["currentHostBpm"], c.rounded) << c.tempo;
        EXPECT_EQ (processor.getPreviewController().takeBpmOutOfRange(), ! c.inRange) << c.tempo;
        EXPECT_FALSE (processor.getPreviewController().takeReloadRequest (bpm)) << "nothing plays";
    }
}

TEST_F (ProcessorFixture, SteadyOrMissingTempoPostsNothing)
{
    // The blocks cover a repeated tempo, then three ways of having none: a position without a
    // tempo, no position, and no play head. The mailboxes are read once afterwards, so a post from
    // any of these blocks would fail the test.
    processAt (120.0);
    processAt (std::nullopt); // a host that stops reporting keeps the last tempo
    playHead.hasPosition = false;
    processAt (std::nullopt);
    processor.setPlayHead (nullptr);
    processAt (std::nullopt);

    int bpm = 0;
    EXPECT_FALSE (processor.getPreviewController().takeBpmChanged (bpm));
    EXPECT_FALSE (processor.getPreviewController().takeBpmOutOfRange());
    EXPECT_EQ (processor.getCurrentHostBpm(), 120);

    playHead.hasPosition = true;
    processor.setPlayHead (&playHead);
    // 128.2 and 128.4 both round to 128. The first is a real change from 120 and its post is taken
    // away, so anything found after the second block would come from comparing unrounded tempos.
    processAt (128.2);
    processor.getPreviewController().takeBpmChanged (bpm);
    processAt (128.4);
    EXPECT_FALSE (processor.getPreviewController().takeBpmChanged (bpm));
}

TEST_F (ProcessorFixture, TempoChangeWhilePlayingReloadsInRangeAndStopsOutside)
{
    startPreview();
    processAt (128.0);
    int bpm = 0;
    ASSERT_TRUE (processor.getPreviewController().takeReloadRequest (bpm));
    EXPECT_EQ (bpm, 128);

    // An out-of-range tempo must not ask for a reload, even though a preview is playing; it raises
    // the flag and starts the stop instead.
    processAt (200.0);
    EXPECT_FALSE (processor.getPreviewController().takeReloadRequest (bpm));
    EXPECT_TRUE (processor.getPreviewController().takeBpmOutOfRange());

    // The stop fades out over 50 ms: a handful of blocks later nothing plays.
    for (int i = 0; i < 20; ++i)
        processAt (200.0);
    // Twenty blocks of 256 samples are about 107 ms at 48 kHz, roughly twice the fade.
    EXPECT_FALSE (processor.getPreviewEngine().isPlaying());
    EXPECT_TRUE (processor.getPreviewController().takePlaybackStopped());
}

// Hosts change the sample rate by releasing and preparing again (some prepare
// twice). The playing preview is reloaded for the new rate; a preview already
// stopped, or a prepare at the same rate, is left as the release had it.
TEST_F (ProcessorFixture, ASampleRateChangeReloadsThePlayingPreview)
{
    struct Case
    {
        const char* name;
        bool stoppedFirst;
        bool release;
        double newRate;
        bool reloads;
    };

    for (const auto& c : { Case { "release, prepare at 44.1 kHz", false, true, 44100.0, true },
                           Case { "prepare at 96 kHz without a release", false, false, 96000.0, true },
                           Case { "release, prepare at the same rate", false, true, 48000.0, false },
                           Case { "stopped by the page, then a new rate", true, true, 44100.0, false } })
    {
        SCOPED_TRACE (c.name);
        processor.releaseResources();
        processor.prepareToPlay (48000.0, 256);
        for (int i = 0; i < 20; ++i)
            processAt (120.0);
        int bpm = 0;
        processor.getPreviewController().takeReloadRequest (bpm);
        processor.getPreviewController().takePlaybackStopped();

        startPreview();
        processAt (120.0);
        if (c.stoppedFirst)
            processor.getPreviewController().stop();
        if (c.release)
            processor.releaseResources();
        processor.prepareToPlay (c.newRate, 256);

        bpm = 0;
        EXPECT_EQ (processor.getPreviewController().takeReloadRequest (bpm), c.reloads);
        auto& engine = processor.getPreviewEngine();
        if (c.reloads)
        {
            EXPECT_EQ (bpm, 120);
            // A release is a stop; the reload starts the preview again.
            EXPECT_EQ (engine.isPlaying(), ! c.release);
        }
        else
        {
            EXPECT_FALSE (engine.isPlaying());
            EXPECT_TRUE (engine.isStopping());
        }
    }
}

TEST_F (ProcessorFixture, PersistedStateListsItsKeysInOrder)
{
    processor.getPreviewController().currentTrackId = "track-7";
    const auto state = processor.buildPersistedState();
    auto* object = state.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "at,rt,filterState,currentTrackId,isPlaying,currentHostBpm");
    EXPECT_EQ (state["currentTrackId"].toString(), "track-7");
    EXPECT_FALSE ((bool) state["isPlaying"]);
}

// Saved for the page to restore: a preview whose host calls no blocks does not
// play, even before the editor's poll has stopped it.
TEST_F (ProcessorFixture, PersistedStateSaysPlayingOnlyWhileBlocksCome)
{
    startPreview();
    processAt (120.0);
    EXPECT_TRUE ((bool) processor.buildPersistedState()["isPlaying"]);

    juce::Thread::sleep (600);
    EXPECT_FALSE ((bool) processor.buildPersistedState()["isPlaying"]);
    EXPECT_TRUE (processor.getPreviewEngine().isPlaying()) << "not stopped yet: the poll does that";

    processAt (120.0);
    EXPECT_TRUE ((bool) processor.buildPersistedState()["isPlaying"]);
    processor.releaseResources();
    EXPECT_FALSE ((bool) processor.buildPersistedState()["isPlaying"]);
}

// The Standalone's player gives a play head without a tempo: the page's tempo
// control sets the tempo its blocks play at, within 60..180. A plug-in takes
// its host's tempo and ignores the control.
TEST (StandaloneProcessor, ItsTempoControlDrivesTheTempoItsBlocksPlayAt)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // As JUCE's wrappers make their processor.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    KolvaneProcessor standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    KolvaneProcessor plugin;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    testing_support::ScriptedPlayHead playHead;
    playHead.bpm = std::nullopt;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (auto* processor : { &standalone, &plugin })
    {
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (48000.0, 256);
    }

    struct Case
    {
        int asked, standaloneBpm;
    };
    for (const auto& c : { Case { 100, 100 }, Case { 140, 140 }, Case { 250, 180 }, Case { 20, 60 } })
    {
        for (auto* processor : { &standalone, &plugin })
        {
            processor->setStandaloneTempo (c.asked);
            processor->processBlock (buffer, midi);
        }
        EXPECT_EQ (standalone.getCurrentHostBpm(), c.standaloneBpm) << c.asked;
        EXPECT_EQ ((int) standalone.buildPersistedState()["standaloneTempo"], c.standaloneBpm);
        EXPECT_EQ (plugin.getCurrentHostBpm(), 120) << c.asked;
    }

    int bpm = 0;
    EXPECT_TRUE (standalone.getPreviewController().takeBpmChanged (bpm));
    EXPECT_EQ (bpm, 60);
    EXPECT_FALSE (plugin.getPreviewController().takeBpmChanged (bpm));
    EXPECT_FALSE (plugin.buildPersistedState().getDynamicObject()->hasProperty ("standaloneTempo"));

    // A tempo from a play head wins, as in any host.
    playHead.bpm = 128.0;
    standalone.processBlock (buffer, midi);
    EXPECT_EQ (standalone.getCurrentHostBpm(), 128);
}

namespace
{
// What a host hears of the parameter: values and change gestures.
struct GestureRecorder final : juce::AudioProcessorListener
{
    juce::StringArray calls;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float value) override
    {
        calls.add ("value " + juce::String (value, 2));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { calls.add ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { calls.add ("end"); }
    juce::String take() { return std::exchange (calls, {}).joinIntoString (", "); }
};
} // namespace

TEST_F (ProcessorFixture, PageVolumeReachesTheHostAsOneGesturePerDrag)
{
    GestureRecorder host;
    processor.addListener (&host);

    // A single change (a key press on the slider, an older page) is a gesture of its own.
    processor.setVolumeFromPage (0.25f);
    EXPECT_EQ (host.take(), "begin, value 0.25, end");

    // A drag: one gesture from press to release, however many values between.
    processor.beginVolumeGestureFromPage();
    processor.setVolumeFromPage (0.3f);
    processor.setVolumeFromPage (0.4f);
    processor.beginVolumeGestureFromPage(); // a page that starts over mid-drag
    processor.setVolumeFromPage (0.5f);
    processor.endVolumeGestureFromPage();
    processor.endVolumeGestureFromPage();
    EXPECT_EQ (host.take(), "begin, value 0.30, value 0.40, value 0.50, end");

    // A window closed mid-drag: the gesture ends with it.
    processor.beginVolumeGestureFromPage();
    processor.setVolumeFromPage (0.6f);
    delete processor.createEditor();
    EXPECT_EQ (host.take(), "begin, value 0.60, end");

    processor.removeListener (&host);
    EXPECT_FLOAT_EQ (processor.getParameters()[0]->getValue(), 0.6f);
}

// The page follows the parameter: every change, by the host's automation on
// the audio thread, a restored project or the page, is counted; the value is
// the parameter's.
TEST_F (ProcessorFixture, EveryVolumeChangeIsCountedForThePage)
{
    auto& volume = *processor.getParameters()[0];
    EXPECT_FLOAT_EQ (processor.getVolume(), 0.8f);
    auto count = processor.getVolumeChangeCount();

    std::thread automation ([&] { volume.setValueNotifyingHost (0.35f); });
    automation.join();
    EXPECT_EQ (processor.getVolumeChangeCount(), count + 1);
    EXPECT_FLOAT_EQ (processor.getVolume(), 0.35f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setVolumeFromPage (0.9f);
    EXPECT_EQ (processor.getVolumeChangeCount(), count + 2);

    count = processor.getVolumeChangeCount();
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor.getVolumeChangeCount(), count + 1);
    EXPECT_FLOAT_EQ (processor.getVolume(), 0.35f);

    // The restored volume is the engine's too, and stays so across a prepare.
    processor.releaseResources();
    processor.prepareToPlay (48000.0, 256);
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (render->buffer.getWritePointer (c), 0.5f, 48000);
    render->sampleRate = 48000;
    render->loopLength = 48000;
    render->bpm = 120;
    processor.getPreviewEngine().installRender (std::move (render), {});
    for (int i = 0; i < 40; ++i)
        processAt (120.0);
    EXPECT_NEAR (buffer.getSample (0, 100), 0.5f * 0.35f, 1.0e-4f);
}

TEST_F (ProcessorFixture, NoNonFiniteSampleLeavesProcessBlock)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto huge = std::numeric_limits<float>::max();
    // Besides NaN and the infinities this holds finite values that cause trouble: adding two of
    // the largest floats overflows to infinity, and 1.0e-40 is subnormal. The indexing below takes
    // the remainder by 8, so the length must stay at eight.
    const float hostile[] = { 0.5f, nan, inf, -inf, huge, -huge, 1.0e-40f, -0.5f };

    // Renders as a faulty or crafted file would decode.
    const auto installHostileRender = [&]
    {
        // The right channel runs one value ahead of the left, so at sample 0 the left holds 0.5
        // and the right NaN. The loop is 4800 samples, or 100 ms, short enough to wrap twice
        // within the 40 blocks of a step.
        auto render = std::make_unique<alc::LoadedRender>();
        render->buffer.setSize (2, 4800);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4800; ++k)
                render->buffer.setSample (c, k, hostile[(k + c) % 8]);
        render->sampleRate = 48000;
        render->loopLength = 4800;
        render->bpm = 120;
        processor.getPreviewEngine().installRender (std::move (render), {});
    };

    ASSERT_EQ (processor.getParameters().size(), 1);
    auto* volume = processor.getParameters()[0];

    struct Step
    {
        const char* what;
        std::function<void()> apply;
    };

    // Steps build on each other and nothing is reset between them. The second install therefore
    // meets a render that is already loaded, and the NaN tempo arrives while the position is still
    // infinite.
    const Step steps[] = {
        { "hostile render", installHostileRender },
        { "NaN through the parameter", [&] { volume->setValueNotifyingHost (nan); } },
        { "infinity through the parameter", [&] { volume->setValueNotifyingHost (inf); } },
        { "NaN straight to the engine", [&] { processor.getPreviewEngine().setVolume (nan); } },
        { "crossfade into another hostile render", installHostileRender },
        { "host plays at a NaN position",
          [&]
          {
              playHead.playing = true;
              playHead.ppq = std::numeric_limits<double>::quiet_NaN();
          } },
        { "host plays at an infinite position", [&] { playHead.ppq = std::numeric_limits<double>::infinity(); } },
        { "host reports a NaN tempo", [&] { playHead.bpm = std::numeric_limits<double>::quiet_NaN(); } },
    };

    // Peak over all steps. Without it, a processor that only ever output silence would pass the
    // finite check.
    float loudest = 0.0f;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.apply();

        // 256 is a multiple of 8, so the shift by block number is what brings different hostile
        // values to the same buffer index from one block to the next.
        for (int block = 0; block < 40; ++block)
        {
            // Whatever the host left in the buffer is not ours to pass on.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, hostile[(i + block) % 8]);

            processor.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const auto sample = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (sample)) << "block " << block << " channel " << c << " sample " << i;
                    loudest = std::max (loudest, std::abs (sample));
                }
        }
    }

    EXPECT_GT (loudest, 0.0f) << "the finite samples of the render play";
}

namespace
{
// Builds a one-second sine loop at half amplitude. A whole-number frequency completes whole cycles
// in that second, so the loop joins without a jump.
std::unique_ptr<alc::LoadedRender> toneRender (float frequency, int channels)
{
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (channels, 48000);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 48000; ++i)
            render->buffer.setSample (c, i, 0.5f * std::sin (frequency * (float) i / 48000.0f * 6.2831853f));
    render->sampleRate = 48000;
    render->numChannels = channels;
    render->loopLength = 48000;
    render->bpm = 120;
    return render;
}
} // namespace

// The checks below are only as good as what the counters see: a lock, a
// wait, operator new and malloc on a counted thread must all show.
TEST (AudioThreadChecks, SeeLocksWaitsAndEveryKindOfAllocation)
{
    testing_support::AudioThreadCounts counts;
    {
        // Declared first in the block, so it is destroyed last and the clean-up of the lock,
        // condition and mutex is counted too. The expectations sit outside because the test
        // framework may allocate.
        const testing_support::AudioThreadScope scope (counts);
        std::mutex mutex;
        std::condition_variable condition;
        std::unique_lock<std::mutex> lock (mutex);
        // Nobody notifies this condition; the short timeout ends the wait, and entering it is what
        // has to be counted.
        condition.wait_for (lock, std::chrono::microseconds (1));
        lock.unlock();

        // Through volatile pointers, so the compiler cannot drop the pairs.
        void* (*volatile allocate) (std::size_t) = std::malloc;
        void (*volatile release) (void*) = std::free;
        release (allocate (16));
        auto* volatile object = new int (7);
        delete object;
    }

    EXPECT_GE (counts.allocs, 1);
    EXPECT_GE (counts.frees, 1);
    // Whether malloc and locks can be observed depends on the build, so those checks are
    // conditional, while new and delete must always show. The counts are lower bounds because
    // operator new may itself call malloc.
    if (testing_support::audioThreadChecksSeeMalloc())
    {
        EXPECT_GE (counts.allocs, 2) << "malloc and operator new";
    }
    if (testing_support::audioThreadChecksSeeLocks())
    {
        EXPECT_GE (counts.mutexLocks, 1);
        EXPECT_GE (counts.conditionWaits, 1);
    }
}

// Whole audio callbacks through the processor, across everything a session
// does to them: fade-in, host start and stop, tempo changes in and out of
// range, a crossfade to a new render, volume moves, a mono render on a
// stereo bus, a stop, and the log lines all of these write.
TEST_F (ProcessorFixture, AudioCallbackNeverAllocatesLocksOrWaits)
{
    const testing_support::LogTail log;
    testing_support::AudioThreadCounts audioThread;
    double ppq = 0.0;
    const double beatsPerBlock = 256 * 120.0 / (48000.0 * 60.0);

    const auto blocks = [&] (int count, double bpm, bool hostPlays)
    {
        for (int n = 0; n < count; ++n)
        {
            playHead.playing = hostPlays;
            playHead.ppq = ppq;
            playHead.bpm = bpm;
            buffer.clear();
            {
                const testing_support::AudioThreadScope scope (audioThread);
                processor.processBlock (buffer, midi);
            }
            ppq += beatsPerBlock;
        }
    };

    auto& engine = processor.getPreviewEngine();
    engine.installRender (toneRender (220.0f, 2), {});
    blocks (20, 120.0, false); // fade-in, first block
    blocks (5, 128.0, false); // in-range tempo change while playing: reload request
    blocks (30, 128.0, true); // host starts: fade, then synced
    engine.installRender (toneRender (330.0f, 1), {}); // crossfade to a mono render
    processor.setVolumeFromPage (0.3f);
    blocks (30, 128.0, true);
    blocks (30, 128.0, false); // host stops: graceful fade-out
    engine.installRender (toneRender (440.0f, 2), {});
    blocks (10, 120.0, false);
    blocks (10, 200.0, false); // out of range: stop
    processor.prepareToPlay (48000.0, 256); // a slow set-up block must not hide the next stream's
    processor.setRateAndBufferSizeDetails (1.0e12, 256); // every block now counts as slow
    blocks (2, 200.0, false);

    EXPECT_TRUE (audioThread.isClean()) << audioThread.allocs << " allocations, " << audioThread.frees << " frees, "
                                        << audioThread.mutexLocks << " mutex locks, " << audioThread.conditionWaits
                                        << " condition waits";

    // The path did write its lines, so the log's real-time entry was covered.
    EXPECT_FALSE (log.lines ("[PLAY-CHAIN] firstBlock").isEmpty());
    EXPECT_FALSE (log.lines ("[BPM] processBlock").isEmpty());
    EXPECT_FALSE (log.lines ("[FADE]").isEmpty());
    EXPECT_FALSE (log.lines ("[PERF] processBlock").isEmpty());
    EXPECT_FALSE (engine.isPlaying());
}
