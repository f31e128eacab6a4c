/*
 * Runs alc::seedFreeTracksFrom on the bundled free tracks or on small made-up ones and checks what
 * stands in the track cache afterwards. A pass stages a track, patches its clips there and then
 * moves it into the cache; when nothing failed, the sentinel is written and lets later passes
 * return early. The tests follow this through the files on disk and the [SEED] log lines, whose
 * wording they therefore pin down. They share one cache location, so the fixture empties it around
 * each test. Failures come from size limits, blocked folders, raised cancel flags and passes
 * running at once.
 */
#include "library/LibrarySeeder.h"
#include "library/StagingFolder.h"

#include "core/Paths.h"
#include "library/TrackCache.h"
#include "library/TrackEntry.h"
#include "support/ClipFiles.h"
#include "support/FileTimes.h"
#include "support/Listings.h"
#include "support/LogTail.h"
#include "support/SampleReferences.h"
#include "support/TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#if ! defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// Kept in the order in which a first pass logs them, which one test compares element by element.
// Other tests pick single tracks by index, so reordering the list changes what they work on.
const juce::StringArray bundledTrackIds { "zarnu-free-dust-and-neon",
                                          "zarnu-free-dusty-break",
                                          "zarnu-free-night-drive" };
constexpr int bundledClipCount = 6; // four in the pack, one per loose track

juce::File bundledFreeTracks() { return juce::File (ZARNU_SOURCE_DIR).getChildFile ("Resources/free-tracks"); }
// Lies in the cache root itself, so clearing the cache removes it too and the next pass has to
// run.
juce::File sentinel() { return alc::getTrackCacheRoot().getChildFile (alc::paths::seedSentinelFileName); }

// The new log lines as plain strings, for the matchers.
class Log
{
public:
    std::vector<std::string> lines (const juce::String& prefix = {}) const { return strings (tail.lines (prefix)); }

private:
    // Starts with the Log object, so where a test declares its Log decides which lines it sees: it
    // must stand before the pass under test and after any preparing pass.
    LogTail tail;
};

void writeZeros (const juce::File& file, size_t bytes)
{
    juce::MemoryBlock zeros (bytes, true);
    // A failed ASSERT leaves only this function, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (zeros.getData(), zeros.getSize()));
}

bool seed (const juce::File& freeTracks)
{
    // A flag that stays down, for the passes that are meant to run to their end. Tests that cancel
    // call seedFreeTracksFrom with their own flag.
    std::atomic<bool> cancel { false };
    return alc::seedFreeTracksFrom (freeTracks, cancel);
}

// A cached track is whole: every file of its bundle folder, samples byte for
// byte, and every clip pointing at samples that exist and decode.
void expectWholeTrack (const juce::File& bundled, const juce::String& trackId)
{
    SCOPED_TRACE (trackId.toStdString());
    const auto source = bundled.getChildFile (trackId);
    const auto cached = alc::getTrackCacheFolder (trackId);
    // Compares the complete lists, so a file too many fails as well as one too few. Tests that
    // leave files of their own in a track have to remove them before they call this.
    ASSERT_EQ (filesBelow (cached), filesBelow (source));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& path : filesBelow (source))
    {
        const auto file = cached.getChildFile (path);
        // Patching rewrites the clips, so they cannot match the bundle byte for byte; they are
        // judged by the sample references they hold instead.
        if (! file.hasFileExtension ("alc"))
        {
            EXPECT_TRUE (file.hasIdenticalContentTo (source.getChildFile (path))) << path;
            continue;
        }
        EXPECT_THAT (strings (brokenSampleReferences (file)), IsEmpty()) << path;
        for (const auto& reference : readSampleReferences (file))
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (reference.path)));
            // Has to be an ASSERT: the next line uses the reader, which is null when no format can
            // open the file.
            ASSERT_NE (reader, nullptr) << reference.path;
            EXPECT_GT (reader->lengthInSamples, 44100) << reference.path;
        }
    }
}

class LibrarySeeder : public ::testing::Test
{
protected:
    void SetUp() override { clearCache(); }
    void TearDown() override
    {
        // One test makes the cache root read-only, and what lies in it could not be deleted until
        // that is undone.
        alc::getTrackCacheRoot().setReadOnly (false, true);
        clearCache();
        fixtures.deleteRecursively();
    }

