/*
 * Builds small zip archives in memory, unpacks them through alc::extractPackArchive into a track
 * folder, and checks the result, the error text and what is left on disk. Archive and track folder
 * both lie below one base folder, so an entry that climbs a level or two out of the track folder
 * still lands where the tests can see it. A test writes the archive first, then extracts, then
 * reads the disk; base is wiped before and after. alc::containedEntryPath is tested apart, on
 * entry names alone, without touching the disk.
 */
#include "library/PackExtractor.h"
#include "library/StagingFolder.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryHome.h"
#include "support/ZipArchiveWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

using namespace testing_support;

namespace
{
class PackExtractor : public ::testing::Test
{
protected:
    // Wiping first gives the test an empty track folder even when an earlier run ended before its
    // TearDown. Creating track also creates its parents, and so the base folder that the archive
    // is written into.
    void SetUp() override
    {
        base.deleteRecursively();
        track.createDirectory();
    }

    void TearDown() override { base.deleteRecursively(); }

    // Writes the bytes to the one archive path, replacing the archive of an earlier call, so a
    // test may call this repeatedly. JUCE deletes the file when it is given no bytes, so an empty
    // zipBytes means extracting from a path where no file exists. A null stop means the extraction
    // cannot be interrupted.
    alc::PackExtraction extract (const std::string& zipBytes, const std::atomic<bool>* stop = nullptr)
    {
        archive.replaceWithData (zipBytes.data(), zipBytes.size());
        return alc::extractPackArchive (archive, track, stop);
    }

    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    juce::String text (const char* relative) const { return track.getChildFile (relative).loadFileAsString(); }

