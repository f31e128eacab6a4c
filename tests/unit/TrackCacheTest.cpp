/*
 * Checks the lookups over the on-disk track cache: which ids lead to a folder, which clip or pack
 * folder is found inside it, and which minor keys the file names give. The fixture tests place
 * small files with put, ask the alc functions, and compare the answers with paths worked out from
 * root. They all use one real folder in the user's application data, deleted before and after each
 * test, so two runs under the same user would disturb each other. The key parser is tested without
 * the fixture, as it works on a name and touches no disk.
 */
#include "library/TrackCache.h"

#include <gtest/gtest.h>

namespace
{
// Creates the parent folders first, so a path several levels deep can be given in one call. The
// content is a bare "x": the lookups tested here go by names and places, so no real clip is
// needed.
juce::File put (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("x");
    return file;
}

class TrackCache : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // Deletes the folder above the cache root, not just the root, because one test also places a
    // clip beside it. Whatever else that folder holds goes too.
    static void clear() { alc::getTrackCacheRoot().getParentDirectory().deleteRecursively(); }

    const juce::File root = alc::getTrackCacheRoot();
};
} // namespace

TEST_F (TrackCache, RootLiesInTheUsersApplicationDataAndIsNotCreatedByLookups)
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    EXPECT_EQ (root, appData.getChildFile ("ZarnuPlugin/track-cache"));
    EXPECT_EQ (alc::getTrackCacheFolder ("42"), root.getChildFile ("42"));

    EXPECT_TRUE (alc::listCachedTrackIds().isEmpty());
    EXPECT_FALSE (alc::isTrackCached ("42"));
    EXPECT_EQ (alc::findCachedClip ("42"), juce::File());
    EXPECT_TRUE (alc::getCachedTonalities ("42").isEmpty());
    // Asked last, once every lookup above has run, since a lookup that created the folder would
    // show here.
    EXPECT_FALSE (root.exists());
}

TEST_F (TrackCache, IdsThatAreNotOnePlainFolderNameFindNothingEvenWhereClipsExist)
{
    // Every bad id below would reach a clip if it were joined to the root as is.
    put (root.getChildFile ("a/b/Clip_Am.alc"));
    put (root.getChildFile ("a/Pack/Song.als"));
    put (root.getParentDirectory().getChildFile ("elsewhere/Outside.alc"));
    put (root.getChildFile ("C:x/Clip.alc"));
    put (root.getChildFile ("a\\b/Clip.alc"));
    // A clip below the home folder, where a "~" taken as a home path would lead.
    put (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music/Mine.alc"));
    put (root.getChildFile (".downloading/a-1/track/Pack/Clip.alc"));
    put (root.getChildFile ("a b/Clip.alc"));

    const juce::String badIds[] = {
        "", ".", "..", "a/b", "a\\b", "C:x", root.getChildFile ("a").getFullPathName(), "../elsewhere"
    };
    for (const auto& id : badIds)
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (alc::isValidTrackId (id));
        EXPECT_FALSE (alc::isValidCacheFileName (id));
        EXPECT_EQ (alc::getTrackCacheFolder (id), juce::File());
        EXPECT_EQ (alc::findCachedClip (id), juce::File());
        EXPECT_EQ (alc::findCachedPackFolder (id), juce::File());
        EXPECT_FALSE (alc::isTrackCached (id));
        EXPECT_TRUE (alc::getCachedTonalities (id).isEmpty());
    }

    // Beyond the catalogue's rule (letters, digits, '-', '_'): a "~" would be a
    // home folder to JUCE, a dot-folder is the cache's own staging.
    const juce::String idsOnlyRefused[] = { "~",
                                            "~root",
                                            "~a",
                                            ".downloading",
                                            "a b",
                                            "a.b",
                                            "\xc3\xa9t\xc3\xa9",
                                            juce::String::repeatedString ("a", alc::maxTrackIdLength + 1) };
    for (const auto& id : idsOnlyRefused)
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (alc::isValidTrackId (id));
        EXPECT_EQ (alc::getTrackCacheFolder (id), juce::File());
        EXPECT_FALSE (alc::isTrackCached (id));
    }
    // A tilde is refused at the start of a name but accepted further in, as a~b.alc below shows.
    for (const auto* name : { "~", "~root", "~/.bashrc" })
        EXPECT_FALSE (alc::isValidCacheFileName (name)) << name;

    EXPECT_TRUE (alc::isValidTrackId ("a"));
    EXPECT_TRUE (alc::isValidTrackId ("9f1c-77_B2"));
    // The limit is inclusive: this length passes, one character more is refused above.
    EXPECT_TRUE (alc::isValidTrackId (juce::String::repeatedString ("a", alc::maxTrackIdLength)));
    EXPECT_TRUE (alc::isValidCacheFileName ("track.alc"));
    EXPECT_TRUE (alc::isValidCacheFileName ("a~b.alc"));
    EXPECT_TRUE (alc::isTrackCached ("a"));
    // Folders such as "a b" and .downloading hold clips as well, yet are absent here: a folder is
    // listed only if its name is a valid id.
    EXPECT_EQ (alc::listCachedTrackIds(), juce::StringArray ("a"));
}

