/*
 * Checks alc::patchAlcSamplePaths, which unzips a clip, points its sample references at the
 * samples found on disk beside it and writes it back gzipped. Each test fills an empty folder with
 * samples and a clip, runs the patcher and compares the unzipped document or the raw bytes, often
 * together with the [PATCH] log lines. A LogTail is created just before the call whose lines a
 * test wants to read. When nothing was patched the raw bytes are compared, because that also shows
 * that the file was not zipped anew.
 */
#include "library/SamplePathPatcher.h"

#include "support/ClipFiles.h"
#include "support/FileSizeLimit.h"
#include "support/LogTail.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// A reference of type 3 is one the patcher works on, and this element is the anchor from which it
// searches for the two paths. Patching turns the type into 0, and references that already have
// type 0 are left alone.
const std::string typeThree = "<RelativePathType Value=\"3\" />";
const std::string typeZero = "<RelativePathType Value=\"0\" />";

// Replaces the first occurrence only. If there is none, the test is marked as failed and the text
// comes back unchanged.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

// Repeats a whole string, which the count constructor of std::string cannot do for a two-byte
// character. A count of zero or less gives an empty string.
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
        folder.deleteRecursively();
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File sample (const char* relative) { return writeSampleFile (folder.getChildFile (relative)); }

    // Only forms the absolute path that a patched reference should contain; unlike sample, it
    // creates nothing.
    std::string path (const char* relative) const
    {
        return folder.getChildFile (relative).getFullPathName().toStdString();
    }

    // The clip sits at the top of this folder and the samples below it, and patched relative paths
    // are relative to this folder. It must be declared before clip, which is built from it.
    const juce::File folder = juce::File (temporaryHome()).getChildFile ("patcher/Pack");
    const juce::File clip = folder.getChildFile ("Groove_Am.alc");
};
} // namespace