    // Called around each test and also inside tests that need an empty cache for each case or
    // round.
    static void clearCache()
    {
        const auto root = alc::getTrackCacheRoot();
        root.deleteRecursively();
        root.deleteFile();
        alc::getSeedStagingFolder().deleteRecursively();
    }

    // A free-tracks folder of small loose tracks: a clip and a sample of
    // `sampleBytes` each.
    juce::File makeFreeTracks (std::initializer_list<std::pair<const char*, size_t>> tracks)
    {
        const auto folder = fixtures.getChildFile ("free-tracks");
        for (const auto& [id, sampleBytes] : tracks)
        {
            const auto track = folder.getChildFile (id);
            writeZeros (track.getChildFile ("Loop.wav"), sampleBytes);
            // The clip names Samples/Loop.wav and an absolute path from elsewhere, while the
            // sample lies right beside the clip, so neither reference fits until the clip is
            // patched.
            writeGzipFile (track.getChildFile ("Loop_Am.alc"),
                           clipDocumentXml (sampleReferenceXml ("Samples/Loop.wav", "/elsewhere/Loop.wav")));
        }
        return folder;
    }

    const juce::File fixtures = juce::File (temporaryHome()).getChildFile ("seeding-fixtures");
};
} // namespace

TEST_F (LibrarySeeder, FirstPassCopiesEveryFreeTrackPatchesItsClipsAndWritesTheSentinel)
{
    Log log;
    EXPECT_TRUE (seed (bundledFreeTracks()));

    const auto lines = log.lines ("[SEED]");
    // Guards the access to lines[0] that follows.
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines[0], "[SEED] checking: " + bundledFreeTracks().getFullPathName().toStdString());
    EXPECT_THAT (log.lines ("[SEED] seeded: "),
                 ElementsAre ("[SEED] seeded: " + bundledTrackIds[0].toStdString(),
                              "[SEED] seeded: " + bundledTrackIds[1].toStdString(),
                              "[SEED] seeded: " + bundledTrackIds[2].toStdString()));
    EXPECT_EQ (log.lines ("[SEED] patching ALC: ").size(), (size_t) bundledClipCount);
    // The escape is an em dash in UTF-8. seeded counts tracks and patched counts clips, hence 3
    // and 6 for the same pass.
    EXPECT_THAT (log.lines ("[SEED] done"),
                 ElementsAre (std::string ("[SEED] done \xe2\x80\x94 seeded=3 patched=6 failed=0")));
    EXPECT_THAT (log.lines ("[PATCH] modified="), testing::Each ("[PATCH] modified=yes"));

    EXPECT_EQ (sentinel().loadFileAsString(), "unknown+dirty=true");
    for (const auto& id : bundledTrackIds)
        expectWholeTrack (bundledFreeTracks(), id);
    EXPECT_THAT (strings (alc::listCachedTrackIds()), testing::UnorderedElementsAreArray (strings (bundledTrackIds)));
    // Staging must leave nothing behind once the tracks have been moved into the cache.
    EXPECT_THAT (filesBelow (alc::getSeedStagingFolder()), IsEmpty());
}

TEST_F (LibrarySeeder, ACurrentSentinelSkipsThePassAndAnyOtherTextRepeatsIt)
{
    struct Case
    {
        const char* sentinelText;
        bool passRuns;
    };
    // White space around the text is ignored, so the first three cases all count as current. Other
    // text, or none at all, makes the pass run again.
    for (const auto& c : { Case { "unknown+dirty=true", false },
                           Case { "unknown+dirty=true\n", false },
                           Case { "  unknown+dirty=true\r\n", false },
                           Case { "1.0.17+abc (dirty=false)", true },
                           Case { "", true } })
    {
        SCOPED_TRACE (c.sentinelText);
        clearCache();
        // Seeds first, so that the tracks are in place and the sentinel's text is the one thing
        // that differs between the cases.
        ASSERT_TRUE (seed (bundledFreeTracks()));
        sentinel().replaceWithText (c.sentinelText, false, false, nullptr);

        Log log;
        EXPECT_TRUE (seed (bundledFreeTracks()));
        if (c.passRuns)
        {
            // Every track is cached already: only patched again, each clip marked.
            EXPECT_THAT (log.lines ("[SEED] seeded: "), IsEmpty());
            EXPECT_EQ (log.lines ("[SEED] patching ALC: ").size(), (size_t) bundledClipCount);
            EXPECT_THAT (log.lines ("[SEED] patching ALC: "), testing::Each (testing::EndsWith (" (cached)")));
            EXPECT_THAT (log.lines ("[SEED] done"),
                         ElementsAre (std::string ("[SEED] done \xe2\x80\x94 seeded=0 patched=6 failed=0")));
            EXPECT_EQ (sentinel().loadFileAsString(), "unknown+dirty=true");
        }
        else
        {
            // A pass that is skipped reports success and does not even log that it is checking.
            EXPECT_THAT (log.lines ("[SEED]"), IsEmpty());
        }
    }
}

