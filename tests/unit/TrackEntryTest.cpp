/*
 * Checks the metadata entry kept beside a cached track, from parsing the page's JSON to storing it
 * on disk and handing it back to the page. The early tests write an entry with writeTrackEntry,
 * put render files next to it and read both back through readTrackEntry, which reports a state as
 * well as the renders found locally. Later ones look at the listing the page gets, at the cache
 * lookups and at which paths may be played. The last two run real downloads against a local HTTP
 * server. The tests share one cache folder on disk, which the fixture empties before and after
 * each of them.
 */
#include "library/TrackEntry.h"

#include "library/StagingFolder.h"
#include "library/TrackCache.h"
#include "library/TrackDownload.h"
#include "web/ApiEndpoints.h"
#include "web/CacheListings.h"

#include "support/ClipFiles.h"
#include "support/FileSizeLimit.h"
#include "support/Listings.h"
#include "support/LogTail.h"
#include "support/ZipArchiveWriter.h"
#include "support/http/TestHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace testing_support;
using Response = TestHttpServer::Response;
using State = alc::StoredTrackEntry::State;
using testing::ElementsAre;

namespace
{
// Begins with the four bytes of an Ogg page and is 64 bytes long in total. It is no playable
// audio, but the tests show that this start is enough for a render to be offered.
const auto oggHead = std::string ("OggS") + std::string (60, '\x01');

juce::var parse (const juce::String& text) { return juce::JSON::parse (text); }

// The render tempos are out of order and hold 124 twice on purpose: [140, 100, 124, 124] must come
// out as 100, 124, 140. The title goes into the JSON unescaped, so it must hold no quote or
// backslash.
alc::TrackEntry sampleEntry (const juce::String& title = "Deep Groove")
{
    return *alc::trackEntryFromVar (parse ("{\"title\": \"" + title
                                           + "\", \"key\": \"Am\", \"bpm\": 124, \"category\": \"drums\", \"genre\": "
                                             "\"house\", \"beats\": 32, \"renderBpms\": [140, 100, 124, 124], "
                                             "\"fileName\": \"Deep.zip\", \"pack\": true}"));
}

// Works on the real cache root, so tests built on this fixture must not run at the same time
// against the same folder.
class TrackEntries : public ::testing::Test
{
protected:
    // Cleared before the test as well as after it, since a run that was stopped midway never
    // reaches TearDown and would leave its tracks to be listed here.
    void SetUp() override { alc::getTrackCacheRoot().deleteRecursively(); }
    void TearDown() override { alc::getTrackCacheRoot().deleteRecursively(); }

    static juce::File track (const juce::String& id = "t1") { return alc::getTrackCacheFolder (id); }

