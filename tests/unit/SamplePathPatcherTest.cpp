/*
 * Tests alc::patchAlcSamplePaths through its effects on disk. A typical test puts samples in a
 * folder, writes a gzipped clip document whose references name them, patches the clip, and
 * compares the unpacked text with a document built by the same helpers. Where a clip must stay
 * untouched, the raw bytes read before the call are compared instead, so even recompressing the
 * same text would fail. Many tests also read the [PATCH] log lines, which tell why a reference was
 * taken or skipped; the LogTail is created before the call it observes.
 */
#include "library/SamplePathPatcher.h"
#include "library/TrackCache.h"

#include "support/ClipFiles.h"
#include "support/FileSizeLimit.h"
#include "support/Listings.h"
#include "support/LogTail.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace testing_support;

namespace
{
// The two differ in one digit only, so turning type 3 into type 0 does not change the length of a
// document.
const std::string typeThree = "<RelativePathType Value=\"3\" />";
const std::string typeZero = "<RelativePathType Value=\"0\" />";

// Replaces the first occurrence only. If the text to replace is absent, the test is marked as
// failed and the input comes back unchanged.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string. The check below is therefore still needed.
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

// Takes a whole string, so it can repeat a two-byte character, which the fill constructor of
// std::string cannot. Zero times gives an empty string.
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

class SamplePathPatcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deleting first as well as in TearDown keeps files left by an interrupted run out of the
        // name searches and file counts.
        folder.deleteRecursively();
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File sample (const char* relative) { return writeSampleFile (folder.getChildFile (relative)); }

    // Gives the absolute path as it is on disk, unescaped. A test whose path holds a character
    // such as & must escape it before comparing with XML.
    std::string path (const char* relative) const
    {
        return folder.getChildFile (relative).getFullPathName().toStdString();
    }

    // Must stay declared before clip: members are initialised in order of declaration, and clip is
    // built from folder.
    const juce::File folder = juce::File (temporaryHome()).getChildFile ("patcher/Pack");
    const juce::File clip = folder.getChildFile ("Groove_Am.alc");
};
} // namespace

