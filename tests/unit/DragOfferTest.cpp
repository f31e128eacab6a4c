// What a drag of a cached track offers the host (which files, in which order,
// after which checks), and the audio at the host tempo it makes and reuses.

#include "library/DragOffer.h"
#include "bridge/PageBridge.h"
#include "library/DragAudio.h"
#include "library/TrackCache.h"
#include "library/TrackStems.h"
#include "preview/PreviewController.h"
#include "support/LoopMeasures.h"
#include "support/RenderGenerator.h"
#include "support/TrackFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using testing_support::RenderRecipe;

// Gives each test an empty track cache and the helpers to fill it. The cache is cleared before as
// well as after a test, so leftovers of a run that was broken off cannot change the result.
class DragOffer : public ::testing::Test
{
protected:
    void SetUp() override { alc::getTrackCacheRoot().deleteRecursively(); }
    void TearDown() override { alc::getTrackCacheRoot().deleteRecursively(); }

    // Fills a track folder with placeholder text instead of media. That is enough where only names
    // and places count, and it provides the case of a .wav file that holds no audio.
    static juce::File track (const juce::String& id, std::initializer_list<const char*> entries)
    {
        return testing_support::makeTrackFolder (id, entries, juce::String::repeatedString ("x", 100));
    }

    // A request that succeeds unless a test spoils one part of it. Title, key and tempo lead to
    // the name "Deep Groove Am 120 BPM.wav". The render's path does not exist, which shows that an
    // offer is worked out without reading the render.
    static alc::CachedDragRequest request (const char* id, std::optional<alc::DragContent> chosen, bool hostReadsClips)
    {
        alc::CachedDragRequest r;
        r.trackId = id;
        r.chosen = chosen;
        r.hostReadsClips = hostReadsClips;
        r.hostBpm = 120.0;
        r.hostSampleRate = 48000.0;
        r.title = "Deep Groove";
        r.key = "Am";
        r.renders = { { 100, "/nowhere/100.wav" } };
        return r;
    }

    struct StemCase
    {
        const char* stem;
        const char* offered; // below the track folder; null: refused
    };

    // The drag of each stem from the pack in `folder` (track "pack").
    static void expectStemOffers (const juce::File& folder, std::initializer_list<StemCase> cases)
    {
        // A refused stem must come back with no file at all, and an accepted one is the pack's own
        // file, with nothing left to make.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.stem);
            auto r = request ("pack", alc::DragContent::stem, false);
            r.stem = c.stem;
            const auto offer = alc::offerCachedDrag (r);
            if (c.offered == nullptr)
            {
                EXPECT_EQ (offer.refusal, alc::DragRefusal::noStem);
                EXPECT_TRUE (offer.files.isEmpty());
                continue;
            }
            EXPECT_FALSE (offer.refused());
            EXPECT_FALSE (offer.audioToMake);
            // A failed ASSERT returns from this helper only: the remaining stems are skipped,
            // while the calling test goes on.
            ASSERT_EQ (offer.files.size(), 1);
            EXPECT_EQ (offer.files[0], folder.getChildFile (c.offered));
        }
    }
};