    // Creates the parent folders first, so that tests can name deep paths directly. A failed
    // ASSERT_TRUE leaves just this helper: the failure is recorded, but the calling test carries
    // on.
    static void write (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    // Puts a file that passes for audio at the place trackRenderFile gives for each tempo. The
    // entry itself is not touched, so a test can keep fewer renders than the entry names.
    static void keepRenders (const juce::File& trackFolder, std::initializer_list<int> bpms)
    {
        for (const auto bpm : bpms)
            write (alc::trackRenderFile (trackFolder, bpm), oggHead);
    }
};
} // namespace

TEST_F (TrackEntries, TheCataloguesEntryIsReadFieldByFieldAndBounded)
{
    const auto entry = sampleEntry();
    EXPECT_EQ (entry.title, "Deep Groove");
    EXPECT_EQ (entry.key, "Am");
    EXPECT_EQ (entry.bpm, 124.0);
    EXPECT_EQ (entry.renderBpms, juce::Array<int> ({ 100, 124, 140 }));
    EXPECT_TRUE (entry.pack);

    // Nothing at all, an array and a title of blanks give no entry, whereas the odd values further
    // down still give one: a usable title is what an entry cannot do without.
    EXPECT_FALSE (alc::trackEntryFromVar ({}).has_value());
    EXPECT_FALSE (alc::trackEntryFromVar (parse ("[1]")).has_value());
    EXPECT_FALSE (alc::trackEntryFromVar (parse ("{\"title\": \" \"}")).has_value());

    // Every field but the title has an unusable value, and each falls back on its own instead of
    // spoiling the entry. Of the six tempos just 90 survives: 0 and -90 are not positive, 1.5 is
    // not whole, 2000 is too high and "120" is text. The file name tries to climb out of its
    // folder and becomes empty.
    const auto odd = alc::trackEntryFromVar (
        parse ("{\"title\": \"" + juce::String::repeatedString ("x", 5000)
               + "\", \"bpm\": \"fast\", \"beats\": -3, \"renderBpms\": [0, 1.5, -90, 2000, \"120\", 90], "
                 "\"fileName\": \"../../x.alc\", \"pack\": 3}"));
    ASSERT_TRUE (odd.has_value());
    EXPECT_EQ (odd->title.length(), alc::maxEntryTextLength);
    EXPECT_EQ (odd->bpm, 0.0);
    // A negative count is replaced by 32 beats, not by zero as the tempo is.
    EXPECT_EQ (odd->beats, 32);
    EXPECT_EQ (odd->renderBpms, juce::Array<int> ({ 90 }));
    EXPECT_EQ (odd->fileName, "");
    EXPECT_FALSE (odd->pack);

    juce::Array<juce::var> many;
    for (int i = 1; i <= 100; ++i)
        many.add (i);
    // Not deleted by hand: DynamicObject is reference counted, and the juce::var made from it
    // below takes over its lifetime.
    auto* object = new juce::DynamicObject();
    object->setProperty ("title", "Many");
    object->setProperty ("renderBpms", many);
    // The hundred tempos are all different, so it is the cap that shortens the list and not the
    // removal of duplicates.
    EXPECT_EQ (alc::trackEntryFromVar (juce::var (object))->renderBpms.size(), alc::maxEntryRenders);
}

TEST_F (TrackEntries, AnEntryIsReadBackWholeAndAFailedWriteKeepsTheOlderOne)
{
    ASSERT_TRUE (alc::writeTrackEntry (track(), sampleEntry ("First")));
    keepRenders (track(), { 100, 140 });
    auto stored = alc::readTrackEntry (track());
    ASSERT_EQ (stored.state, State::ok);
    EXPECT_EQ (stored.entry, sampleEntry ("First"));
    // The entry names 100, 124 and 140, but no file was kept for 124. The local list therefore
    // reflects what is on disk, while entry.renderBpms still holds what the catalogue offers.
    EXPECT_EQ (stored.localRenderBpms, juce::Array<int> ({ 100, 140 }));

    // A full disk in the middle of the new entry: the old one stays, whole.
    {
        // The repeated title alone is 140 characters, so the new entry cannot fit in 40 bytes. The
        // limit lasts until the end of this block, which must close before the test goes on to its
        // other work.
        const ScopedFileSizeLimit fullDisk (40);
        EXPECT_FALSE (alc::writeTrackEntry (track(), sampleEntry (juce::String::repeatedString ("Second ", 20))));
    }
    stored = alc::readTrackEntry (track());
    ASSERT_EQ (stored.state, State::ok);
    EXPECT_EQ (stored.entry.title, "First");
    // The exact list also proves that the failed write left no partial or temporary file beside
    // the entry.
    EXPECT_THAT (filesBelow (alc::trackEntryFolder (track())),
                 ElementsAre ("entry.json", "renders/100.ogg", "renders/140.ogg"));
}

TEST_F (TrackEntries, AMissingOrDamagedEntryOrRenderIsToldApart)
{
    struct Case
    {
        const char* what;
        std::string entryFile; // empty: no file
        State expected;
    };
    // Taken from the serialiser itself, so the "whole" case follows the stored format when it
    // changes, and half of its length is an object that never closes.
    const auto whole = juce::JSON::toString (alc::trackEntryToVar (sampleEntry())).toStdString();
    // The oversized case is well-formed JSON with the right version and a title, so its length is
    // all that is wrong with it. A long title from the page is shortened, but a stored file of
    // this size is refused.
    const Case cases[] = {
        { "no entry", "", State::missing },
        { "whole", whole, State::ok },
        { "cut short", whole.substr (0, whole.size() / 2), State::damaged },
        { "zeros", std::string (200, '\0'), State::damaged },
        { "not an object", "[1, 2]", State::damaged },
        { "no title", "{\"version\": 1, \"key\": \"Am\"}", State::damaged },
        { "another version", "{\"version\": 7, \"title\": \"T\"}", State::damaged },
        { "far too large", "{\"version\": 1, \"title\": \"" + std::string (100000, 'x') + "\"}", State::damaged },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        alc::getTrackCacheRoot().deleteRecursively();
        // The clip is what makes the track count as cached. Without it the listing would be empty,
        // as a folder holding just an entry is not listed.
        writeGzipFile (track().getChildFile ("Groove_Am.alc"), clipDocumentXml (""));
        if (! c.entryFile.empty())
            write (alc::trackEntryFolder (track()).getChildFile ("entry.json"), c.entryFile);
        EXPECT_EQ (alc::readTrackEntry (track()).state, c.expected);

        // Listed all the same, by its folder name when the entry is not whole.
        const auto listing = alc::CacheListings::makeListing();
        // Must stop the case on failure, because the lines below read the first element.
        ASSERT_EQ (listing.entries.size(), 1u);
        const auto page = parse (alc::cachedTrackEntriesJson (listing))[0];
        EXPECT_EQ (page["id"].toString(), "t1");
        EXPECT_EQ (page["entry"].toString(),
                   c.expected == State::ok        ? "ok"
                   : c.expected == State::missing ? "missing"
                                                  : "damaged");
    }

    // A folder where the entry should be is damage too.
    alc::getTrackCacheRoot().deleteRecursively();
    const auto folderInTheWay = alc::trackEntryFolder (track()).getChildFile ("entry.json");
    std::filesystem::create_directories (folderInTheWay.getFullPathName().toStdString());
    ASSERT_TRUE (folderInTheWay.isDirectory());
    EXPECT_EQ (alc::readTrackEntry (track()).state, State::damaged);

    // Renders: only those that start as audio does are offered.
    folderInTheWay.deleteRecursively();
    // The entry has to be whole again before the renders are checked, and it can be written only
    // once the folder of the same name is gone.
    ASSERT_TRUE (alc::writeTrackEntry (track(), sampleEntry()));
    write (alc::trackRenderFile (track(), 100), "");
    // As long as oggHead, so the refusal rests on the first bytes and not on the size.
    write (alc::trackRenderFile (track(), 124), std::string (64, '\0'));
    write (alc::trackRenderFile (track(), 140), oggHead);
    EXPECT_EQ (alc::readTrackEntry (track()).localRenderBpms, juce::Array<int> ({ 140 }));
}

// A cached pack lists its own samples for the page; a loose clip lists none.
// The catalogue's waveform of a track, sent with its download, is kept with
// the entry so that the row shows it offline too; one that is not whole (128
// numbers from 0 to 1) is left out, and the entry kept without it.
TEST_F (TrackEntries, TheCataloguesWaveformIsKeptWithTheEntryWhenWhole)
{
    juce::String whole;
    for (int i = 0; i < 128; ++i)
        whole << (i == 0 ? "" : ", ") << juce::String ((i % 10) / 10.0 + 0.05, 2);
    // Holds the last 127 of the 128 numbers. Putting one value in front gives a full-length
    // waveform with a single bad number, so the length cannot be the reason it is dropped. The
    // finer case puts two in front and drops one more from the rest, which again makes 128.
    const auto rest = whole.fromFirstOccurrenceOf (", ", false, false);
    const struct
    {
        const char* name;
        juce::String peaks;
        juce::String kept; // empty: none
    } cases[] = {
        { "whole", "[" + whole + "]", "[" + whole + "]" },
        { "finer than hundredths",
          "[0.123456, 0.005, " + rest.fromFirstOccurrenceOf (", ", false, false) + "]",
          "[0.12, 0.01, " + rest.fromFirstOccurrenceOf (", ", false, false) + "]" },
        { "one short", "[" + rest + "]", {} },
        { "one above 1", "[1.5, " + rest + "]", {} },
        { "one below 0", "[-0.1, " + rest + "]", {} },
        { "one a text", "[\"0.5\", " + rest + "]", {} },
        { "not an array", "\"0.1 0.2\"", {} },
    };
    // The cases reuse one track without clearing it, so a waveform left over from an earlier case
    // would show up in the ones that expect none.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto entry =
            alc::trackEntryFromVar (parse ("{\"title\": \"Wave\", \"renderBpms\": [120], \"peaks\": " + c.peaks + "}"));
        ASSERT_TRUE (entry.has_value());
        ASSERT_TRUE (alc::writeTrackEntry (track(), *entry));
        keepRenders (track(), { 120 });
        const auto stored = alc::readTrackEntry (track());
        // Compared with the entry after its own trip through the stored form, not with the entry
        // as parsed, so that rounding such as 0.123456 to 0.12 does not count as a difference.
        EXPECT_EQ (stored.entry, *alc::trackEntryFromVar (alc::trackEntryToVar (*entry))) << "read back changed";
        const auto page = alc::cachedTrackEntryForPage ("t1", stored);
        EXPECT_EQ (page["entry"].toString(), "ok");
        EXPECT_EQ (page["title"].toString(), "Wave");
        if (c.kept.isNotEmpty())
        {
            EXPECT_EQ (juce::JSON::toString (page["peaks"], true), juce::JSON::toString (parse (c.kept), true));
        }
        else
        {
            // The property must be absent altogether; an empty array would fail here.
            EXPECT_FALSE (page.hasProperty ("peaks"));
        }
    }
}