TEST_F (SamplePathPatcher, RewritesEveryReferenceWhoseSampleItFinds)
{
    sample ("Samples/kick.wav");
    sample ("Samples/Deep/Er/snare.wav");
    sample ("Samples/R&B kick.wav");

    // Five references, one for each outcome. The first resolves by its relative path. The second
    // has backslashes, a folder that does not exist and other letter case, so only its file name
    // can lead to Deep/Er/snare.wav. The third is already type 0 and must be left alone although
    // its sample exists. The fourth has no sample. The fifth must be unescaped to find the file
    // and escaped again when written.
    const auto atPath = sampleReferenceXml ("Samples/kick.wav", "C:/Users/author/kick.wav");
    const auto moved = sampleReferenceXml ("Samples\\Old Folder\\SNARE.wav", "C:/Users/author/SNARE.wav");
    const auto typeZeroRef = sampleReferenceXml ("Samples/kick.wav", "/elsewhere/kick.wav", 0);
    const auto missing = sampleReferenceXml ("Samples/gone.wav", "C:/Users/author/gone.wav");
    const auto escaped = sampleReferenceXml ("Samples/R&amp;B kick.wav", "C:/R&amp;B kick.wav");
    const auto original = clipDocumentXml (atPath + moved + typeZeroRef + missing + escaped);
    writeGzipFile (clip, original);

    const LogTail log;
    alc::patchAlcSamplePaths (clip);

    // A patched reference changes in three places: the relative path to the sample's real place
    // with native separators, the path to the absolute one, and the type to 0. The two others must
    // come through unchanged, in their old positions.
    const auto expected = clipDocumentXml (
        sampleReferenceXml (nativePath ("Samples/kick.wav"), path ("Samples/kick.wav"), 0)
        + sampleReferenceXml (nativePath ("Samples/Deep/Er/snare.wav"), path ("Samples/Deep/Er/snare.wav"), 0)
        + typeZeroRef + missing
        + sampleReferenceXml (
            nativePath ("Samples/R&amp;B kick.wav"), replaced (path ("Samples/R&B kick.wav"), "&", "&amp;"), 0));

    const auto bytes = readFileBytes (clip);
    ASSERT_GE (bytes.size(), 2u);
    // The two bytes that open a gzip stream, showing that the clip was compressed again. The casts
    // matter where char is signed, since 0x8b would otherwise compare as a negative number.
    EXPECT_EQ ((unsigned char) bytes[0], 0x1f);
    EXPECT_EQ ((unsigned char) bytes[1], 0x8b);
    EXPECT_EQ (readGzipFile (clip), expected);

    // The type 0 reference leaves no line at all. A patched one is logged under the sample's name
    // on disk, hence snare.wav and not SNARE.wav, while a missing one is logged with the reference
    // as written.
    EXPECT_EQ (log.lines ("[PATCH]"),
               juce::StringArray ({ "[PATCH] patching: kick.wav",
                                    "[PATCH] patching: snare.wav",
                                    "[PATCH] skip (not found): Samples/gone.wav",
                                    "[PATCH] patching: R&B kick.wav",
                                    "[PATCH] modified=yes",
                                    "[PATCH] replaceWithData=ok" }));

    // Nothing but the clip and its samples is left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

TEST_F (SamplePathPatcher, TakesTheFirstOfSeveralSamplesWithTheNameInSortedOrder)
{
    // The file in b is created first and matches the reference's letter case exactly, yet the one
    // in a must win. Neither creation order nor an exact match may decide, so the result is the
    // same on every run.
    sample ("Samples/b/hat.wav");
    sample ("Samples/a/Hat.wav");
    writeGzipFile (clip, clipDocumentXml (sampleReferenceXml ("hat.wav", "/old/hat.wav")));

    alc::patchAlcSamplePaths (clip);

    EXPECT_EQ (readGzipFile (clip),
               clipDocumentXml (sampleReferenceXml (nativePath ("Samples/a/Hat.wav"), path ("Samples/a/Hat.wav"), 0)));
}

TEST_F (SamplePathPatcher, ElementsBeyondTheirWindowDoNotBelongToTheReference)
{
    sample ("Samples/kick.wav");

    struct Case
    {
        const char* what;
        std::string beforeRelativePath; // between the anchor and the relative path element
        std::string beforePath; // between the relative path element and the path element
        bool patched;
    };

    // The relative path element may start 300 characters after the anchor's
    // start; the path element 300 after the relative path's value ends (" />
    // is four of them). Two-byte characters count once.
    const auto anchorLength = (int) typeThree.size();
    // The anchor is 30 characters long, so 270 fillers put the next element at 300 and 271 put it
    // at 301. With 270 two-byte fillers it starts at byte 30 + 540 = 570 but still at character
    // 300, so counting bytes would wrongly reject that case. For the path element, 4 + 296 = 300
    // is the last offset accepted.
    const Case cases[] = {
        { "relative path at 300", std::string ((size_t) (300 - anchorLength), ' '), "", true },
        { "relative path at 301", std::string ((size_t) (301 - anchorLength), ' '), "", false },
        { "relative path at 300 characters, 570 bytes", repeated ("\xc3\xa9", 300 - anchorLength), "", true },
        { "path at 300", "", std::string (296, ' '), true },
        { "path at 301", "", std::string (297, ' '), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reference = typeThree + c.beforeRelativePath + "<RelativePath Value=\"Samples/kick.wav\" />"
                               + c.beforePath + "<Path Value=\"/old/kick.wav\" />";
        const auto original = clipDocumentXml (reference);
        writeGzipFile (clip, original);
        const auto originalBytes = readFileBytes (clip);

        const LogTail log;
        alc::patchAlcSamplePaths (clip);

        if (c.patched)
        {
            // Derived from the original text instead of being built anew, so the filler between
            // the elements must survive the patch as well.
            const auto expected = replaced (replaced (replaced (original, typeThree, typeZero),
                                                      "\"Samples/kick.wav\"",
                                                      "\"" + nativePath ("Samples/kick.wav") + "\""),
                                            "/old/kick.wav",
                                            path ("Samples/kick.wav"));
            EXPECT_EQ (readGzipFile (clip), expected);
        }
        else
        {
            EXPECT_EQ (readFileBytes (clip), originalBytes);
            EXPECT_EQ (log.lines ("[PATCH]").strings.getLast(), "[PATCH] modified=no");
        }
    }
}

TEST_F (SamplePathPatcher, AReferenceWithoutPathIsAbandonedYetItsNewRelativePathStaysWhenAnotherIsPatched)
{
    sample ("Samples/kick.wav");
    sample ("Samples/Deep/snare.wav");
    const std::string noPath = typeThree + "<RelativePath Value=\"snare.wav\" />";
    // Longer than the 300-character window, so the reference without a path cannot reach the path
    // element of the reference that follows it.
    const auto filler = std::string (400, ' ');

    // Alone, it changes nothing.
    writeGzipFile (clip, clipDocumentXml (noPath));
    const auto aloneBytes = readFileBytes (clip);
    const LogTail log;
    alc::patchAlcSamplePaths (clip);
    EXPECT_EQ (readFileBytes (clip), aloneBytes);
    // The patching line appears although the reference is given up afterwards, so only the
    // modified line tells whether the clip was changed.
    EXPECT_EQ (log.lines ("[PATCH]"), juce::StringArray ({ "[PATCH] patching: snare.wav", "[PATCH] modified=no" }));

    // Beside a reference that is patched, its relative path is written too,
    // while its type stays 3.
    const auto good = sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav");
    writeGzipFile (clip, clipDocumentXml (noPath + filler + good));
    alc::patchAlcSamplePaths (clip);
    EXPECT_EQ (readGzipFile (clip),
               clipDocumentXml (typeThree + "<RelativePath Value=\"" + nativePath ("Samples/Deep/snare.wav") + "\" />"
                                + filler
                                + sampleReferenceXml (nativePath ("Samples/kick.wav"), path ("Samples/kick.wav"), 0)));
}

TEST_F (SamplePathPatcher, FilesItCannotPatchStayByteForByte)
{
    sample ("Samples/kick.wav");
    const auto document = clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav"));

    writeGzipFile (clip, document);
    const auto gzipped = readFileBytes (clip);
    // The flipped byte lies in the middle, so the signature at the start still marks the file as
    // gzip and the damage shows only on unpacking. XOR with a nonzero value is certain to change
    // the byte.
    auto damaged = gzipped;
    damaged[gzipped.size() / 2] = (char) (damaged[gzipped.size() / 2] ^ 0x55);

    // The clip serves as scratch space here: it is written only to obtain the compressed bytes,
    // which the loop below puts back case by case.
    writeGzipFile (clip, "");
    const auto emptyGzip = readFileBytes (clip);
    writeGzipFile (clip, "\x01\x02 not a clip, not even XML \xff\xfe\x00 at all");
    const auto notXml = readFileBytes (clip);

    struct Case
    {
        const char* what;
        std::string bytes;
        juce::StringArray lines;
    };

    // Without the full two-byte signature a file is passed over silently; with it, a stream that
    // does not unpack cleanly is logged as unreadable. Cutting nine bytes removes the eight-byte
    // gzip trailer and the last byte of the compressed data. The last two cases unpack without
    // error but hold nothing to patch.
    const Case cases[] = {
        { "uncompressed XML", document, {} },
        { "a lone signature byte", "\x1f", {} },
        { "truncated gzip", gzipped.substr (0, gzipped.size() - 9), { "[PATCH] unreadable: Groove_Am.alc" } },
        { "damaged gzip", damaged, { "[PATCH] unreadable: Groove_Am.alc" } },
        { "gzip followed by junk", gzipped + "junk", { "[PATCH] unreadable: Groove_Am.alc" } },
        { "empty document", emptyGzip, { "[PATCH] empty xml" } },
        { "not XML", notXml, { "[PATCH] modified=no" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Writes the case's bytes as they are; writeGzipFile would compress them once more and
        // hide the damage.
        clip.replaceWithData (c.bytes.data(), c.bytes.size());

        const LogTail log;
        alc::patchAlcSamplePaths (clip);

        EXPECT_EQ (readFileBytes (clip), c.bytes);
        EXPECT_EQ (log.lines ("[PATCH]"), c.lines);
    }

    const LogTail log;
    // A clip that does not exist must neither be created by the call nor logged.
    alc::patchAlcSamplePaths (folder.getChildFile ("missing.alc"));
    EXPECT_FALSE (folder.getChildFile ("missing.alc").exists());
    EXPECT_TRUE (log.lines ("[PATCH]").isEmpty());
}

TEST_F (SamplePathPatcher, AFailedWriteKeepsTheOldFileWhole)
{
    sample ("Samples/kick.wav");
    writeGzipFile (clip, clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav")));
    const auto before = readFileBytes (clip);

    const LogTail log;
    {
        // A file size limit smaller than the new clip stands in for a full disk.
        const ScopedFileSizeLimit fullDisk (64);
        // The limit ends with this block, so the checks below run without it.
        alc::patchAlcSamplePaths (clip);
    }

    EXPECT_EQ (readFileBytes (clip), before);
    EXPECT_EQ (log.lines ("[PATCH]").strings.getLast(), "[PATCH] replaceWithData=FAILED");
    // The first count leaves out hidden files and the second includes them, so a hidden temporary
    // would show up only in the second. Neither count descends into Samples, so the one file is
    // the clip.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary left behind";
}

namespace
{
// A clip one folder down in its track's folder, as a download leaves a pack,
// patched with each reference in turn.
struct ContainmentCase
{
    std::string reference;
    std::string patchedTo; // relative to the clip's folder; empty: left as it was
    // Only the beginning of the expected first log line, so a case need not repeat the long
    // reference that may follow it.
    const char* line;
};

// Writes the clip afresh for each case, so no case sees what an earlier one patched. The first log
// line gives the verdict on the single reference; the last tells whether the clip was modified.
void expectContainment (const juce::File& packClip, const std::vector<ContainmentCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        const auto original = clipDocumentXml (sampleReferenceXml (c.reference, "/old/sample.wav"));
        writeGzipFile (packClip, original);
        const auto originalBytes = readFileBytes (packClip);

        const LogTail log;
        alc::patchAlcSamplePaths (packClip);

        const auto lines = log.lines ("[PATCH]");
        // On an empty log this returns from the helper only: the remaining cases are skipped, but
        // the calling test goes on to its cleanup.
        ASSERT_FALSE (lines.isEmpty());
        EXPECT_TRUE (lines[0].startsWith (c.line)) << lines[0];
        if (c.patchedTo.empty())
        {
            // Compared inside EXPECT_TRUE so that a failure prints the unpacked document instead
            // of two runs of compressed bytes.
            EXPECT_TRUE (readFileBytes (packClip) == originalBytes) << readGzipFile (packClip);
            EXPECT_EQ (lines.strings.getLast(), "[PATCH] modified=no");
        }
        else
        {
            // getChildFile resolves any ../ in patchedTo, so the absolute path is expected without
            // it, while the relative path keeps it.
            const auto sample = packClip.getParentDirectory().getChildFile (c.patchedTo);
            EXPECT_EQ (readGzipFile (packClip),
                       clipDocumentXml (
                           sampleReferenceXml (nativePath (c.patchedTo), sample.getFullPathName().toStdString(), 0)));
        }
    }
}

juce::File userSecret() { return juce::File (temporaryHome()).getChildFile (".ssh/id_rsa"); }
} // namespace

TEST_F (SamplePathPatcher, AReferenceResolvesOnlyToAFileInsideItsTrackFolder)
{
    // A file of the user's beside the cache, other tracks, and paths that climb.
    const auto track = alc::getTrackCacheFolder ("track-1");
    const auto secret = writeSampleFile (userSecret());
    writeSampleFile (track.getChildFile ("Pack/Samples/kick.wav"));
    writeSampleFile (track.getChildFile ("Shared/clap.wav"));
    writeSampleFile (alc::getTrackCacheFolder ("track-2").getChildFile ("Pack/Samples/other.wav"));

    // Climbing beyond the root stays at the root, so thirty steps reach it from any folder less
    // deep than that, wherever the temporary home lies.
    std::string climb;
    for (int i = 0; i < 30; ++i)
        climb += "../";
    // The secret's path below the root of its file system ("/" or "C:\").
    const auto secretPath = secret.getFullPathName();
    // Cuts everything up to and including the first separator: "/home/x" becomes "home/x", and
    // "C:\Users\x" becomes "Users\x".
    const auto secretBelowRoot = secretPath.substring (secretPath.indexOfChar (juce::File::getSeparatorChar()) + 1);

    // The boundary is the track's folder, not the clip's: ../Shared is still inside track-1,
    // whereas ../../track-2 is not. A roundabout path that ends inside is accepted and written in
    // its short form. "Not found" instead of "outside" for the ~ and C:/ references means that
    // they did not lead to the existing secret, and that no file called id_rsa lies in the track
    // folder.
    expectContainment (track.getChildFile ("Pack/Groove.alc"), {
        { "Samples/kick.wav", "Samples/kick.wav", "[PATCH] patching: kick.wav" },
            { "../Shared/clap.wav", "../Shared/clap.wav", "[PATCH] patching: clap.wav" },
            { "Samples/../../Pack/./Samples//kick.wav", "Samples/kick.wav", "[PATCH] patching: kick.wav" },
#if ! JUCE_WINDOWS // a file every Linux has
            { climb + "etc/passwd", "", "[PATCH] skip (outside track folder): " },
#endif
            { climb + secretBelowRoot.toStdString(), "", "[PATCH] skip (outside track folder): " },
            { secretPath.toStdString(), "", "[PATCH] skip (outside track folder): " },
            { "~/.ssh/id_rsa", "", "[PATCH] skip (not found): " },
            { "../../track-2/Pack/Samples/other.wav", "", "[PATCH] skip (outside track folder): " },
            { "C:/Users/author/.ssh/id_rsa", "", "[PATCH] skip (not found): " },
    });

    EXPECT_TRUE (secret.existsAsFile());
    // TearDown removes only the fixture's own folder, so the track folders in the cache have to be
    // deleted here.
    track.getParentDirectory().deleteRecursively();
}

TEST_F (SamplePathPatcher, LinksOutOfTheTrackFolderAreNeverFollowed)
{
    const auto track = alc::getTrackCacheFolder ("track-1");
    const auto secret = writeSampleFile (userSecret());
    writeSampleFile (track.getChildFile ("Pack/Samples/kick.wav"));
    // The secret is the target and the argument is the link to create; true replaces a link left
    // by an earlier run. One link points to the file itself, the other to its folder, so a link is
    // tested both as the last part of a path and in the middle of one.
    ASSERT_TRUE (secret.createSymbolicLink (track.getChildFile ("Pack/Samples/key.wav"), true));
    ASSERT_TRUE (secret.getParentDirectory().createSymbolicLink (track.getChildFile ("Pack/Samples/keys"), true));

    expectContainment (track.getChildFile ("Pack/Groove.alc"),
                       {
                           { "Samples/key.wav", "", "[PATCH] skip (outside track folder): " },
                           { "Samples/keys/id_rsa", "", "[PATCH] skip (outside track folder): " },
                           // Found by name only inside the folder, never through a link out of it.
                           { "C:/Users/author/Samples/key.wav", "", "[PATCH] skip (outside track folder): " },
                       });

    // Checked before the cleanup, so it speaks for the patching alone.
    EXPECT_TRUE (secret.existsAsFile());
    track.getParentDirectory().deleteRecursively();
}

TEST_F (SamplePathPatcher, NamesMatchLiterallyIgnoringOnlyLetterCase)
{
    sample ("Samples/kick.wav");
#if ! JUCE_WINDOWS // a name Windows does not allow
    sample ("Samples/a*b?.wav");
#endif
    // Forty times a and no b: as a wildcard, the pattern below could fail only after trying the
    // many ways to spread these letters over its stars. Compared literally, the names simply
    // differ.
    const std::string longName (40, 'a');
    sample (("Samples/" + longName + ".wav").c_str());

    // Each star doubled the time of JUCE's wildcard matcher for this one.
    std::string manyStars = "old/";
    for (int i = 0; i < 12; ++i)
        manyStars += "*a";
    manyStars += "*b.wav";

    struct Case
    {
        std::string reference;
        std::string found; // empty: not found
    };

    // There is no folder "old", so these references can be found only by file name. Read as
    // wildcards, the first three would match kick.wav; they must find nothing. A star or question
    // mark matches only itself, as in A*B?.wav.
    const Case cases[] = {
        { "old/*.wav", "" },
        { "old/kic?.wav", "" },
        { "old/*", "" },
        { "old/KICK.WAV", "Samples/kick.wav" },
#if ! JUCE_WINDOWS
        { "old/A*B?.wav", "Samples/a*b?.wav" },
#endif
        { manyStars, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        const auto original = clipDocumentXml (sampleReferenceXml (c.reference, "/old/sample.wav"));
        writeGzipFile (clip, original);

        alc::patchAlcSamplePaths (clip);

        const auto expected =
            c.found.empty() ? original
                            : clipDocumentXml (sampleReferenceXml (nativePath (c.found), path (c.found.c_str()), 0));
        EXPECT_EQ (readGzipFile (clip), expected);
    }
}

TEST_F (SamplePathPatcher, PatchTimeGrowsWithTheDocumentNotWithItsSquare)
{
    // 160,000 anchors with no relative path after them and one reference at
    // the end: a patcher that searches on from every anchor needs minutes.
    sample ("Samples/kick.wav");
    // Each anchor with its line break takes 31 bytes, which makes nearly 5 MB. The 400 spaces keep
    // the last of these anchors more than 300 characters away from the real reference; without
    // them, anchors near the end could claim its relative path as their own.
    const auto document = clipDocumentXml (repeated (typeThree + "\n", 160000) + std::string (400, ' ')
                                           + sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav"));
    writeGzipFile (clip, document);

    // The clock covers the patch call alone, not building or compressing the document.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    alc::patchAlcSamplePaths (clip);
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    std::printf ("patched %zu bytes with 160000 anchors in %.0f ms\n", document.size(), elapsedMs);

    const auto expected =
        clipDocumentXml (repeated (typeThree + "\n", 160000) + std::string (400, ' ')
                         + sampleReferenceXml (nativePath ("Samples/kick.wav"), path ("Samples/kick.wav"), 0));
    const auto patched = readGzipFile (clip);
    // A plain comparison, so that a failure reports the first differing offset instead of printing
    // two documents of several megabytes.
    EXPECT_TRUE (patched == expected) << "differs from byte "
                                      << std::mismatch (patched.begin(), patched.end(), expected.begin()).first
                                             - patched.begin();
    EXPECT_LT (elapsedMs, 10000.0) << "an order of magnitude beyond a linear pass";
}

TEST_F (SamplePathPatcher, ADocumentBeyondTheCeilingIsLeftAlone)
{
    sample ("Samples/kick.wav");
    const auto reference = sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav");
    // Pads with spaces until the finished document, wrapper included, has the given size. The
    // total must be at least the reference plus the empty wrapper, or the unsigned subtraction
    // wraps around.
    const auto fillTo = [&reference] (size_t total)
    { return reference + std::string (total - reference.size() - clipDocumentXml ("").size(), ' '); };

    // One byte over the ceiling as read, and a document just under it that
    // the rewrite (a longer path) would carry over it.
    const std::string documents[] = { clipDocumentXml (fillTo (alc::maxPatchedDocumentBytes + 1)),
                                      clipDocumentXml (fillTo (alc::maxPatchedDocumentBytes - 2)) };

    // The second document has two bytes to spare, and its rewrite needs more: "/old/kick.wav" has
    // 13 characters, while the new path ends in "patcher/Pack/Samples/kick.wav", which alone has
    // 29. The size must therefore be checked after the rewrite as well as on reading.
    for (const auto& document : documents)
    {
        SCOPED_TRACE (document.size());
        writeGzipFile (clip, document);
        const auto before = readFileBytes (clip);

        const LogTail log;
        alc::patchAlcSamplePaths (clip);

        EXPECT_EQ (readFileBytes (clip), before);
        EXPECT_EQ (log.lines ("[PATCH]").strings.getLast(), "[PATCH] too large: Groove_Am.alc");
    }
}

TEST_F (SamplePathPatcher, ControlCharactersInASamplePathAreWrittenAsCharacterReferences)
{
    sample ("Samples/tab\there.wav");
    sample ("Samples/line\nbreak\r.wav");
    sample ("Samples/ctl\x01.wav");

    // Character references are needed because an XML reader turns a raw tab or line break inside
    // an attribute into a space, and the path would then name another file.
    const auto references = sampleReferenceXml ("Samples/tab&#9;here.wav", "/old/a.wav")
                            + sampleReferenceXml ("Samples/line&#10;break&#13;.wav", "/old/b.wav")
                            + sampleReferenceXml ("Samples/ctl&#1;.wav", "/old/c.wav");
    writeGzipFile (clip, clipDocumentXml (references));

    const LogTail log;
    alc::patchAlcSamplePaths (clip);

    // TAB, LF and CR as references that read back as themselves; a control
    // character that XML 1.0 cannot hold at all keeps its reference as it was.
    const auto folderPath = folder.getFullPathName().toStdString();
    EXPECT_EQ (
        readGzipFile (clip),
        clipDocumentXml (
            sampleReferenceXml ("Samples/tab&#9;here.wav", folderPath + "/Samples/tab&#9;here.wav", 0)
            + sampleReferenceXml ("Samples/line&#10;break&#13;.wav", folderPath + "/Samples/line&#10;break&#13;.wav", 0)
            + sampleReferenceXml ("Samples/ctl&#1;.wav", "/old/c.wav")));
    EXPECT_TRUE (log.contains ("[PATCH] skip (unwritable name): Samples/ctl&#1;.wav"));

    // And an XML reader gives back the very names.
    const auto parsed = juce::parseXML (juce::String::fromUTF8 (readGzipFile (clip).c_str()));
    // Stops the test here if the patched document does not parse, since the result is dereferenced
    // below.
    ASSERT_NE (parsed, nullptr);
    juce::StringArray paths;
    // A std::function, because the lambda has to call itself by name to descend into child
    // elements. Paths are gathered in document order, which the comparison below relies on.
    std::function<void (const juce::XmlElement&)> collect = [&] (const juce::XmlElement& e)
    {
        if (e.hasTagName ("Path"))
            paths.add (e.getStringAttribute ("Value"));
        for (auto* child : e.getChildIterator())
            collect (*child);
    };
    collect (*parsed);
    // The third path is still the old one, because the reference with the unwritable name was
    // skipped as a whole.
    EXPECT_EQ (paths,
               juce::StringArray ({ folder.getChildFile ("Samples/tab\there.wav").getFullPathName().toRawUTF8(),
                                    folder.getChildFile ("Samples/line\nbreak\r.wav").getFullPathName().toRawUTF8(),
                                    "/old/c.wav" }));
}