TEST_F (LibrarySeeder, ATrackTheUserAlreadyHasIsPatchedButNeverOverwritten)
{
    const auto id = bundledTrackIds[2];
    const auto cached = alc::getTrackCacheFolder (id);
    // Copied by hand and not by a pass, so there is no sentinel and the clip still has the
    // references of the bundle.
    ASSERT_TRUE (bundledFreeTracks().getChildFile (id).copyDirectoryTo (cached));
    const auto userFile = cached.getChildFile ("My notes.txt");
    userFile.replaceWithText ("mine");
    const auto sample = cached.getChildFile ("Night_Drive_Bass_Am_118.ogg");
    // No longer audio at all: if the pass restored the sample from the bundle, the text would be
    // gone.
    sample.replaceWithText ("a sample the user edited");

    Log log;
    EXPECT_TRUE (seed (bundledFreeTracks()));

    EXPECT_THAT (log.lines ("[SEED] seeded: "),
                 testing::Not (testing::Contains ("[SEED] seeded: " + id.toStdString())));
    EXPECT_THAT (log.lines ("[SEED] patching ALC: Night_Drive"),
                 ElementsAre ("[SEED] patching ALC: Night_Drive_Bass_Am_118.alc (cached)"));
    // Two tracks are new, but the clips of all three are patched, which again makes six.
    EXPECT_THAT (log.lines ("[SEED] done"),
                 ElementsAre (std::string ("[SEED] done \xe2\x80\x94 seeded=2 patched=6 failed=0")));
    EXPECT_EQ (userFile.loadFileAsString(), "mine");
    EXPECT_EQ (sample.loadFileAsString(), "a sample the user edited");
    EXPECT_THAT (strings (brokenSampleReferences (cached.getChildFile ("Night_Drive_Bass_Am_118.alc"))), IsEmpty());
}

// A cache seeded by a version that kept no entries: the free tracks get the
// bundle's entry and renders, and nothing else of them changes.
TEST_F (LibrarySeeder, FreeTracksSeededBeforeEntriesWereKeptGetTheirEntry)
{
    ASSERT_TRUE (seed (bundledFreeTracks()));
    std::map<juce::String, std::vector<std::string>> before;
    for (const auto& id : bundledTrackIds)
    {
        // Only the entry goes; the sentinel of the first pass stays and is still current. The
        // missing entry alone must therefore bring the next pass to act.
        ASSERT_TRUE (alc::trackEntryFolder (alc::getTrackCacheFolder (id)).deleteRecursively());
        before[id] = filesBelow (alc::getTrackCacheFolder (id));
    }

    Log log;
    EXPECT_TRUE (seed (bundledFreeTracks()));
    EXPECT_EQ (log.lines ("[SEED] entry added: ").size(), (size_t) bundledTrackIds.size());
    for (const auto& id : bundledTrackIds)
    {
        expectWholeTrack (bundledFreeTracks(), id);
        const auto stored = alc::readTrackEntry (alc::getTrackCacheFolder (id));
        EXPECT_EQ (stored.state, alc::StoredTrackEntry::State::ok) << id;
        // Reading the entry without an error is not enough: the list of BPMs found locally must
        // also match the one the entry names.
        EXPECT_EQ (stored.localRenderBpms, stored.entry.renderBpms) << id;
    }

    // Once there, later starts do nothing at all.
    Log later;
    EXPECT_TRUE (seed (bundledFreeTracks()));
    EXPECT_THAT (later.lines ("[SEED]"), IsEmpty());
}