TEST_F (DragOffer, OffersAudioByDefaultExceptToTheClipsOwnDawAndChecksWhatItOffers)
{
    using alc::DragContent;
    using alc::DragRefusal;
    track ("loose", { "track.alc" });
    track ("broken-pack", { "Pack/A.als", "Pack/Samples/" });
    const juce::AudioBuffer<float> someAudio (2, 480);
    // This file has the host's rate of 48000 and can be reused. The next one differs only in its
    // rate of 44100, so the rate alone decides that it is made again.
    ASSERT_TRUE (
        alc::writeLoopAsWav (someAudio, 48000.0, track ("made", {}).getChildFile ("Deep Groove Am 120 BPM.wav")));
    ASSERT_TRUE (
        alc::writeLoopAsWav (someAudio, 44100.0, track ("other-rate", {}).getChildFile ("Deep Groove Am 120 BPM.wav")));
    // Has the right name but no WAV content, so finding the file is not enough for reuse.
    track ("not-audio", { "Deep Groove Am 120 BPM.wav" });

    struct Case
    {
        const char* what;
        const char* trackId;
        // Empty when the user has not chosen; then hostReadsClips decides between clip and audio.
        std::optional<DragContent> chosen;
        bool hostReadsClips;
        DragContent content;
        DragRefusal refusal;
        const char* file; // relative to the track folder; "" for none
        // True if the offered file still has to be made. The offer names its path even then.
        bool toMake;
    };
    // Refusals still report the content that was asked for, but offer no file. The pack without
    // samples is refused as a clip and accepted as audio, because the samples are needed only by
    // the set. The id ".." counts as not cached, so it cannot lead out of the cache.
    const Case cases[] = {
        { "any other host: audio",
          "loose",
          {},
          false,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          true },
        { "the clip's own DAW: the clip", "loose", {}, true, DragContent::clip, DragRefusal::none, "track.alc", false },
        { "the user's choice wins",
          "loose",
          DragContent::clip,
          false,
          DragContent::clip,
          DragRefusal::none,
          "track.alc",
          false },
        { "audio chosen in the clip's DAW",
          "loose",
          DragContent::audio,
          true,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          true },
        { "audio made before is reused",
          "made",
          {},
          false,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          false },
        { "audio made at another rate is made again",
          "other-rate",
          {},
          false,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          true },
        { "a file of that name that is no WAV is made again",
          "not-audio",
          {},
          false,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          true },
        { "a pack's set without samples",
          "broken-pack",
          DragContent::clip,
          false,
          DragContent::clip,
          DragRefusal::samplesMissing,
          "",
          false },
        { "audio from a pack needs no samples check",
          "broken-pack",
          {},
          false,
          DragContent::audio,
          DragRefusal::none,
          "Deep Groove Am 120 BPM.wav",
          true },
        { "no track folder, audio", "absent", {}, false, DragContent::audio, DragRefusal::notCached, "", false },
        { "no track folder, clip", "absent", {}, true, DragContent::clip, DragRefusal::notCached, "", false },
        { "an id that climbs out", "..", {}, false, DragContent::audio, DragRefusal::notCached, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto offer = alc::offerCachedDrag (request (c.trackId, c.chosen, c.hostReadsClips));
        EXPECT_EQ (offer.content, c.content);
        EXPECT_EQ (offer.refusal, c.refusal);
        EXPECT_EQ (offer.audioToMake, c.toMake);
        if (juce::String (c.file).isEmpty())
            EXPECT_TRUE (offer.files.isEmpty());
        else
        {
            ASSERT_EQ (offer.files.size(), 1);
            // Made audio lies directly in the track folder, next to the clip, not in a subfolder.
            EXPECT_EQ (offer.files.getFirst(), alc::getTrackCacheFolder (c.trackId).getChildFile (c.file));
        }
    }
}

TEST_F (DragOffer, APacksStemsAreItsOwnAudioFilesInsideItsTrackFolder)
{
    // Covers a subfolder, an extension in capitals and a file that is no audio.
    const auto folder = track ("pack",
                               { "Pack/Set.als",
                                 "Pack/Samples/Kick.wav",
                                 "Pack/Samples/Loops/Bass.FLAC",
                                 "Pack/Samples/Pad.ogg",
                                 "Pack/Samples/Vox.aiff",
                                 "Pack/Samples/notes.txt" });
    track ("elsewhere", { "Secret.wav", "Dir/Inner.wav" });

    // Names are relative to the Samples folder and come in sorted order. The text file is left
    // out, while FLAC in capitals is recognised.
    EXPECT_EQ (alc::listTrackStems ("pack").joinIntoString (","), "Kick.wav,Loops/Bass.FLAC,Pad.ogg,Vox.aiff");
    EXPECT_TRUE (alc::listTrackStems ("elsewhere").isEmpty()) << "not a pack";
    // The id is checked here as well: a path that would arrive at an existing pack by way of the
    // parent folder lists nothing.
    EXPECT_TRUE (alc::listTrackStems ("../pack").isEmpty());

    // A name is judged by where it leads. "Loops/../Pad.ogg" stays inside Samples and is offered,
    // while "../Set.als" leaves it and is refused although the file belongs to the pack. Absolute
    // paths and the empty name are refused too.
    expectStemOffers (folder,
                      { { "Kick.wav", "Pack/Samples/Kick.wav" },
                        { "Loops/Bass.FLAC", "Pack/Samples/Loops/Bass.FLAC" },
                        { "Loops/../Pad.ogg", "Pack/Samples/Pad.ogg" },
                        { "notes.txt", nullptr },
                        { "Missing.wav", nullptr },
                        { "", nullptr },
                        { "../Set.als", nullptr },
                        { "../../../elsewhere/Secret.wav", nullptr },
                        { "/etc/hostname", nullptr } });

    // The page's request names the stem.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("trackId", "pack");
    payload->setProperty ("content", "stem");
    payload->setProperty ("stem", "Kick.wav");
    // The var takes a share in the reference-counted payload and frees it, so the raw pointer
    // above needs no delete.
    const auto fromPage = alc::cachedDragRequestFrom (juce::var (payload), false, 120.0, 48000.0);
    EXPECT_EQ (fromPage.chosen, alc::DragContent::stem);
    EXPECT_EQ (fromPage.stem, "Kick.wav");
}

TEST_F (DragOffer, NoStemIsOfferedThroughALink)
{
    const auto folder = track ("pack", { "Pack/Set.als", "Pack/Samples/Kick.wav" });
    const auto outside = track ("elsewhere", { "Secret.wav", "Dir/Inner.wav" });
    // The file the method is called on is the target, and the argument is where the link goes.
    // This one leads to a file in another track.
    ASSERT_TRUE (
        outside.getChildFile ("Secret.wav").createSymbolicLink (folder.getChildFile ("Pack/Samples/Linked.wav"), true));
    // A linked folder: the file below it is an ordinary one, so the check has to look at the
    // folders on the way as well.
    ASSERT_TRUE (outside.getChildFile ("Dir").createSymbolicLink (folder.getChildFile ("Pack/Samples/Linked"), true));
    // This link stays inside the pack and is refused all the same. Being a link is enough,
    // wherever it points.
    ASSERT_TRUE (folder.getChildFile ("Pack/Samples/Kick.wav")
                     .createSymbolicLink (folder.getChildFile ("Pack/Samples/Alias.wav"), true));

    // The listing applies the same rule, so the page is not shown a stem that the drag would then
    // refuse.
    EXPECT_EQ (alc::listTrackStems ("pack").joinIntoString (","), "Kick.wav");
    expectStemOffers (folder,
                      { { "Kick.wav", "Pack/Samples/Kick.wav" },
                        { "Linked.wav", nullptr },
                        { "Linked/Inner.wav", nullptr },
                        { "Alias.wav", nullptr } });
}

TEST_F (DragOffer, AudioNeedsAHostTempoInRangeAndARenderToMakeItFrom)
{
    track ("loose", { "track.alc" });
    // Zero, values below and above the range, and NaN. NaN needs its own case because every
    // ordered comparison with it is false, so a test for too low or too high alone would let it
    // pass.
    for (const double bpm : { 0.0, 59.9, 180.5, 200.0, std::nan ("") })
    {
        auto r = request ("loose", {}, false);
        r.hostBpm = bpm;
        EXPECT_EQ (alc::offerCachedDrag (r).refusal, alc::DragRefusal::noTempo) << bpm;
    }
    auto r = request ("loose", {}, false);
    // The tempo is valid here, so the missing render is the only possible reason for the refusal.
    r.renders.clear();
    const auto offer = alc::offerCachedDrag (r);
    EXPECT_EQ (offer.refusal, alc::DragRefusal::noRender);
    EXPECT_TRUE (offer.files.isEmpty());
}

TEST_F (DragOffer, TheAudioFileIsNamedByTitleKeyAndTempo)
{
    struct Case
    {
        const char *title, *key;
        double bpm;
        const char *id, *expected;
    };
    // Whole tempos lose their decimals and others keep them. An empty key leaves no double space,
    // and the id stands in for an empty title. Path separators, dots, reserved characters and the
    // line feed turn into single spaces. With nothing usable at all the name is "Loop.wav".
    const Case cases[] = {
        { "Deep Groove", "Am", 120.0, "t1", "Deep Groove Am 120 BPM.wav" },
        { "Deep Groove", "", 97.25, "t1", "Deep Groove 97.25 BPM.wav" },
        { "", "", 120.5, "trk-77", "trk-77 120.5 BPM.wav" },
        { "a/../b\\c:d*e\n", "F#m", 90.0, "t1", "a b c d e F#m 90 BPM.wav" },
        { "", "", 0.0, "", "Loop.wav" },
    };
    for (const auto& c : cases)
    {
        const auto name = alc::audioFileNameFor (c.title, c.key, c.bpm, c.id);
        EXPECT_EQ (name, juce::String (c.expected));
        // The result must also pass the cache's own check for file names, whatever the title
        // contained.
        EXPECT_TRUE (alc::isValidCacheFileName (name)) << name;
    }
}

// Returns an empty buffer if the file is no WAV and leaves rate and bits untouched. The callers
// start them at 0, so their checks fail instead of passing by chance.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate, int& bits)
{
    juce::WavAudioFormat wav;
    // The format takes over the released stream, and the true argument makes it delete the stream
    // even if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    bits = static_cast<int> (reader->bitsPerSample);
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

TEST_F (DragOffer, MadeAudioIsTheRenderAtTheHostTempoWithItsPitchKeptAndLoopsWithoutAClick)
{
    // A 100 BPM render at 44.1 kHz under a 48 kHz host at 120 BPM.
    RenderRecipe recipe;
    recipe.bpm = 100;
    recipe.sampleRate = 44100.0;
    // Without clicks only the steady tone remains, which gives the pitch measurement one clear
    // peak.
    recipe.clickLevel = 0.0f;
    recipe.toneLevel = 0.5f;
    const auto folder = track ("groove", {});
    const auto renderFile = folder.getChildFile ("render-100.wav");
    ASSERT_TRUE (testing_support::writeRender (recipe, renderFile));

    alc::PreviewEngine engine;
    engine.prepare (48000.0, 512);
    alc::PreviewController controller { engine };

    auto r = request ("groove", {}, false);
    // Both renders are 20 BPM away from the host's 120, but only the first exists, so the loop has
    // to come from that one.
    r.renders = { { 100, renderFile.getFullPathName().toStdString() }, { 140, "/nowhere/140.wav" } };
    const auto offer = alc::offerCachedDrag (r);
    ASSERT_TRUE (offer.audioToMake);
    const auto target = offer.files.getFirst();

    ASSERT_TRUE (alc::makeLoopAudio (controller, r.renders, r.hostBpm, target, {}));
    // The two files are the render and the finished loop.
    EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 2)
        << "the temporary was left behind";

    double rate = 0.0;
    int bits = 0;
    const auto audio = readWav (target, rate, bits);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (bits, 24);
    EXPECT_EQ (audio.getNumChannels(), 2);
    // 32 beats at 120 BPM last 16 seconds, which is 768000 frames at 48 kHz. The count must be
    // exact, or the loop would drift against the host with each turn.
    EXPECT_EQ (audio.getNumSamples(), std::llround (32.0 * 60.0 / 120.0 * 48000.0));
    // Merely playing the render faster would raise the tone by 20 percent, far beyond the 1
    // percent allowed.
    EXPECT_NEAR (testing_support::spectralPeakHz (audio, rate, 150.0, 300.0), recipe.toneHz, recipe.toneHz * 0.01);
    // Compares the step from the last frame back to the first, where a bad seam would be heard as
    // a click.
    EXPECT_LT (testing_support::wrapStepRatio (audio), 2.0);

    // Made once per tempo: the next drag at 120 takes it as it is.
    EXPECT_FALSE (alc::offerCachedDrag (r).audioToMake);
}

TEST_F (DragOffer, MadeAudioHasItsBeatsOnTheHostGridFromItsFirstFrame)
{
    RenderRecipe recipe; // clicks on the beats at 100 BPM, 44.1 kHz
    recipe.bpm = 100;
    const auto folder = track ("clicks", {});
    const auto renderFile = folder.getChildFile ("render-100.wav");
    ASSERT_TRUE (testing_support::writeRender (recipe, renderFile));

    alc::PreviewEngine engine;
    engine.prepare (48000.0, 512);
    alc::PreviewController controller { engine };
    const auto target = folder.getChildFile ("clicks 120 BPM.wav");
    ASSERT_TRUE (
        alc::makeLoopAudio (controller, { { 100, renderFile.getFullPathName().toStdString() } }, 120.0, target, {}));

    double rate = 0.0;
    int bits = 0;
    const auto audio = readWav (target, rate, bits);
    const auto clicks = testing_support::findClicks (audio.getReadPointer (0), audio.getNumSamples(), 0.3f, 4800);
    // Stops here if the number is wrong, because the loop below reads 32 entries.
    ASSERT_EQ (clicks.size(), 32u);
    // Beats are 24000 frames apart at this tempo and rate. Each click may be off by 48 frames,
    // which is 1 ms, and since each is measured from the start of the file, an error cannot add up
    // unnoticed.
    for (int beat = 0; beat < 32; ++beat)
        EXPECT_LE (std::abs (clicks[(size_t) beat] - testing_support::beatSample (beat, 48000.0, 120.0)), 48)
            << "beat " << beat;
}

TEST_F (DragOffer, APreviewsStopsAndLoadsDoNotCancelTheAudioBeingMade)
{
    RenderRecipe recipe;
    recipe.bpm = 100;
    const auto folder = track ("groove", {});
    const auto renderFile = folder.getChildFile ("render-100.wav");
    ASSERT_TRUE (testing_support::writeRender (recipe, renderFile));
    const std::map<int, std::string> renders { { 100, renderFile.getFullPathName().toStdString() } };

    alc::PreviewEngine engine;
    engine.prepare (48000.0, 512);
    alc::PreviewController controller { engine };
    // Written by the side job and read by this thread, hence atomic. The job sets made before
    // finished, so once finished is seen, made holds its final value.
    std::atomic<bool> finished { false }, made { false };
    const auto target = folder.getChildFile ("groove 120 BPM.wav");
    // The job works on this test's locals by reference, so they have to outlive it.
    controller.addSideJob (
        [&] (std::function<bool()> cancelled)
        {
            made = alc::makeLoopAudio (controller, renders, 120.0, target, cancelled);
            finished = true;
        });

    // The user plays, stops and plays again meanwhile, as a drag's start does.
    auto* play = new juce::DynamicObject();
    // The template names the same file the job is reading, with {bpm} standing for 100, so preview
    // and job use one render at the same time.
    play->setProperty ("urlTemplate", folder.getChildFile ("render-{bpm}.wav").getFullPathName());
    play->setProperty ("availableBpms", juce::Array<juce::var> { 100 });
    play->setProperty ("trackId", "groove");
    const juce::var request (play);
    for (int round = 0; round < 3; ++round)
    {
        controller.requestPlay (alc::readPlayRequest (request), 120);
        // Drops the loads the preview has pending. The side job must not be counted among them.
        controller.stopAndDropPendingLoads();
    }
    controller.requestPlay (alc::readPlayRequest (request), 120);

    // Waits at most 30 seconds, so a job that was dropped without running fails the test instead
    // of hanging it.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    while (! finished && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (10);
    ASSERT_TRUE (finished);
    // Finishing is not enough: a cancelled job would also set finished, but with made still false.
    EXPECT_TRUE (made);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_TRUE (controller.cancelAllJobs (5000));
}

TEST_F (DragOffer, AudioThatCannotBeMadeLeavesNoFile)
{
    alc::PreviewEngine engine;
    engine.prepare (48000.0, 512);
    alc::PreviewController controller { engine };
    const auto folder = track ("groove", {});
    folder.getChildFile ("bad.wav").replaceWithText ("not audio");
    const auto target = folder.getChildFile ("x.wav");

    // The render exists but cannot be decoded, so the failure comes while the audio is being made.
    EXPECT_FALSE (alc::makeLoopAudio (
        controller, { { 100, folder.getChildFile ("bad.wav").getFullPathName().toStdString() } }, 120.0, target, {}));
    // With no render there is nothing to start from.
    EXPECT_FALSE (alc::makeLoopAudio (controller, {}, 120.0, target, {}));
    // Checked after both failures. A partial file under this name could otherwise be taken for
    // finished audio by a later drag.
    EXPECT_FALSE (target.exists());
}
} // namespace
