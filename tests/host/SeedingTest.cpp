// Seeding through the built bundle: the module finds the free tracks inside
// its own bundle, and a fresh install ends with them whole in the track cache.
#include "support/SampleReferences.h"
#include "support/host/HostSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using testing::IsEmpty;
using testing_support::HostSession;
using testing_support::PluginHost;

namespace
{
juce::File cacheRootIn (const juce::String& home)
{
#if JUCE_WINDOWS
    return juce::File (home).getChildFile ("AppData/Roaming/ZarnuPlugin/track-cache");
#else
    return juce::File (home).getChildFile (".config/ZarnuPlugin/track-cache");
#endif
}

juce::File bundledFreeTracks() { return PluginHost::builtBundle().getChildFile ("Contents/Resources/free-tracks"); }

juce::StringArray relativeFiles (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        paths.add (file.getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}

// Every track folder in the cache holds its bundle folder's files, and every
// clip in it points at samples that exist on this machine.
void expectOnlyWholeTracks (const juce::File& cacheRoot)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& track : cacheRoot.findChildFiles (juce::File::findDirectories, false))
    {
        SCOPED_TRACE (track.getFileName().toStdString());
        EXPECT_EQ (relativeFiles (track), relativeFiles (bundledFreeTracks().getChildFile (track.getFileName())));
        for (const auto& clip : track.findChildFiles (juce::File::findFiles, true, "*.alc"))
        {
            EXPECT_EQ (testing_support::brokenSampleReferences (clip).joinIntoString ("; ").toStdString(), "")
                << clip.getFullPathName();
            // Read each sample back as the host will.
            for (const auto& reference : testing_support::readSampleReferences (clip))
            {
                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (reference.path)));
                ASSERT_NE (reader, nullptr) << reference.path;
                EXPECT_GT (reader->lengthInSamples, 0) << reference.path;
            }
        }
    }
}

void waitForSentinel()
{
    const auto sentinel = cacheRootIn (std::getenv ("HOME")).getChildFile (".seed-version");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! sentinel.existsAsFile() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (sentinel.existsAsFile()) << "seeding never completed";
}
} // namespace

TEST (Seeding, AFreshInstallCopiesTheBundlesFreeTracksIntoTheCacheWithWorkingClips)
{
    const auto freeTracks = bundledFreeTracks().findChildFiles (juce::File::findDirectories, false);
    ASSERT_GE (freeTracks.size(), 3) << "the bundle carries the free tracks";

    HostSession session ([] (PluginHost&) { waitForSentinel(); });
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    // JUCE's hosting makes a short-lived instance before the one it keeps, so
    // a pass may start, be cancelled, and be finished by the next instance:
    // each track is still copied once.
    EXPECT_THAT (session.logMessages ("[SEED] checking: "),
                 testing::Each ("[SEED] checking: " + bundledFreeTracks().getFullPathName().toStdString()));
    EXPECT_EQ (session.logMessages ("[SEED] seeded: ").size(), (size_t) freeTracks.size());
    EXPECT_THAT (session.logMessages ("[STARTUP] seed_completed"), testing::Contains (testing::EndsWith (" ok=1")));

    const auto cacheRoot = cacheRootIn (session.home());
    EXPECT_EQ (cacheRoot.getChildFile (".seed-version").loadFileAsString(), "unknown+dirty=true");
    EXPECT_EQ (cacheRoot.findChildFiles (juce::File::findDirectories, false).size(), freeTracks.size());
    expectOnlyWholeTracks (cacheRoot);
}

TEST (Seeding, AnInstanceDeletedAsSoonAsItIsMadeLeavesNoPartialTrack)
{
    HostSession session ([] (PluginHost&) {});
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    // However far each pass got, it ended cleanly and left only whole tracks.
    EXPECT_THAT (session.logMessages ("[STARTUP] seed_started"), testing::Not (IsEmpty()));
    EXPECT_EQ (session.logMessages ("[STARTUP] seed_completed").size(),
               session.logMessages ("[STARTUP] seed_started").size());
    expectOnlyWholeTracks (cacheRootIn (session.home()));
}

TEST (Seeding, TwoInstancesSeedingAtOnceLeaveOnlyWholeTracks)
{
    HostSession session (
        [] (PluginHost& host)
        {
            const auto second = host.createSibling();
            ASSERT_NE (second, nullptr);
            // Until both passes have had their chance: the sentinel, or every
            // free track in place after a clash withheld it.
            const auto cacheRoot = cacheRootIn (std::getenv ("HOME"));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! cacheRoot.getChildFile (".seed-version").existsAsFile()
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        });
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    EXPECT_GE (session.logMessages ("[STARTUP] seed_started").size(), 2u);
    EXPECT_EQ (session.logMessages ("[STARTUP] seed_completed").size(),
               session.logMessages ("[STARTUP] seed_started").size());
    expectOnlyWholeTracks (cacheRootIn (session.home()));

    // Seeded once between them: neither reports a clash as a failure (an
    // instance the host deletes at once may still be cancelled).
    EXPECT_THAT (session.logMessages ("[SEED] copy failed"), IsEmpty());
    for (const auto& line : session.logMessages ("[SEED]"))
        EXPECT_THAT (line, testing::Not (testing::HasSubstr ("sentinel withheld")));
}

// What a seeding pass or a download killed mid-way staged goes when the next
// instance starts, even once seeding is complete; a live owner's stays.
TEST (Seeding, StagingLeftByAKilledProcessIsRemovedAtTheNextStart)
{
    HostSession session (
        [] (PluginHost& host)
        {
            waitForSentinel();
            const auto cacheRoot = cacheRootIn (std::getenv ("HOME"));
            const auto stage = [] (const juce::File& folder, const juce::String& owner)
            {
                folder.getChildFile ("track/Samples/Loop.wav").create();
                folder.getChildFile ("track/Samples/Loop.wav")
                    .replaceWithText (juce::String::repeatedString ("x", 1 << 20));
                folder.getChildFile (".owner").replaceWithText (owner);
            };
            const auto dead = juce::String (0x3fffffff); // above any pid_max
            const auto killedSeeding = cacheRoot.getSiblingFile (".track-cache-staging/free-1-" + dead);
            const auto killedDownload = cacheRoot.getChildFile (".downloading/t1-" + dead);
            const auto live = cacheRoot.getChildFile (".downloading/t2-live");
            stage (killedSeeding, dead);
            stage (killedDownload, dead);
            stage (live, juce::String (getppid()));

            const auto next = host.createSibling();
            ASSERT_NE (next, nullptr);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while ((killedSeeding.exists() || killedDownload.exists()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            EXPECT_FALSE (killedSeeding.exists());
            EXPECT_FALSE (killedDownload.exists());
            EXPECT_TRUE (live.exists());
        });
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
    EXPECT_THAT (session.logMessages ("[SEED] removed"), testing::Not (IsEmpty()));
}