    // Everything below base but the archive, the track folder and its contents.
    juce::StringArray strayFiles() const
    {
        juce::StringArray stray;
        // The last condition drops the folders leading to track, here "cache"; without it they
        // would be reported in every listing. An entry "../escape.txt" that got through would
        // appear as "cache/escape.txt".
        for (const auto& f : base.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            if (f != archive && f != track && ! f.isAChildOf (track) && ! track.isAChildOf (f))
                stray.add (f.getRelativePathFrom (base));
        // The order in which a folder is listed is not fixed, so the names are sorted before a
        // test compares them with a list.
        stray.sort (false);
        return stray;
    }

    // One bad entry: what labels a failure in the test output, and error is a fragment that the
    // reported message has to contain, not the whole message.
    struct RefusalCase
    {
        const char* what;
        ZipArchiveWriter::Entry entry;
        const char* error;
    };

    // Each entry between two others: the extraction stops at it with the
    // error named, keeps what came before, and writes nothing outside.
    void expectRefusals (const juce::File& outside, const std::vector<RefusalCase>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Removes first.alc of the previous case, which would otherwise satisfy the "kept"
            // check below even if this extraction wrote nothing.
            track.getChildFile ("Pack").deleteRecursively();

            const auto result = extract (
                ZipArchiveWriter().file ("Pack/first.alc", "kept").add (c.entry).file ("Pack/after.alc", "").bytes());

            EXPECT_FALSE (result.ok);
            EXPECT_TRUE (result.error.contains (c.error)) << result.error;
            EXPECT_EQ (text ("Pack/first.alc"), "kept");
            EXPECT_FALSE (track.getChildFile ("Pack/after.alc").exists());
            // Matters for the symbolic link case, whose entry has this path; the other cases never
            // name it.
            EXPECT_FALSE (track.getChildFile ("Pack/Samples/link.wav").exists());
            // The caller must have created "outside" directly in base before the call, since this
            // expects exactly that one extra name. Anything written into it would be listed too,
            // as "outside/...".
            EXPECT_EQ (strayFiles(), juce::StringArray ({ "outside" }));
            EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    }

    // Members are initialised in the order they are declared, so base has to stay ahead of the two
    // paths made from it. Track lies two levels down so that climbing out of it by one or two
    // levels still ends within base.
    const juce::File base = juce::File (temporaryHome()).getChildFile ("extract");
    const juce::File track = base.getChildFile ("cache/track-1");
    const juce::File archive = base.getChildFile ("pack.zip");
};
} // namespace

TEST_F (PackExtractor, UnpacksFoldersAndFilesReplacingOldOnesAndSkipsMacMetadata)
{
    // create() also makes the Pack folder. The old text is there to be replaced, so reading "new
    // clip" later shows that an existing file is overwritten.
    track.getChildFile ("Pack/Groove.alc").create();
    track.getChildFile ("Pack/Groove.alc").replaceWithText ("old clip");

    // The false on kick.wav stores it uncompressed. The snare's backslashes have to act as folder
    // separators, and "Pack/a/../Song.als" has to come out as "Pack/Song.als".
    const auto zip = ZipArchiveWriter()
                         .folder ("Pack/")
                         .file ("Pack/Groove.alc", "new clip")
                         .add ({ "Pack/Samples/kick.wav", std::string (100000, 'k'), false })
                         .file ("Pack\\Samples\\snare.wav", "snare")
                         .file ("__MACOSX/Pack/._Groove.alc", "fork")
                         .file ("Pack/._Song.als", "fork")
                         .file ("Pack/a/../Song.als", "set")
                         .bytes();

    const auto result = extract (zip);

    EXPECT_TRUE (result.ok) << result.error;
    // Seven entries go in and four count: Groove, kick, snare and Song. The folder entry is not a
    // file, and the "__MACOSX" and "._" entries are skipped without making the extraction fail.
    EXPECT_EQ (result.filesWritten, 4);
    EXPECT_EQ (text ("Pack/Groove.alc"), "new clip");
    EXPECT_EQ (text ("Pack/Samples/kick.wav").length(), 100000);
    EXPECT_EQ (text ("Pack/Samples/snare.wav"), "snare");
    EXPECT_EQ (text ("Pack/Song.als"), "set");
    EXPECT_FALSE (track.getChildFile ("__MACOSX").exists());
    EXPECT_FALSE (track.getChildFile ("Pack/._Song.als").exists());
    // The pattern matches names that begin with a dot, at any depth, so it would find a hidden
    // temporary as well as a metadata file that was written after all.
    EXPECT_EQ (track.findChildFiles (juce::File::findFiles, true, ".*").size(), 0) << "no temporaries left";
}

TEST_F (PackExtractor, EntriesThatCouldLandOutsideTheFolderAreRefusedAndStopTheExtraction)
{
    const auto outside = base.getChildFile ("outside");
    outside.createDirectory();

    // An absolute path that still lies in base, so that a file written there would be found by
    // strayFiles().
    const auto elsewhere = base.getChildFile ("escape.txt").getFullPathName().toStdString();
    // "Pack/../../escape.txt" goes down one level and up two, which ends one above the track
    // folder. The mode 0120777 marks an entry as a symbolic link, with the link's target as its
    // contents. The byte 0xff cannot occur in UTF-8, so that name has no valid reading.
    const std::vector<RefusalCase> cases {
        { "climbing out", { "../escape.txt", "x" }, "outside" },
        { "climbing out after a detour", { "Pack/../../escape.txt", "x" }, "outside" },
        { "climbing out with backslashes", { "Pack\\..\\..\\escape.txt", "x" }, "outside" },
        { "absolute", { elsewhere, "x" }, "absolute" },
        { "drive prefix", { "C:/escape.txt", "x" }, "absolute" },
        { "symbolic link", { "Pack/Samples/link.wav", "/etc/passwd", false, 0120777 }, "link" },
        { "a name that is not UTF-8", { "Pack/\xff\xff\xff\xffSamples/kick.wav", "x" }, "not UTF-8" },
    };
    expectRefusals (outside, cases);
}

TEST_F (PackExtractor, AnEntryThroughALinkedFolderIsRefused)
{
    const auto outside = base.getChildFile ("outside");
    outside.createDirectory();
    // Makes track/Linked point at outside. As text "Linked/escape.txt" stays within the track
    // folder, so only a look at what is on disk can tell that it leads out. expectRefusals()
    // clears just Pack, and the link survives it.
    ASSERT_TRUE (outside.createSymbolicLink (track.getChildFile ("Linked"), true));
    expectRefusals (outside, { { "through a linked folder", { "Linked/escape.txt", "x" }, "outside" } });
}

TEST_F (PackExtractor, DamagedOrOversizedEntriesFailAndLeaveTheOldFileWhole)
{
    auto corrupt = ZipArchiveWriter().file ("Pack/kick.wav", std::string (5000, 'a') + std::string (5000, 'b')).bytes();
    // A zip's local header takes 30 bytes plus the name, here 13 letters, so the compressed data
    // starts at byte 43. Overwriting bytes 40 to 59 therefore spoils the beginning of that data.
    for (size_t i = 40; i < 60; ++i)
        corrupt[i] = (char) 0xff;

    struct Case
    {
        const char* what;
        std::string zip;
        const char* error;
    };

    // The last number in an entry is the size it states, whatever it really holds: one byte stated
    // as 1 GiB plus one, 1 MiB of zeros stated as 1000 bytes, and five bytes stated as 1000. Lying
    // in both directions checks the limit, the overrun and the shortfall separately.
    const Case cases[] = {
        { "states more than 1 GiB",
          ZipArchiveWriter().add ({ "Pack/kick.wav", "x", true, 0100644, (1ll << 30) + 1 }).bytes(),
          "too large" },
        { "inflates beyond its stated size",
          ZipArchiveWriter().add ({ "Pack/kick.wav", std::string (1 << 20, '\0'), true, 0100644, 1000 }).bytes(),
          "beyond" },
        { "holds less than it states",
          ZipArchiveWriter().add ({ "Pack/kick.wav", "short", false, 0100644, 1000 }).bytes(),
          "damaged" },
        { "corrupt compressed data", corrupt, "damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        track.getChildFile ("Pack").createDirectory();
        // Put back for each case, so that every one of them starts with an old file that could be
        // lost.
        track.getChildFile ("Pack/kick.wav").replaceWithText ("old sample");

        const auto result = extract (c.zip);

        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains (c.error)) << result.error;
        EXPECT_EQ (text ("Pack/kick.wav"), "old sample");
        // One file means the old sample alone: a partly written temporary beside it would make
        // two.
        EXPECT_EQ (track.getChildFile ("Pack").getNumberOfChildFiles (juce::File::findFiles), 1);
    }
}

TEST_F (PackExtractor, AFullDiskFailsTheEntryAndKeepsTheOldFile)
{
    track.getChildFile ("Pack").createDirectory();
    track.getChildFile ("Pack/kick.wav").replaceWithText ("old sample");
    const auto zip = ZipArchiveWriter().file ("Pack/kick.wav", std::string (300000, 'k')).bytes();
    // Written here and not through extract(), because the archive has to be on disk before the
    // file size limit begins.
    archive.replaceWithData (zip.data(), zip.size());

    alc::PackExtraction result;
    {
        // Holds for this block only, so the checks below run without it. The sample unpacks to
        // 300000 bytes and passes the limit of 100000 partway through writing.
        const ScopedFileSizeLimit fullDisk (100000);
        result = alc::extractPackArchive (archive, track);
    }

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains ("write failed")) << result.error;
    EXPECT_EQ (text ("Pack/kick.wav"), "old sample");
    EXPECT_EQ (track.getChildFile ("Pack").getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (PackExtractor, AnUnreadableArchiveExtractsNothingAndARaisedStopEndsIt)
{
    const auto zip = ZipArchiveWriter().file ("Pack/Groove.alc", "clip").bytes();

    // A web page in place of a zip, a zip without its last ten bytes, which belong to the record a
    // reader needs to find the entries, and no bytes at all.
    for (const auto& notAZip : { std::string ("<html>404</html>"), zip.substr (0, zip.size() - 10), std::string() })
    {
        const auto result = extract (notAZip);
        // An archive that cannot be read is not reported as an error. It looks like one without
        // entries, so a caller has to look at filesWritten to notice.
        EXPECT_TRUE (result.ok);
        EXPECT_EQ (result.filesWritten, 0);
    }

    // Raised before the call, with a zip that is otherwise good, so the flag alone explains why
    // nothing was unpacked.
    const std::atomic<bool> stop { true };
    const auto result = extract (zip, &stop);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "stopped");
    EXPECT_EQ (track.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// "~" is JUCE's word for a home folder; in an entry name it is just a name,
// and deciding where an entry lands never goes through JUCE's path rules (a
// long "~" name once recursed until the stack ran out).
TEST_F (PackExtractor, TildeNamesArePlainNamesInsideTheFolder)
{
    const auto home = juce::File (temporaryHome());
    // Taken without recursion: base already exists and lies in this home, so files unpacked below
    // it do not alter the listing, while a new "~" name expanded to the home folder would.
    const auto homeBefore = home.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    const auto longTilde = "~" + std::string (100, 'a');

    const auto result = extract (ZipArchiveWriter()
                                     .file (longTilde, "long")
                                     .file ("~/.bashrc", "rc")
                                     .file ("~root/x.txt", "root")
                                     .file ("Pack/~/Samples/kick.wav", "kick")
                                     .bytes());

    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.filesWritten, 4);
    // The path is joined as text because getChildFile() takes a name starting with "~" for an
    // absolute path and would look elsewhere. Only the first pair spells out its type; the others
    // take it from there.
    for (const auto& [relative, contents] : { std::pair<std::string, const char*> { longTilde, "long" },
                                              { "~/.bashrc", "rc" },
                                              { "~root/x.txt", "root" },
                                              { "Pack/~/Samples/kick.wav", "kick" } })
        EXPECT_EQ (juce::File (track.getFullPathName() + "/" + relative).loadFileAsString(), contents) << relative;
    EXPECT_EQ (strayFiles(), juce::StringArray());
    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, false, "*"), homeBefore);
}

