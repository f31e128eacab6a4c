// Which file a drag of a cached track offers, and the check of a pack's
// samples, over track folders made on disk.

#include "library/DragOut.h"
#include "library/TrackCache.h"
#include "support/LogTail.h"
#include "support/TrackFolders.h"

#include <gtest/gtest.h>

namespace
{
// Every test starts and ends without a track cache on disk. Clearing it beforehand as well keeps
// folders left by an interrupted run from changing which file is chosen.
class DragOut : public ::testing::Test
{
protected:
    void SetUp() override { alc::getTrackCacheRoot().deleteRecursively(); }
    void TearDown() override { alc::getTrackCacheRoot().deleteRecursively(); }

    // In the entry lists a trailing slash stands for an empty folder and a name without one for a
    // file, so "Pack/Samples/" and "Pack/Samples" set up different cases.
    static juce::File track (const juce::String& id, std::initializer_list<const char*> entries)
    {
        return testing_support::makeTrackFolder (id, entries, "x");
    }
};

TEST_F (DragOut, ChoosesInOrderPreferredThenPackSetOrClipThenAnyClip)
{
    struct Case
    {
        const char* what;
        std::initializer_list<const char*> entries;
        const char* preferred;
        const char* expected; // relative to the track folder; "" for nothing
        bool packFormat;
        // Part of a line that must be logged exactly once; an empty string skips the log check and
        // does not demand silence.
        const char* logged;
    };
    // Two distinctions are easy to lose here. A top-level track.alc stays loose beside Samples
    // when found by default lookup, yet a preferred Mine.alc beside Samples, even an empty one, is
    // pack-format. D.alc is listed before C.alc to show that the first clip goes by name and not
    // by listing order.
    const Case cases[] = {
        { "a loose download", { "track.alc" }, "", "track.alc", false, "[DRAG] loose file: " },
        { "loose even beside Samples",
          { "track.alc", "Samples/a.wav" },
          "",
          "track.alc",
          false,
          "[DRAG] loose file: " },
        { "a pack offers its set over its clip",
          { "Pack/B.alc", "Pack/A.als", "Pack/Samples/a.wav" },
          "",
          "Pack/A.als",
          true,
          "[DRAG] element file: " },
        { "a pack without a set offers its first clip",
          { "Pack/D.alc", "Pack/C.alc" },
          "",
          "Pack/C.alc",
          true,
          "[DRAG] element file: " },
        { "a preferred file next to Samples is a pack hit",
          { "Mine.alc", "Samples/", "Pack/A.als" },
          "Mine.alc",
          "Mine.alc",
          true,
          "[DRAG] preferred-filename hit: " },
        { "a preferred file without Samples is loose",
          { "Mine.alc", "Pack/A.als" },
          "Mine.alc",
          "Mine.alc",
          false,
          "[DRAG] preferred-filename hit: " },
        { "a missing preferred file falls back",
          { "Pack/A.als" },
          "Gone.alc",
          "Pack/A.als",
          true,
          "[DRAG] preferred-filename 'Gone.alc' not in cache, falling back to default lookup" },
        { "a preferred name that climbs out falls back",
          { "track.alc" },
          "../other/track.alc",
          "track.alc",
          false,
          "[DRAG] preferred-filename '../other/track.alc' not in cache" },
        { "a clip three folders down is pack-format",
          { "a/b/c/Deep.alc", "a/b/c/Samples/s.wav" },
          "",
          "a/b/c/Deep.alc",
          true,
          "[DRAG] loose-fallback resolved pack-format file: " },
        { "nothing usable", { "notes.txt", "Samples/a.wav" }, "", "", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share the id "t1", so files left from the previous case would join this one's
        // candidates.
        alc::getTrackCacheRoot().deleteRecursively();
        const auto folder = track ("t1", c.entries);
        const testing_support::LogTail log;

        const auto choice = alc::chooseCachedDragFile ("t1", c.preferred);
        // No choice is a default File. Resolving an empty relative path would give the track
        // folder itself, hence the separate branch.
        EXPECT_EQ (choice.file, juce::String (c.expected).isEmpty() ? juce::File() : folder.getChildFile (c.expected));
        EXPECT_EQ (choice.packFormat, c.packFormat);
        if (*c.logged != 0)
        {
            EXPECT_EQ (log.count (c.logged), 1) << log.lines().joinIntoString ("\n");
        }
    }
}

TEST_F (DragOut, InvalidOrMissingTracksChooseNothingWithoutALine)
{
    // A real track with the preferred name is in the cache, so an empty cache cannot be why the
    // ids below find nothing.
    track ("real", { "track.alc" });
    // The ids cover the empty one, the folder itself and its parent, both kinds of separator, a
    // drive prefix, and a well-formed id with no folder.
    for (const auto* id : { "", ".", "..", "a/b", "a\\b", "C:x", "missing" })
    {
        const testing_support::LogTail log;
        EXPECT_EQ (alc::chooseCachedDragFile (id, "track.alc").file, juce::File()) << id;
        EXPECT_EQ (log.count ("[DRAG] preferred-filename hit"), 0) << id;
    }
}

TEST_F (DragOut, SamplesCountOnlyWithAFileAtAnyDepth)
{
    struct Case
    {
        const char* what;
        std::initializer_list<const char*> entries;
        bool passes;
    };
    // The Samples folder has to sit beside A.als inside Pack. Folders alone don't count however
    // deep they go, while a single dot-file does, so a scan that skips hidden files would fail the
    // last case.
    const Case cases[] = {
        { "no Samples folder", { "Pack/A.als" }, false },
        { "an empty Samples folder", { "Pack/A.als", "Pack/Samples/" }, false },
        { "only folders inside", { "Pack/A.als", "Pack/Samples/Drums/Kicks/" }, false },
        { "Samples is a file", { "Pack/A.als", "Pack/Samples" }, false },
        { "one file deep down", { "Pack/A.als", "Pack/Samples/Drums/Kicks/k.wav" }, true },
        { "any name counts", { "Pack/A.als", "Pack/Samples/.hidden" }, true },
    };

    for (const auto& c : cases)
    {
        alc::getTrackCacheRoot().deleteRecursively();
        const auto folder = track ("t2", c.entries);
        EXPECT_EQ (alc::hasSamplesBeside (folder.getChildFile ("Pack/A.als")), c.passes) << c.what;
    }
}
} // namespace