TEST_F (SamplePathPatcher, RewritesEveryReferenceWhoseSampleItFinds)
{
    sample ("Samples/kick.wav");
    sample ("Samples/Deep/Er/snare.wav");
    sample ("Samples/R&B kick.wav");

    const auto atPath = sampleReferenceXml ("Samples/kick.wav", "C:/Users/author/kick.wav");
    // The sample is not where this reference says. It has to be found by file name alone, ignoring
    // case and with backslashes read as separators.
    const auto moved = sampleReferenceXml ("Samples\\Old Folder\\SNARE.wav", "C:/Users/author/SNARE.wav");
    // The sample exists, yet the reference must stay as it is because its type is 0.
    const auto typeZeroRef = sampleReferenceXml ("Samples/kick.wav", "/elsewhere/kick.wav", 0);
    const auto missing = sampleReferenceXml ("Samples/gone.wav", "C:/Users/author/gone.wav");
    // The file on disk is called "R&B kick.wav", so the patcher has to unescape the value for the
    // lookup and escape it again when writing.
    const auto escaped = sampleReferenceXml ("Samples/R&amp;B kick.wav", "C:/R&amp;B kick.wav");
    const auto original = clipDocumentXml (atPath + moved + typeZeroRef + missing + escaped);
    writeGzipFile (clip, original);

    const LogTail log;
    alc::patchAlcSamplePaths (clip);

    // Patched references take the spelling found on disk, so SNARE.wav becomes snare.wav. The
    // missing one keeps its old paths and its type 3.
    const auto expected = clipDocumentXml (
        sampleReferenceXml ("Samples/kick.wav", path ("Samples/kick.wav"), 0)
        + sampleReferenceXml ("Samples/Deep/Er/snare.wav", path ("Samples/Deep/Er/snare.wav"), 0) + typeZeroRef
        + missing
        + sampleReferenceXml ("Samples/R&amp;B kick.wav", replaced (path ("Samples/R&B kick.wav"), "&", "&amp;"), 0));

    // Checks the two signature bytes of gzip, since the clip must be written back compressed.
    const auto bytes = readFileBytes (clip);
    ASSERT_GE (bytes.size(), 2u);
    EXPECT_EQ ((unsigned char) bytes[0], 0x1f);
    EXPECT_EQ ((unsigned char) bytes[1], 0x8b);
    EXPECT_EQ (readGzipFile (clip), expected);

    // The lines follow the order of the references in the document. The type 0 reference leaves no
    // line, and one missing sample does not stop the others from being patched.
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
    // Created in reverse order on purpose, so that the order of creation cannot pass for the
    // sorted order.
    sample ("Samples/b/hat.wav");
    sample ("Samples/a/Hat.wav");
    writeGzipFile (clip, clipDocumentXml (sampleReferenceXml ("hat.wav", "/old/hat.wav")));

    alc::patchAlcSamplePaths (clip);

    EXPECT_EQ (readGzipFile (clip),
               clipDocumentXml (sampleReferenceXml ("Samples/a/Hat.wav", path ("Samples/a/Hat.wav"), 0)));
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
    // The anchor is 30 characters long, so 270 characters of filler put the relative path element
    // exactly at 300. With a two-byte filler that is 30 + 540 = 570 bytes but still 300
    // characters. For the path element, the 4 characters closing the value plus 296 spaces make
    // 300, and one more space puts it out of reach.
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
            // The relative path is already right, so only the type and the absolute path change.
            const auto expected =
                replaced (replaced (original, typeThree, typeZero), "/old/kick.wav", path ("Samples/kick.wav"));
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
    // Longer than the 300 character window, so the search for the missing path element cannot
    // reach the one that belongs to the next reference.
    const auto filler = std::string (400, ' ');

    // Alone, it changes nothing.
    writeGzipFile (clip, clipDocumentXml (noPath));
    const auto aloneBytes = readFileBytes (clip);
    const LogTail log;
    alc::patchAlcSamplePaths (clip);
    EXPECT_EQ (readFileBytes (clip), aloneBytes);
    // The "patching" line is logged before the path element is looked for, so it does not prove
    // that anything was changed; "modified" tells that.
    EXPECT_EQ (log.lines ("[PATCH]"), juce::StringArray ({ "[PATCH] patching: snare.wav", "[PATCH] modified=no" }));

    // Beside a reference that is patched, its relative path is written too,
    // while its type stays 3.
    const auto good = sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav");
    writeGzipFile (clip, clipDocumentXml (noPath + filler + good));
    alc::patchAlcSamplePaths (clip);
    EXPECT_EQ (readGzipFile (clip),
               clipDocumentXml (typeThree + "<RelativePath Value=\"Samples/Deep/snare.wav\" />" + filler
                                + sampleReferenceXml ("Samples/kick.wav", path ("Samples/kick.wav"), 0)));
}

TEST_F (SamplePathPatcher, FilesItCannotPatchStayByteForByte)
{
    sample ("Samples/kick.wav");
    const auto document = clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav"));

    writeGzipFile (clip, document);
    const auto gzipped = readFileBytes (clip);
    auto damaged = gzipped;
    // Flips four bits of a byte in the middle, which leaves the gzip signature and the file length
    // intact, so the damage shows only while unzipping.
    damaged[gzipped.size() / 2] = (char) (damaged[gzipped.size() / 2] ^ 0x55);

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

    // Without a full gzip signature the file is passed over without a log line. With one, a stream
    // that is broken or has bytes after its end is unreadable. Cutting 9 bytes removes the 8-byte
    // gzip trailer and one byte of the compressed data.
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
        clip.replaceWithData (c.bytes.data(), c.bytes.size());

        const LogTail log;
        alc::patchAlcSamplePaths (clip);

        EXPECT_EQ (readFileBytes (clip), c.bytes);
        EXPECT_EQ (log.lines ("[PATCH]"), c.lines);
    }

    // A missing clip is passed over in silence and must not be created.
    const LogTail log;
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
        alc::patchAlcSamplePaths (clip);
    }

    EXPECT_EQ (readFileBytes (clip), before);
    EXPECT_EQ (log.lines ("[PATCH]").strings.getLast(), "[PATCH] replaceWithData=FAILED");
    // Counts once without and once with hidden files, since a temporary file may be hidden. The
    // samples lie in a subfolder and are not counted.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary left behind";
}