TEST (PackEntryPath, IsDecidedOnTheNameAsText)
{
    // No value in lands means the name must be refused. An empty string is a valid answer and
    // means the folder itself.
    struct Case
    {
        const char* name;
        std::optional<const char*> lands;
    };
    // "./Pack//a/./b/" loses its empty and "." parts and becomes "Pack/a/b". In "~/../x" the "~"
    // is an ordinary part that ".." removes, leaving "x". "a/.." comes back to the folder and is
    // allowed, but "a/../../x" goes one step above it and is refused, although "x" follows.
    const Case cases[] = {
        { "Pack/Groove.alc", "Pack/Groove.alc" },
        { "Pack\\Samples\\kick.wav", "Pack/Samples/kick.wav" },
        { "./Pack//a/./b/", "Pack/a/b" },
        { "Pack/a/../Song.als", "Pack/Song.als" },
        { "~", "~" },
        { "~/../x", "x" },
        { "a/..", "" },
        { "..", std::nullopt },
        { "a/../../x", std::nullopt },
        { "/etc/passwd", std::nullopt },
        { "\\etc\\passwd", std::nullopt },
        { "C:/x", std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto lands = alc::containedEntryPath (c.name);
        // Has to stop the test on a mismatch, because *c.lands below is read on the strength of
        // lands having a value.
        ASSERT_EQ (lands.has_value(), c.lands.has_value()) << c.name;
        if (lands.has_value())
        {
            EXPECT_EQ (*lands, juce::String (*c.lands)) << c.name;
        }
    }
}

// A stored or deflated entry whose bytes do not match its CRC-32 is damaged,
// even when its size is right.
TEST_F (PackExtractor, EntriesWhoseCrcDoesNotMatchAreDamaged)
{
    auto flippedBit = ZipArchiveWriter().add ({ "Pack/kick.wav", "kick drum", false }).bytes();
    // Offset 30 + 13 + 2 = 45 is the third byte of the contents: the "c" of "kick" (0x63) becomes
    // "g" (0x67). The length stays at nine bytes, so a size check alone would pass it.
    flippedBit[30 + std::string ("Pack/kick.wav").size() + 2] ^= 0x04; // in the stored data

    // In the second and third entries the data is intact and the stated CRC is wrong, once
    // deflated and once stored. A stated CRC of 0 is compared like any other and does not mean
    // that none was given.
    const std::string cases[] = {
        flippedBit,
        ZipArchiveWriter().add ({ "Pack/kick.wav", std::string (5000, 'k'), true, 0100644, -1, 0x12345678 }).bytes(),
        ZipArchiveWriter().add ({ "Pack/kick.wav", "kick drum", false, 0100644, -1, 0 }).bytes(),
    };
    for (const auto& zip : cases)
    {
        track.getChildFile ("Pack").deleteRecursively();
        const auto result = extract (zip);
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains ("damaged")) << result.error;
        EXPECT_FALSE (track.getChildFile ("Pack/kick.wav").exists());
    }
}