TEST_F (LibrarySeeder, NothingToSeedWithoutAFreeTracksFolder)
{
    Log log;
    // A folder that is not there counts as success, and the pass may not create the cache root as
    // a side effect.
    EXPECT_TRUE (seed (fixtures.getChildFile ("no-such-folder")));
    EXPECT_THAT (log.lines ("[SEED]"), IsEmpty());
    EXPECT_FALSE (alc::getTrackCacheRoot().exists());
}

#if ! defined(_WIN32)
TEST_F (LibrarySeeder, ACopyFailingMidwayLeavesNoTrackAndWithholdsTheSentinelUntilALaterPassSucceeds)
{
    // Writes beyond 1 MiB fail (as on a full disk) instead of raising SIGXFSZ.
    constexpr rlim_t limit = 1024 * 1024;
    // 1000 bytes stay below the limit and 3 MiB exceed it, so the first track succeeds and the
    // copy of the second breaks off after a part has been written.
    const auto freeTracks = makeFreeTracks ({ { "a-small", 1000 }, { "b-large", 3 * limit } });
    rlimit original {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &original), 0);
    // The default action of SIGXFSZ ends the process. Ignored, the signal lets the write return an
    // error that the seeder can handle.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // Lowers only the soft limit. The hard one stays as it was, so the original can be set again
    // without special rights.
    limited.rlim_cur = limit;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    Log log;
    const auto ok = seed (freeTracks);

    // Restored before the first expectation, because the limit holds for the whole process and
    // would also hit later writes of the test itself.
    setrlimit (RLIMIT_FSIZE, &original);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (ok);
    EXPECT_THAT (log.lines ("[SEED] copy failed: "), ElementsAre ("[SEED] copy failed: b-large"));
    EXPECT_THAT (log.lines ("[SEED] done"),
                 ElementsAre (std::string ("[SEED] done \xe2\x80\x94 seeded=1 patched=1 failed=1")));
    EXPECT_THAT (
        log.lines ("[SEED] 1 "),
        ElementsAre (std::string ("[SEED] 1 failures \xe2\x80\x94 sentinel withheld, will retry next launch")));
    EXPECT_FALSE (sentinel().exists());
    // The track that succeeded stays although the pass failed, which is why the retry seeds
    // b-large only.
    EXPECT_TRUE (alc::isTrackCached ("a-small"));
    EXPECT_FALSE (alc::getTrackCacheFolder ("b-large").exists()) << "a half-copied track stands in the cache";
    EXPECT_THAT (filesBelow (alc::getSeedStagingFolder()), IsEmpty());

    Log retry;
    EXPECT_TRUE (seed (freeTracks));
    EXPECT_THAT (retry.lines ("[SEED] seeded: "), ElementsAre ("[SEED] seeded: b-large"));
    // The full 3'145'728 bytes show that the retry started afresh and did not keep the part copied
    // before.
    EXPECT_TRUE (alc::getTrackCacheFolder ("b-large").getChildFile ("Loop.wav").getSize() == 3 * limit);
    EXPECT_EQ (sentinel().loadFileAsString(), "unknown+dirty=true");
}
#endif

TEST_F (LibrarySeeder, ACacheFolderThatCannotBeCreatedFailsEveryTrackWithoutADoneLine)
{
    // A file where the cache root should be: no folder can be made below it.
    ASSERT_TRUE (alc::getTrackCacheRoot().getParentDirectory().createDirectory());
    ASSERT_TRUE (alc::getTrackCacheRoot().replaceWithText ("not a folder"));

    Log log;
    EXPECT_FALSE (seed (bundledFreeTracks()));

    // Each track fails on its own at making its folder, and the count of three returns in the
    // closing line about the withheld sentinel.
    EXPECT_EQ (log.lines ("[SEED] mkdir failed: ").size(), (size_t) bundledTrackIds.size());
    EXPECT_THAT (log.lines ("[SEED] done"), IsEmpty());
    EXPECT_THAT (
        log.lines ("[SEED] 3 "),
        ElementsAre (std::string ("[SEED] 3 failures \xe2\x80\x94 sentinel withheld, will retry next launch")));
}