TEST_F (TrackEntries, APacksStemsReachThePageWithItsEntry)
{
    // No entry is written for either track, so the stems are shown to come from the files in the
    // pack. The text file must not be listed, and Bass.ogg keeps its subfolder in its name.
    writeGzipFile (track ("pack").getChildFile ("Pack/Set.alc"), clipDocumentXml (""));
    write (track ("pack").getChildFile ("Pack/Samples/Kick.wav"), "RIFF");
    write (track ("pack").getChildFile ("Pack/Samples/Loops/Bass.ogg"), "OggS");
    write (track ("pack").getChildFile ("Pack/Samples/readme.txt"), "text");
    writeGzipFile (track ("loose").getChildFile ("Groove_Am.alc"), clipDocumentXml (""));

    const auto page = parse (alc::cachedTrackEntriesJson (alc::CacheListings::makeListing()));
    ASSERT_EQ (page.size(), 2);
    // The pack was written first, yet the loose track leads the list.
    EXPECT_EQ (page[0]["id"].toString(), "loose");
    EXPECT_FALSE (page[0].hasProperty ("stems"));
    EXPECT_EQ (page[1]["id"].toString(), "pack");
    EXPECT_EQ (juce::JSON::toString (page[1]["stems"], true), "[\"Kick.wav\", \"Loops/Bass.ogg\"]");
}