// The archive's stated total decides before anything is written: a small
// archive that unpacks to far more than allowed, or than the disk can spare,
// writes nothing at all.
TEST_F (PackExtractor, AnArchiveUnpackingBeyondItsBoundsWritesNothing)
{
    const auto zeros = std::string (1 << 20, '\0');
    auto bomb = ZipArchiveWriter().file ("Pack/Groove.alc", "clip");
    for (int i = 0; i < 4; ++i)
        bomb.file ("Pack/Samples/zero" + std::to_string (i) + ".wav", zeros);
    const auto zip = bomb.bytes();

    alc::PackLimits tight;
    // The archive states four samples of 1 MiB plus the four bytes of "clip", 4194308 bytes in
    // all, against 3 MiB allowed. Groove.alc comes first and would fit, so its absence shows that
    // the total was judged before the first write.
    tight.maxTotalBytes = 3 << 20;
    archive.replaceWithData (zip.data(), zip.size());
    auto result = alc::extractPackArchive (archive, track, nullptr, tight);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains ("more than")) << result.error;
    EXPECT_EQ (track.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    alc::PackLimits diskNearlyFull;
    // Leaves 2 MiB that may be used, less than the 4 MiB the archive needs. It is worked out from
    // the space free at this moment, since that differs between machines.
    diskNearlyFull.keepFreeBytes = track.getBytesFreeOnVolume() - (2 << 20);
    result = alc::extractPackArchive (archive, track, nullptr, diskNearlyFull);
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.contains ("free space")) << result.error;
    EXPECT_EQ (track.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    std::cout << "[ FIGURES  ] " << zip.size() << "-byte archive stating " << (4 << 20) + 4
              << " bytes: bytes left behind " << alc::bytesBelow (track) << "\n";
}

TEST_F (PackExtractor, UnpackedFilesAreNeverOpenToMoreUsersThanTheEntrySays)
{
    // 0100600 and 0100755 are Unix modes of regular files: one open to its owner alone, one that
    // everybody may run.
    const auto zip = ZipArchiveWriter()
                         .add ({ "Pack/private.wav", "p", true, 0100600 })
                         .add ({ "Pack/exec.wav", "e", true, 0100755 })
                         .bytes();
    ASSERT_TRUE (extract (zip).ok);

    const auto modeOf = [this] (const char* name)
    { return (int) std::filesystem::status (track.getChildFile (name).getFullPathName().toStdString()).permissions(); };
    EXPECT_EQ (modeOf ("Pack/private.wav"), 0600);
    // The mask 0111 picks out the three execute bits. They must be gone although the entry sets
    // them; the read and write bits are left unchecked here.
    EXPECT_EQ (modeOf ("Pack/exec.wav") & 0111, 0);
}