TEST_F (LibrarySeeder, AReadOnlyCacheFolderFailsCleanly)
{
    ASSERT_TRUE (alc::getTrackCacheRoot().createDirectory());
    ASSERT_TRUE (alc::getTrackCacheRoot().setReadOnly (true));
    // Tries a real write instead of looking at the mode, since root may write whatever the
    // permission bits say and the pass would then succeed. TearDown clears the probe file away.
    if (alc::getTrackCacheRoot().getChildFile ("probe").create())
        GTEST_SKIP() << "this user writes into read-only folders (root)";

    Log log;
    EXPECT_FALSE (seed (bundledFreeTracks()));
    // The cache root exists here, so the tracks fail with the copy message and not with the mkdir
    // one of the test before.
    EXPECT_EQ (log.lines ("[SEED] copy failed: ").size(), (size_t) bundledTrackIds.size());
    EXPECT_THAT (strings (alc::listCachedTrackIds()), IsEmpty());
    EXPECT_THAT (filesBelow (alc::getSeedStagingFolder()), IsEmpty());
}

TEST_F (LibrarySeeder, CancellingStopsBetweenFilesAndLeavesNoPartialTrack)
{
    std::atomic<bool> cancel { true };
    Log before;
    // The flag is up before the pass starts, so the cancel must be noticed before a first track
    // gets into the cache. A cancelled pass returns false, like a failed one.
    EXPECT_FALSE (alc::seedFreeTracksFrom (bundledFreeTracks(), cancel));
    EXPECT_THAT (before.lines ("[SEED] cancelled"), ElementsAre ("[SEED] cancelled mid-seed"));
    EXPECT_THAT (strings (alc::listCachedTrackIds()), IsEmpty());

    // Many files in one track: cancel as soon as the first has been staged.
    const auto freeTracks = fixtures.getChildFile ("many");
    const auto track = freeTracks.getChildFile ("many-files");
    // 400 files of 64 KiB make 25 MiB in a single track, so that copying lasts long enough for the
    // watcher to see the first staged file and cancel before the last.
    for (int i = 0; i < 400; ++i)
        writeZeros (track.getChildFile ("Samples/part" + juce::String (i) + ".wav"), 64 * 1024);
    writeGzipFile (track.getChildFile ("Many_Am.alc"),
                   clipDocumentXml (sampleReferenceXml ("Samples/part0.wav", "/x")));

    cancel = false;
    std::thread watcher (
        [&]
        {
            // Polls the staging folder, because the first file there proves that the copy has
            // begun.
            while (! cancel.load())
                if (alc::getSeedStagingFolder().findChildFiles (juce::File::findFiles, true).size() > 0)
                    cancel = true;
        });
    Log during;
    const auto ok = alc::seedFreeTracksFrom (freeTracks, cancel);
    // Ends the watcher's loop even if the pass finished before the watcher saw a file; otherwise
    // join would wait forever.
    cancel = true;
    watcher.join();

    EXPECT_FALSE (ok);
    EXPECT_THAT (during.lines ("[SEED] cancelled"), ElementsAre ("[SEED] cancelled mid-seed"));
    EXPECT_FALSE (alc::getTrackCacheFolder ("many-files").exists());
    EXPECT_THAT (filesBelow (alc::getSeedStagingFolder()), IsEmpty());
    EXPECT_FALSE (sentinel().exists());
}