// The entry lives in a dot-folder holding no clip and no set: every lookup
// finds what it found before, for loose tracks, packs and empty folders.
TEST_F (TrackEntries, TheCacheLookupsFindTheSameWithAnEntryBesideTheTrack)
{
    writeGzipFile (track ("loose").getChildFile ("Groove_Am.alc"), clipDocumentXml (""));
    writeGzipFile (track ("pack").getChildFile ("Pack/Song_Cm.als"), clipDocumentXml (""));
    writeGzipFile (track ("pack").getChildFile ("Pack/Bass_Cm.alc"), clipDocumentXml (""));
    writeSampleFile (track ("pack").getChildFile ("Pack/Samples/bass.wav"));
    ASSERT_TRUE (track ("audio-only").createDirectory());
    writeSampleFile (track ("audio-only").getChildFile ("loop.wav"));

    // Flattens the answers of every lookup into one list of strings, so that a single comparison
    // covers them all and a mismatch prints both sides.
    const auto lookups = []
    {
        juce::StringArray seen;
        for (const auto* id : { "loose", "pack", "audio-only", "entry-only" })
        {
            seen.add (alc::findCachedClip (id).getFullPathName());
            seen.add (alc::findCachedPackFolder (id).getFullPathName());
            seen.add (alc::isTrackCached (id) ? "cached" : "not cached");
            juce::StringArray keys;
            for (const auto key : alc::getCachedTonalities (id))
                keys.add (juce::String (key));
            seen.add (keys.joinIntoString (","));
        }
        seen.addArray (alc::listCachedTrackIds());
        return seen;
    };

    const auto before = lookups();
    // For "entry-only" this creates the track folder itself, which did not exist when the first
    // answers were taken. It must still look uncached afterwards.
    for (const auto* id : { "loose", "pack", "audio-only", "entry-only" })
    {
        ASSERT_TRUE (alc::writeTrackEntry (track (id), sampleEntry()));
        keepRenders (track (id), { 100, 124, 140 });
    }
    EXPECT_EQ (lookups(), before);
    // Comparing before with after would also pass if both were empty, so the expected ids are
    // spelled out once.
    EXPECT_THAT (strings (alc::listCachedTrackIds()), ElementsAre ("loose", "pack"));
}