TEST_F (TrackCache, ClipAndPackLookupsFollowTheFolderLayouts)
{
    // One folder layout with the answers it must give. In the table, cached is true exactly when a
    // clip or a pack is expected.
    struct Case
    {
        const char* id;
        std::vector<const char*> files; // relative to the track folder
        const char* clip; // expected findCachedClip, relative; "" for none
        const char* pack; // expected findCachedPackFolder, relative; "" for none
        bool cached;
    };

    // A clip is found even two levels down, but a pack is a first-level subfolder with a clip or
    // set directly in it. So Pack/Inner/Clip.alc gives a clip and no pack, and Pack/Inner/Song.als
    // gives neither. A set directly in the track folder does not count. With several candidates
    // the first by relative path wins: A/Clip.alc before z.alc, folder A before B.
    const Case cases[] = {
        { "looseAlc", { "track.alc" }, "track.alc", "", true },
        { "looseAlsOnly", { "Song.als" }, "", "", false },
        { "subfolderAlcOnly", { "Pack/Clip.alc" }, "Pack/Clip.alc", "Pack", true },
        { "packWithSet", { "Pack/Song.als", "Pack/Samples/Kick.wav" }, "", "Pack", true },
        { "setTooDeep", { "Pack/Inner/Song.als" }, "", "", false },
        { "clipTooDeepForPack", { "Pack/Inner/Clip.alc" }, "Pack/Inner/Clip.alc", "", true },
        { "audioOnly", { "Samples/Kick.wav", "Pack/readme.txt" }, "", "", false },
        { "firstByName", { "B/Song.als", "A/Clip.alc", "A/Samples/x.wav", "z.alc" }, "A/Clip.alc", "A", true },
        { "bothLayouts", { "track.alc", "Pack/Song.als" }, "track.alc", "Pack", true },
    };

    juce::StringArray expectedIds;
    for (const auto& c : cases)
    {
        for (const auto* f : c.files)
            put (root.getChildFile (c.id).getChildFile (f));
        if (c.cached)
            expectedIds.add (c.id);
    }
    // None of these may add an id: a folder without files, a dot-file, and a clip lying in the
    // root itself.
    root.getChildFile ("empty").createDirectory();
    put (root.getChildFile (".seed-version"));
    put (root.getChildFile ("stray.alc"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto folder = alc::getTrackCacheFolder (c.id);
        // An empty expected path stands for no result, a default File, and must not be joined to
        // the folder.
        EXPECT_EQ (alc::findCachedClip (c.id), *c.clip ? folder.getChildFile (c.clip) : juce::File());
        EXPECT_EQ (alc::findCachedPackFolder (c.id), *c.pack ? folder.getChildFile (c.pack) : juce::File());
        EXPECT_EQ (alc::isTrackCached (c.id), c.cached);
    }

    // The ids were gathered in table order, while the listing comes sorted with case taken into
    // account.
    expectedIds.sort (false);
    EXPECT_EQ (alc::listCachedTrackIds(), expectedIds);
    EXPECT_FALSE (alc::isTrackCached ("empty"));
}

TEST (Tonality, ParsesTheFirstExactMinorKeyTokenBeforeTheLastDot)
{
    // Keys count up in semitones from Am = 1 to G#m = 12, and -1 means none. The results are as if
    // the name were cut at its last dot and split at underscores: Deep_Groove_F#m_124.alc gives
    // Deep, Groove, F#m, 124 and so 10. Track.Am.alc leaves the one token Track.Am, which is no
    // key, while Bm.Am leaves Bm, 3.
    const std::pair<const char*, int> cases[] = {
        { "", -1 },
        { "Bass_Am_Am.alc", 1 },
        { "A#m.als", 2 },
        { "Loop_C#m", 5 },
        { "Track.Am.alc", -1 },
        { "Deep_Groove_F#m_124.alc", 10 },
        { "Groove_fm.alc", -1 },
        { "Groove_Bbm.alc", -1 },
        { "Groove_C.alc", -1 },
        { "Cm_Am.alc", 4 },
        { "x_G#m.alc", 12 },
        { "x_Am.alc.bak", -1 },
        { "Bm.Am", 3 },
        { "__Dm__.alc", 6 },
    };

    for (const auto& [name, key] : cases)
        EXPECT_EQ (alc::tonalityFromFileName (name), key) << name;

    // The position is the numbering: entry i must give i + 1, so the order matters.
    const char* keys[] = { "Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m" };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (alc::tonalityFromFileName (juce::String ("Loop_") + keys[i] + ".alc"), i + 1) << keys[i];
}

TEST_F (TrackCache, TonalitiesOfATrackAreDistinctAndAscending)
{
    const auto folder = root.getChildFile ("t");
    put (folder.getChildFile ("Lead_Cm.alc"));
    put (folder.getChildFile ("Pack/Bass_Am.alc"));
    put (folder.getChildFile ("Pack/Song_Am_120.als"));
    put (folder.getChildFile ("Pack/Samples/Kick_Dm.wav"));
    put (folder.getChildFile ("Pack/NoKey.alc"));

    // Cm gives 4, and Am gives 1 from both a clip and a set but appears once. The Dm of the .wav
    // would be 6 and is ignored; NoKey.alc adds nothing, not a -1.
    EXPECT_EQ (alc::getCachedTonalities ("t"), juce::Array<int> ({ 1, 4 }));
    EXPECT_TRUE (alc::getCachedTonalities ("missing").isEmpty());
}