// A seeded track is patched before it appears in the cache: at the first
// moment it is there every clip points at its samples, and a pass cancelled
// while it patches leaves no track at all.
TEST_F (LibrarySeeder, ATrackAppearsInTheCacheWithEveryClipAlreadyPatched)
{
    // Many clips make the patching slow, so a track that was moved into the cache before being
    // patched would be caught with some clips still unpatched.
    constexpr int clips = 300;
    const auto freeTracks = fixtures.getChildFile ("many-clips");
    const auto track = freeTracks.getChildFile ("many-clips");
    writeZeros (track.getChildFile ("Samples/Loop.wav"), 1024);
    for (int i = 0; i < clips; ++i)
        writeGzipFile (track.getChildFile ("Clip" + juce::String (i) + ".alc"),
                       clipDocumentXml (sampleReferenceXml ("Samples/Loop.wav", "/elsewhere/Loop.wav")));

    const auto installed = alc::getTrackCacheFolder ("many-clips");
    std::thread seeding ([&] { EXPECT_TRUE (seed (freeTracks)); });
    // Spins without sleeping, to look at the clips as soon as the track appears. The seeding
    // thread may still be at work at that point, so it is joined only after they have been
    // counted.
    while (! installed.getChildFile ("Clip0.alc").exists())
        std::this_thread::yield();
    int unpatched = 0;
    // The fixture wrote /elsewhere/ into each clip, so finding it means that the clip has not been
    // patched yet.
    for (int i = 0; i < clips; ++i)
        if (readGzipFile (installed.getChildFile ("Clip" + juce::String (i) + ".alc")).find ("/elsewhere/")
            != std::string::npos)
            ++unpatched;
    seeding.join();
    EXPECT_EQ (unpatched, 0);
    EXPECT_THAT (strings (brokenSampleReferences (installed.getChildFile ("Clip299.alc"))), IsEmpty());

    // Cancelled while the staged copy is patched.
    clearCache();
    std::atomic<bool> cancel { false };
    Log during;
    std::thread watcher (
        [&]
        {
            // The first patching line is the signal to cancel: by then the copy is complete and
            // most of the 300 clips are still to come.
            while (! cancel.load())
                if (! during.lines ("[SEED] patching ALC: ").empty())
                    cancel = true;
        });
    EXPECT_FALSE (alc::seedFreeTracksFrom (freeTracks, cancel));
    // Lets the watcher end in case the pass was over before it saw a patching line.
    cancel = true;
    watcher.join();
    // The message differs from the mid-seed one of a cancel during the copy, which shows that the
    // cancel really fell into the patching.
    EXPECT_THAT (during.lines ("[SEED] cancelled"), ElementsAre ("[SEED] cancelled mid-patch"));
    EXPECT_FALSE (installed.exists());
    EXPECT_FALSE (sentinel().exists());
}

TEST_F (LibrarySeeder, TwoPassesAtOnceNeverLeaveAHalfTrackAndALaterPassCompletes)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        clearCache();
        std::atomic<bool> cancel { false };
        // What the two passes return is left unchecked. The rule here is about the cache: a track
        // may be absent after the race, but one that is there must be whole, and the next pass
        // must add what is absent.
        std::thread other ([&] { alc::seedFreeTracksFrom (bundledFreeTracks(), cancel); });
        alc::seedFreeTracksFrom (bundledFreeTracks(), cancel);
        other.join();

        for (const auto& id : bundledTrackIds)
            if (alc::isTrackCached (id))
                expectWholeTrack (bundledFreeTracks(), id);

        EXPECT_TRUE (seed (bundledFreeTracks()));
        for (const auto& id : bundledTrackIds)
            expectWholeTrack (bundledFreeTracks(), id);
        EXPECT_EQ (sentinel().loadFileAsString(), "unknown+dirty=true");
    }
}

// Instances of one process seed once between them, and processes that seed
// at the same moment each find the pass complete: no clash is a failure.
TEST_F (LibrarySeeder, PassesAtOnceInOneProcessOrInSeveralAllSucceed)
{
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        clearCache();
        // Created anew in each round after the cache is cleared, so the lines counted below belong
        // to this round's three passes.
        const Log log;
        std::atomic<bool> cancel { false };
        std::atomic<int> succeeded { 0 };
        std::vector<std::thread> instances;
        for (int i = 0; i < 3; ++i)
            instances.emplace_back (
                [&]
                {
                    if (alc::seedFreeTracksFrom (bundledFreeTracks(), cancel))
                        ++succeeded;
                });
        for (auto& instance : instances)
            instance.join();
        EXPECT_EQ (succeeded.load(), 3);
        EXPECT_THAT (log.lines ("[SEED] copy failed"), IsEmpty());
        // Three lines for three passes together, not nine: each track is seeded once, and the
        // passes that found the work done still report success.
        EXPECT_EQ (log.lines ("[SEED] seeded: ").size(), (size_t) bundledTrackIds.size());
    }

#if ! defined(_WIN32) // several processes: forked copies of this one
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        clearCache();
        std::vector<pid_t> children;
        for (int i = 0; i < 3; ++i)
        {
            const auto child = fork();
            ASSERT_GE (child, 0);
            // _exit ends the child at once, without the exit handlers and buffered output it has
            // inherited from the parent. The exit code carries the result back, 0 for success.
            if (child == 0)
                _exit (seed (bundledFreeTracks()) ? 0 : 1);
            children.push_back (child);
        }
        for (const auto child : children)
        {
            int status = 0;
            ASSERT_EQ (waitpid (child, &status, 0), child);
            // A child killed by a signal has no exit code, so WIFEXITED must hold first; a crash
            // then counts as a failure too.
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "a pass reported a failure";
        }
        for (const auto& id : bundledTrackIds)
            expectWholeTrack (bundledFreeTracks(), id);
        EXPECT_EQ (sentinel().loadFileAsString(), "unknown+dirty=true");
    }