#if ! defined(_WIN32)
TEST_F (TrackEntries, OnlyRendersKeptWithTheNamedTrackMayBePlayedFromDisk)
{
    keepRenders (track ("t1"), { 120 });
    keepRenders (track ("t2"), { 120 });
    const auto renders = alc::trackEntryFolder (track ("t1")).getFullPathName() + "/renders/";
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("elsewhere");
    ASSERT_TRUE (outside.createDirectory());
    // The renders folder of t3 is itself a symbolic link. Its path reads as if it lay inside the
    // cache, so comparing text would accept it; the link has to be resolved to see that it leads
    // elsewhere.
    const auto linked = alc::trackEntryFolder (track ("t3")).getChildFile ("renders");
    ASSERT_TRUE (linked.getParentDirectory().createDirectory());
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* trackId;
        juce::String path;
        bool allowed;
    };
    // Both the template with {bpm} and a plain number are allowed, as the page may ask with
    // either. The rows with "../t1" and an empty id use a path that is fine for t1, so it is the
    // id that gets them refused.
    const Case cases[] = {
        { "t1", renders + "{bpm}.ogg", true },
        { "t1", renders + "120.ogg", true },
        { "t2", renders + "{bpm}.ogg", false }, // another track's renders
        { "t1", renders + "../../Groove.alc", false },
        { "t1", renders + "sub/120.ogg", false },
        { "t1", renders + "..", false },
        { "t1", renders + "~", false },
        { "t1", renders + ".hidden", false },
        { "t1", "~/.config/ZarnuPlugin/track-cache/t1/.zarnu/renders/120.ogg", false },
        { "t1", track ("t1").getFullPathName() + "/Groove.alc", false },
        { "t1", "/etc/passwd", false },
        { "../t1", renders + "120.ogg", false },
        { "", renders + "120.ogg", false },
        { "t3", linked.getFullPathName() + "/120.ogg", false }, // a link out of the cache
    };
    for (const auto& c : cases)
        EXPECT_EQ (alc::isTrackRenderPath (c.trackId, c.path), c.allowed) << c.trackId << " " << c.path;
    // Lies outside the cache root, so TearDown would not remove it.
    outside.deleteRecursively();
}
#endif

//==============================================================================
namespace
{
class DownloadsWithEntries : public TrackEntries
{
protected:
    // Runs the whole download on the calling thread, so its files are in place when it returns.
    // The token is never cancelled, and the track id is always "t1", which is what track() names
    // by default.
    bool download (const std::string& path, const juce::String& fileName, const juce::String& entryJson)
    {
        const auto request = alc::makeTrackDownloadRequest (server.url (path), fileName, "t1", {}, parse (entryJson));
        EXPECT_TRUE (request.has_value());
        alc::CancelToken cancellation;
        return alc::runTrackDownload (*request, cancellation);
    }