#endif
}

TEST_F (LibrarySeeder, FreeTracksAreFoundInTheBundleOrFiveLevelsAboveTheModule)
{
    // As the build lays out its artefacts: the Standalone's Resources folder
    // lies five levels above the bundle's module.
    const auto root = fixtures.getChildFile ("Release");
    // Counting up from the module: x86_64-linux, Contents, the .vst3 folder, VST3, then Release as
    // the fifth level. The bundle's own Resources folder lies beside x86_64-linux, inside
    // Contents.
    const auto module = root.getChildFile ("VST3/Zarnu Plugin.vst3/Contents/x86_64-linux/Zarnu Plugin.so");
    const auto inBundle = root.getChildFile ("VST3/Zarnu Plugin.vst3/Contents/Resources/free-tracks");
    const auto fiveUp = root.getChildFile ("Resources/free-tracks");

    // A path comes back even when no folder exists, so the result alone does not say that there
    // are free tracks; seeding from a folder that is not there simply succeeds.
    EXPECT_EQ (alc::findFreeTracksFolder (module), fiveUp) << "neither exists: the second candidate";
    ASSERT_TRUE (fiveUp.createDirectory());
    EXPECT_EQ (alc::findFreeTracksFolder (module), fiveUp);
    ASSERT_TRUE (inBundle.createDirectory());
    // With both folders present the bundle's own goes first.
    EXPECT_EQ (alc::findFreeTracksFolder (module), inBundle);
    // A file of that name is not the folder.
    ASSERT_TRUE (inBundle.deleteRecursively() && inBundle.replaceWithText ("x"));
    EXPECT_EQ (alc::findFreeTracksFolder (module), fiveUp);
}

TEST_F (LibrarySeeder, AFolderThatIsNotYetACachedTrackIsFilledInAroundWhatItHolds)
{
    // An earlier download left the track's folder with no clip in it.
    const auto id = bundledTrackIds[1];
    const auto cached = alc::getTrackCacheFolder (id);
    const auto leftover = cached.getChildFile ("partial download.txt");
    ASSERT_TRUE (cached.createDirectory() && leftover.replaceWithText ("left by a download"));
    // The folder exists but has no clip, and so does not count as cached. This makes the pass seed
    // the track and not merely patch it.
    ASSERT_FALSE (alc::isTrackCached (id));

    Log log;
    EXPECT_TRUE (seed (bundledFreeTracks()));
    EXPECT_THAT (log.lines ("[SEED] seeded: " + id), testing::SizeIs (1));
    EXPECT_EQ (leftover.loadFileAsString(), "left by a download");
    // expectWholeTrack compares the complete file lists, so the extra file has to go first.
    ASSERT_TRUE (leftover.deleteFile());
    expectWholeTrack (bundledFreeTracks(), id);
}