    // The tempos are pasted between the brackets as given. The template keeps {bpm} literally, to
    // be filled in for each tempo: 100 is fetched from /renders/100.ogg.
    std::string entryJson (const std::string& bpms) const
    {
        return "{\"title\": \"Deep Groove\", \"key\": \"Am\", \"bpm\": 124, \"renderBpms\": [" + bpms
               + "], \"renderUrlTemplate\": \"" + server.url ("/renders/{bpm}.ogg") + "\"}";
    }

    TestHttpServer server;
};
} // namespace

TEST_F (DownloadsWithEntries, TheEntryAndItsRendersArriveWithTheTrackAndAFailedRenderIsOnlyLeftOut)
{
    // Each body ends in its own tempo, so a render stored under the wrong number would be noticed,
    // while the start still passes for audio.
    server.route ("/renders/100.ogg", Response::ok (oggHead + "100"));
    server.route ("/renders/124.ogg", Response::ok (oggHead + "124"));
    server.route ("/renders/140.ogg", Response::notFound());
    server.route ("/clip", Response::ok (gzipBytes (clipDocumentXml (""))));
    const auto pack = ZipArchiveWriter()
                          .file ("Pack/Groove_Am.alc", gzipBytes (clipDocumentXml ("")))
                          .file ("Pack/Samples/kick.wav", "kick")
                          .bytes();
    server.route ("/pack", Response::ok (pack));

    for (const auto* fileName : { "Groove_Am.alc", "Pack.zip" })
    {
        SCOPED_TRACE (fileName);
        // Both rounds download to the same track id, so the second would otherwise find the clip
        // and renders of the first.
        alc::getTrackCacheRoot().deleteRecursively();
        const LogTail log;
        ASSERT_TRUE (download (
            juce::String (fileName).endsWith (".zip") ? "/pack" : "/clip", fileName, entryJson ("100, 124, 140")));

        const auto stored = alc::readTrackEntry (track());
        ASSERT_EQ (stored.state, State::ok);
        EXPECT_EQ (stored.entry.title, "Deep Groove");
        // The page's entry holds no file name here, so the stored one is taken from the download
        // request.
        EXPECT_EQ (stored.entry.fileName, fileName);
        EXPECT_EQ (stored.localRenderBpms, juce::Array<int> ({ 100, 124 }));
        EXPECT_EQ (readFileBytes (alc::trackRenderFile (track(), 124)), oggHead + "124");
        EXPECT_TRUE (alc::isTrackCached ("t1"));
        EXPECT_THAT (strings (log.lines ("[CACHE] entry")),
                     ElementsAre (testing::StartsWith ("[CACHE] entry kept renders=2/3 ")));
        // The staging folder must hold no bytes once the download is over, even though one render
        // failed.
        EXPECT_EQ (alc::bytesBelow (alc::getDownloadStagingFolder()), 0);
    }
}

// Renders come over http or https only: a file address in the page's entry
// would copy the user's own files into the cache.
TEST_F (DownloadsWithEntries, ARenderAddressThatIsNotHttpIsNeverFetched)
{
    // A real file with an acceptable start, named as the template would name it. If it were
    // fetched it would be kept, so its absence from the cache can be put down to the address.
    const auto local = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("120.ogg");
    write (local, oggHead);
    server.route ("/clip", Response::ok (gzipBytes (clipDocumentXml (""))));
    const auto request = alc::makeTrackDownloadRequest (
        server.url ("/clip"),
        "Groove.alc",
        "t1",
        {},
        parse ("{\"title\": \"T\", \"renderBpms\": [120], \"renderUrlTemplate\": "
               + juce::JSON::toString (juce::URL (local.getParentDirectory()).toString (false) + "/{bpm}.ogg") + "}"));
    ASSERT_TRUE (request.has_value());
    alc::CancelToken cancellation;
    // The refused address costs only the render: the track still downloads and its entry is stored
    // whole.
    ASSERT_TRUE (alc::runTrackDownload (*request, cancellation));

    const auto stored = alc::readTrackEntry (track());
    EXPECT_EQ (stored.state, State::ok);
    EXPECT_TRUE (stored.localRenderBpms.isEmpty());
    EXPECT_FALSE (alc::trackRenderFile (track(), 120).exists());
    local.deleteFile();
}