TEST_F (LibrarySeeder, OnlyStagingLeftByADeadProcessIsSweptAway)
{
    const auto ended = juce::String (0x3fffffff); // above any pid_max
    struct Case
    {
        const char* name;
        juce::String owner; // empty: none recorded (an older version's)
        juce::RelativeTime age;
        bool removed;
    };
    // With an owner recorded, the question is whether that process still runs: the ended one loses
    // its folder after a minute, while the live ones keep theirs. Without an owner the age
    // decides, so two days are enough for removal and one minute is not.
    for (const auto& c : { Case { "crashed-a-day-ago", {}, juce::RelativeTime::days (2), true },
                           Case { "another-instance-copying-now", {}, juce::RelativeTime::minutes (1), false },
                           Case { "killed-a-minute-ago", ended, juce::RelativeTime::minutes (1), true },
                           Case { "live-owner", juce::String (getppid()), juce::RelativeTime::minutes (1), false },
                           Case { "own-process", juce::String (getpid()), juce::RelativeTime::minutes (1), false } })
    {
        SCOPED_TRACE (c.name);
        // Also after a complete pass, when nothing else is to be done.
        for (const bool seededBefore : { false, true })
        {
            clearCache();
            if (seededBefore)
            {
                ASSERT_TRUE (seed (bundledFreeTracks()));
            }
            const auto staging = alc::getSeedStagingFolder().getChildFile (c.name);
            writeZeros (staging.getChildFile ("Loop.wav"), 100000);
            if (c.owner.isNotEmpty())
            {
                // Written before the folder's time is set below, because creating a file in a
                // folder renews that folder's modification time.
                ASSERT_TRUE (staging.getChildFile (alc::StagingFolder::ownerFileName).replaceWithText (c.owner));
            }
            ASSERT_TRUE (setModificationTime (staging, juce::Time::getCurrentTime() - c.age));

            const Log log;
            EXPECT_TRUE (seed (bundledFreeTracks()));
            EXPECT_EQ (staging.exists(), ! c.removed);
            if (c.removed)
            {
                // The ended owner's number, 1073741823, has ten digits, so its folder counts
                // 100010 bytes; the one without a record counts 100000.
                const auto bytes = 100000 + c.owner.length(); // the sample and the owner's record
                EXPECT_THAT (
                    log.lines ("[SEED] removed"),
                    ElementsAre ("[SEED] removed 1 abandoned staging folder(s) bytes=" + std::to_string (bytes)));
            }
        }
    }
}

#if ! defined(_WIN32)
TEST_F (LibrarySeeder, CopiesAreNeverOpenToMoreUsersThanTheirOriginals)
{
    const auto freeTracks = makeFreeTracks ({ { "private-track", 1000 } });
    const auto modeOf = [] (const juce::File& f)
    { return (int) std::filesystem::status (f.getFullPathName().toStdString()).permissions(); };
    // Only the owner may read the sample. A copy created with ordinary default permissions would
    // open it to others, so the mode has to be carried over.
    std::filesystem::permissions (freeTracks.getChildFile ("private-track/Loop.wav").getFullPathName().toStdString(),
                                  std::filesystem::perms (0600));

    EXPECT_TRUE (seed (freeTracks));
    EXPECT_EQ (modeOf (alc::getTrackCacheFolder ("private-track").getChildFile ("Loop.wav")), 0600);
    // The clip is written anew when it is patched, so its mode is checked separately: none of the
    // three execute bits may be set.
    EXPECT_EQ (modeOf (alc::getTrackCacheFolder ("private-track").getChildFile ("Loop_Am.alc")) & 0111, 0);
}
#endif

#if ! defined(_WIN32)
// Users move a large cache to another disk and leave a link in its place (or
// mount the disk there): tracks are staged on the cache's own file system, or
// the final rename could never succeed.
TEST_F (LibrarySeeder, ACacheLinkedToAnotherFileSystemIsSeededWhole)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const auto otherDisk = std::filesystem::path ("/dev/shm") / ("zarnu-cache-" + std::to_string (getpid()));
    struct stat home
    {
    }, other {};
    std::filesystem::create_directories (otherDisk);
    ASSERT_EQ (::stat (otherDisk.c_str(), &other), 0);
    ASSERT_EQ (::stat (temporaryHome().c_str(), &home), 0);
    // Equal device numbers mean one file system, where the rename works wherever the staging lies,
    // so the test would show nothing.
    if (home.st_dev == other.st_dev)
        GTEST_SKIP() << "no second file system here: /dev/shm is on the home's";

    const auto root = alc::getTrackCacheRoot();
    ASSERT_TRUE (root.getParentDirectory().createDirectory());
    // SetUp has removed the cache root, so its name is free for the link; the parent folder has to
    // exist first.
    std::filesystem::create_directory_symlink (otherDisk, root.getFullPathName().toStdString());

    Log log;
    EXPECT_TRUE (seed (bundledFreeTracks()));
    EXPECT_THAT (log.lines ("[SEED] done"),
                 ElementsAre (std::string ("[SEED] done \xe2\x80\x94 seeded=3 patched=6 failed=0")));
    for (const auto& id : bundledTrackIds)
        expectWholeTrack (bundledFreeTracks(), id);

    // Removes the link itself and not what it points to, so the folder on the other disk needs its
    // own removal.
    std::filesystem::remove (root.getFullPathName().toStdString());
    std::filesystem::remove_all (otherDisk);
}
#endif
