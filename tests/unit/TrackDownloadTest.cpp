/*
 * Runs downloads against a local HTTP server and checks what ends up in the track cache, in the
 * staging folder and in the log. makeTrackDownloadRequest builds a request or refuses it;
 * runTrackDownload then carries it out and returns its result, while TrackDownloads queues
 * requests and tells outcomes through callbacks. The log lines tagged [CACHE] show at which stage
 * a download ended, so several tests check their order and number. The fixtures share one cache
 * root on disk and delete it around each test, and their helpers create the track folder before a
 * download starts. Tests that fork or kill a process are left out on Windows.
 */
#include "library/TrackDownload.h"
#include "library/StagingFolder.h"
#include "library/TrackCache.h"
#include "library/TrackDownloads.h"

#include "support/ClipFiles.h"
#include "support/Eventually.h"
#include "support/FileSizeLimit.h"
#include "support/Listings.h"
#include "support/LogTail.h"
#include "support/ZipArchiveWriter.h"
#include "support/http/TestHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#if ! defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sodium.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

using namespace testing_support;
using Response = TestHttpServer::Response;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace
{
// GoogleTest makes a new fixture object for each test, so every test has its own server and
// routes. The cache root on disk is the shared part, hence the deletion on both sides of a test.
class TrackDownload : public ::testing::Test
{
protected:
    void SetUp() override { alc::getTrackCacheRoot().deleteRecursively(); }
    void TearDown() override { alc::getTrackCacheRoot().deleteRecursively(); }

    // Runs one download to its end and returns its result. The file name and id must be ones
    // makeTrackDownloadRequest accepts, because the request is used straight away. The token stays
    // local, so a download started here cannot be cancelled; tests that cancel call
    // runTrackDownload themselves.
    bool download (const std::string& path, const juce::String& fileName = "track.alc", const juce::String& id = "t1")
    {
        const auto request = alc::makeTrackDownloadRequest (server.url (path), fileName, id);
        EXPECT_TRUE (request.has_value());
        request->trackFolder.createDirectory();
        alc::CancelToken cancellation;
        return alc::runTrackDownload (*request, cancellation);
    }

    juce::File inTrack (const char* relative, const juce::String& id = "t1") const
    {
        return alc::getTrackCacheFolder (id).getChildFile (relative);
    }

    TestHttpServer server;
};
} // namespace

TEST_F (TrackDownload, ALooseClipIsStoredUnderItsNameAndNotPatched)
{
    // The reference names a stale absolute path although the sample lies in the track folder, so
    // patching would have something to change. Finding the served bytes unchanged on disk
    // therefore shows that a loose clip is left alone.
    const auto body = gzipBytes (clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav")));
    writeSampleFile (inTrack ("Samples/kick.wav"));
    server.route ("/clip", Response::ok (body));

    // 200 characters of query push the url past 120, the length at which the log line cuts it. The
    // download itself still uses the whole url.
    const auto longQuery = "/clip?token=" + std::string (200, 'q');
    const LogTail log;
    EXPECT_TRUE (download (longQuery));

    EXPECT_EQ (readFileBytes (inTrack ("track.alc")), body);
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("Samples/kick.wav", "track.alc"));

    const auto lines = strings (log.lines ("[CACHE]"));
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_EQ (lines[0], "[CACHE] url: " + server.url (longQuery).substr (0, 120));
    EXPECT_THAT (lines[1], StartsWith ("[CACHE] complete connect_ms="));
    EXPECT_THAT (lines[1], HasSubstr (" bytes=" + std::to_string (body.size()) + " trackId=t1 file=track.alc"));
    EXPECT_EQ (lines[2], "[CACHE] download ok: t1");
}

TEST_F (TrackDownload, APackIsUnpackedItsArchiveDeletedAndEveryClipAndSetPatched)
{
    // A clip from an earlier download whose sample only now arrives.
    writeGzipFile (inTrack ("old.alc"), clipDocumentXml (sampleReferenceXml ("hat.wav", "/old/hat.wav")));

    // The absolute path belongs to another machine, while the relative one fits the pack's own
    // layout. Clip and set carry the same document, so one expected text serves for both.
    const auto gzClip = gzipBytes (clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "C:/author/kick.wav")));
    // The __MACOSX entry is missing from the file list expected below: such entries are not
    // stored. hat.wav is referenced by no file of this pack, only by old.alc.
    const auto zip = ZipArchiveWriter()
                         .file ("Pack/Groove_Am.alc", gzClip)
                         .file ("Pack/Song.als", gzClip)
                         .file ("Pack/Samples/kick.wav", "kick")
                         .file ("Pack/Samples/hat.wav", "hat")
                         .file ("__MACOSX/Pack/._Groove_Am.alc", "fork")
                         .bytes();
    server.route ("/pack", Response::ok (zip));

    const LogTail log;
    // The upper-case extension is deliberate input: Pack.ZIP has to be unpacked just like
    // Pack.zip.
    EXPECT_TRUE (download ("/pack", "Pack.ZIP"));

    EXPECT_THAT (
        filesBelow (alc::getTrackCacheFolder ("t1")),
        ElementsAre (
            "Pack/Groove_Am.alc", "Pack/Samples/hat.wav", "Pack/Samples/kick.wav", "Pack/Song.als", "old.alc"));

    const auto kick = inTrack ("Pack/Samples/kick.wav").getFullPathName().toStdString();
    // After patching, the relative path uses the system's separators and starts at the clip's own
    // folder, Pack, while the absolute path names the sample's final place in the cache.
    const auto patched = clipDocumentXml (sampleReferenceXml (nativePath ("Samples/kick.wav"), kick, 0));
    EXPECT_EQ (readGzipFile (inTrack ("Pack/Groove_Am.alc")), patched);
    EXPECT_EQ (readGzipFile (inTrack ("Pack/Song.als")), patched);
    // old.alc lies directly in the track folder, so its relative path to the same kind of sample
    // must include Pack.
    const auto hat = inTrack ("Pack/Samples/hat.wav");
    EXPECT_EQ (readGzipFile (inTrack ("old.alc")),
               clipDocumentXml (
                   sampleReferenceXml (nativePath ("Pack/Samples/hat.wav"), hat.getFullPathName().toStdString(), 0)));
    EXPECT_TRUE (alc::isTrackCached ("t1"));

    const auto lines = strings (log.lines ("[CACHE]"));
    // One line for the url, one for completion, three for patching, one for the unpacking and one
    // for the verdict make seven. The patching lines come before the "extracted zip" line, so they
    // stand at positions 2 to 4.
    ASSERT_EQ (lines.size(), 7u);
    EXPECT_THAT (lines[1], HasSubstr ("file=Pack.ZIP"));
    // In the order of the system's file names, which differs on Windows.
    EXPECT_THAT (std::vector (lines.begin() + 2, lines.begin() + 5),
                 testing::UnorderedElementsAre (
                     "[CACHE] patching: Groove_Am.alc", "[CACHE] patching: old.alc", "[CACHE] patching: Song.als"));
    EXPECT_EQ (lines[5], "[CACHE] extracted zip for: t1");
    EXPECT_EQ (lines[6], "[CACHE] download ok: t1");
}

TEST_F (TrackDownload, FailuresWriteNothingAndLeaveTheOlderFileAsItWas)
{
    const auto archiveWithoutClips = ZipArchiveWriter().file ("Pack/readme.txt", "no clips").bytes();
    // The climbing entry comes second, so a harmless one precedes it, and that one must not be
    // left behind either.
    const auto escaping = ZipArchiveWriter().file ("Pack/a.alc", "x").file ("../../escape.alc", "x").bytes();
    // A chunked body announces no total length, so a cut cannot be told by comparing sizes. It
    // shows by the connection ending before the closing chunk.
    auto chunkedCutOff = Response::slowChunked (std::string (200000, 'c'), 20000, std::chrono::milliseconds (10));
    chunkedCutOff.closeAfterBytes = 120000;

    server.route ("/404", Response::notFound());
    server.route ("/500", Response { 500, {}, "server error" });
    server.route ("/empty", Response::ok (""));
    // Announces 200000 bytes and closes after 100000; these are the two figures in the expected
    // log line.
    auto cutOff = Response::closedMidBody (std::string (200000, 'b'), 100000);
    cutOff.chunkBytes = 20000;
    cutOff.pauseBetweenChunks = std::chrono::milliseconds (10);
    server.route ("/cut", cutOff);
    server.route ("/chunked-cut", chunkedCutOff);
    server.route ("/no-clips", Response::ok (archiveWithoutClips));
    server.route ("/escaping", Response::ok (escaping));
    server.route ("/not-a-zip", Response::ok ("<html>maintenance</html>"));
    server.route ("/fine", Response::ok ("new body"));

    // One failing download. lastButOne is compared as a prefix, so the changing rest of a line,
    // such as timings, can be left off.
    struct Case
    {
        const char* what;
        std::string path;
        juce::String fileName;
        std::string lastButOne; // the line before "download failed"
    };

    // An empty body has no failure line of its own: the transfer completes and the verdict follows
    // directly. The two /fine cases receive a good body and fail only when it is to be written,
    // since makeTrackDownloadRequest lets both names pass.
    const Case cases[] = {
        { "not found", "/404", "track.alc", "[CACHE] http status=404" },
        { "server error", "/500", "Pack.zip", "[CACHE] http status=500" },
        { "empty body", "/empty", "track.alc", "[CACHE] complete" },
        { "cut off mid-body", "/cut", "track.alc", "[CACHE] body cut off bytes=100000 expected=200000 trackId=t1" },
        { "chunked body cut off", "/chunked-cut", "track.alc", "[CACHE] body cut off" },
        { "archive without clips", "/no-clips", "Pack.zip", "[CACHE] zip extraction failed for: t1" },
        { "archive entry climbing out", "/escaping", "Pack.zip", "[CACHE] zip extraction failed for: t1" },
        { "body that is no archive", "/not-a-zip", "Pack.zip", "[CACHE] zip extraction failed for: t1" },
        { "file name naming the folder", "/fine", "..", "[CACHE] write failed:" },
        { "empty file name", "/fine", "", "[CACHE] write failed:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        alc::getTrackCacheRoot().deleteRecursively();
        const auto folder = alc::getTrackCacheFolder ("t1");
        folder.createDirectory();
        const auto target = folder.getChildFile (c.fileName);
        // An empty name or ".." does not lead to anything below the folder. No older file can be
        // planted then, and the folder has to stay empty instead.
        const bool namesAFile = target.isAChildOf (folder);
        if (namesAFile)
            target.replaceWithText ("older file");

        const LogTail log;
        EXPECT_FALSE (download (c.path, c.fileName));

        // Whatever failed, the folder is as it was: nothing of a failed body
        // or archive ever reaches it.
        if (namesAFile)
        {
            EXPECT_EQ (target.loadFileAsString(), "older file");
        }
        EXPECT_EQ (filesBelow (folder),
                   namesAFile ? std::vector<std::string> { c.fileName.toStdString() } : std::vector<std::string>());
        // Looks at the whole root, so a staged remainder outside t1 would fail here. Each also
        // holds for an empty list, which is what the cases without a target give.
        EXPECT_THAT (filesBelow (alc::getTrackCacheRoot()), testing::Each (StartsWith ("t1/")));

        const auto lines = strings (log.lines ("[CACHE]"));
        ASSERT_GE (lines.size(), 2u);
        EXPECT_THAT (lines[lines.size() - 2], StartsWith (c.lastButOne));
        EXPECT_EQ (lines.back(), "[CACHE] download failed: t1");
    }
}

// What a crashed process was writing is swept at the track's next download;
// what a live one is writing stays.
TEST_F (TrackDownload, TemporariesOfEndedWritersAreSweptAtTheNextDownload)
{
    // Temporary names carry their writer's process id in hex, by which an ended writer can be told
    // from a live one.
    const auto hex = [] (int pid) { return juce::String::toHexString ((juce::int64) pid); };
    const auto ended = hex (0x3fffffff); // above any pid_max
    // 25 hours puts the file past a full day.
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (25);

    struct Case
    {
        juce::String name;
        bool old;
        bool swept;
    };
    // This process and its parent are both running, so their new files stay, but the day-old one
    // goes although its writer still lives. The last two do not have the full form: one lacks the
    // leading dot, the other has no id and number after ".part-", and its age changes nothing.
    // That leaves three to sweep, the count in the log line below.
    const Case cases[] = {
        { ".track.alc.part-" + ended + "-0", false, true },
        { "Samples/.kick.wav.part-" + ended + "-1f", false, true },
        { ".track.alc.part-" + hex (getpid()) + "-2", false, false },
        { ".track.alc.part-" + hex (getppid()) + "-3", false, false },
        { ".track.alc.part-" + hex (getppid()) + "-4", true, true },
        { "take.part-" + ended + "-0", false, false },
        { ".take.part-one.wav", true, false },
    };
    for (const auto& c : cases)
    {
        auto file = alc::getTrackCacheFolder ("t1").getChildFile (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("partial"));
        if (c.old)
            file.setLastModificationTime (dayAgo);
    }

    server.route ("/clip", Response::ok (gzipBytes (clipDocumentXml (""))));
    const LogTail log;
    EXPECT_TRUE (download ("/clip"));

    for (const auto& c : cases)
        EXPECT_EQ (alc::getTrackCacheFolder ("t1").getChildFile (c.name).exists(), ! c.swept) << c.name;
    EXPECT_THAT (strings (log.lines ("[CACHE] removed")),
                 ElementsAre ("[CACHE] removed 3 abandoned temporary file(s) trackId=t1"));
}

TEST_F (TrackDownload, AnArchiveWithoutClipsStillCountsWhenOlderClipsAreThere)
{
    writeGzipFile (inTrack ("Older/old.alc"), clipDocumentXml (""));
    // Lies under the very name of the archive to be downloaded. It is gone afterwards, as the file
    // list below shows.
    inTrack ("Pack.zip").replaceWithText ("an archive from before");
    server.route ("/no-clips", Response::ok (ZipArchiveWriter().file ("Pack/readme.txt", "no clips").bytes()));

    // The same archive fails for a track without clips. Here the older clip lets the download
    // succeed, and readme.txt is stored beside it.
    EXPECT_TRUE (download ("/no-clips", "Pack.zip"));
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("Older/old.alc", "Pack/readme.txt"));
    EXPECT_EQ (alc::bytesBelow (alc::getDownloadStagingFolder()), 0);
}

TEST_F (TrackDownload, AFullDiskOrAnUnwritableFolderFailsAndKeepsTheOlderFile)
{
    server.route ("/big", Response::ok (std::string (400000, 'n')));
    // "x" is never created; its parent is simply a way to name the track folder.
    inTrack ("x").getParentDirectory().createDirectory();
    inTrack ("track.alc").replaceWithText ("older clip");

    {
        // The body has 400000 bytes, so writing it runs into the limit at 150000. The limit ends
        // with this block, before the checks and the next download.
        const ScopedFileSizeLimit fullDisk (150000);
        EXPECT_FALSE (download ("/big"));
    }
    EXPECT_EQ (inTrack ("track.alc").loadFileAsString(), "older clip");
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("track.alc"));

    // A file where the track folder should be: nothing can be written into it.
    inTrack ("x", "t2").getParentDirectory().replaceWithText ("in the way");
    // The helper's createDirectory cannot succeed here, and its result is not looked at, so the
    // failure has to be reported by runTrackDownload.
    EXPECT_FALSE (download ("/big", "track.alc", "t2"));
    EXPECT_EQ (inTrack ("x", "t2").getParentDirectory().loadFileAsString(), "in the way");
}

TEST_F (TrackDownload, AnUnreachableServerGivesAStreamNullLine)
{
    const auto request = alc::makeTrackDownloadRequest (
        "http://127.0.0.1:" + juce::String (TestHttpServer::closedPort()) + "/x", "track.alc", "t1");
    ASSERT_TRUE (request.has_value());
    alc::CancelToken cancellation;

    const LogTail log;
    EXPECT_FALSE (alc::runTrackDownload (*request, cancellation));

    const auto lines = strings (log.lines ("[CACHE]"));
    // Without a connection there is neither a status nor a "complete" line: the url line is
    // followed by the null stream and the verdict.
    ASSERT_EQ (lines.size(), 3u);
    // std::regex: GoogleTest's own regular expressions on Windows know no classes.
    EXPECT_TRUE (std::regex_match (lines[1], std::regex (R"(\[CACHE\] stream null connect_ms=[0-9]+ trackId=t1)")))
        << lines[1];
    EXPECT_EQ (lines[2], "[CACHE] download failed: t1");
    EXPECT_FALSE (inTrack ("track.alc").exists());
}

TEST (TrackDownloadRequest, OnlyPlainTrackIdsAndFileNamesAreAccepted)
{
    struct Case
    {
        const char* url;
        const char* fileName;
        const char* trackId;
        bool accepted;
    };

    // The scheme must be http or https, in either case, and the id must be a plain folder name.
    // Names with a separator, a drive prefix or a leading tilde are refused. An empty name and
    // ".." pass, although isValidCacheFileName refuses both, so the write step has to go on
    // rejecting them.
    const Case cases[] = {
        { "http://h/a", "track.alc", "t1", true },
        { "http://h/a", "Pack.ZIP", "9f1c-77_b2", true },
        { "HTTPS://h/a", "track.alc", "t1", true },
        { "file:///root/.config/ZarnuPlugin/token.key", "track.alc", "t1", false },
        { "ftp://h/a", "track.alc", "t1", false },
        { "h/a", "track.alc", "t1", false },
        { "http://h/a", ".bashrc", "~", false },
        { "http://h/a", "track.alc", "~root", false },
        { "http://h/a", "~", "t1", false },
        { "http://h/a", "track.alc", "9f1c-77 b.v2", false },
        { "http://h/a", "", "t1", true }, // fails later, at the write
        { "http://h/a", "..", "t1", true },
        { "", "track.alc", "t1", false },
        { "http://h/a", "track.alc", "", false },
        { "http://h/a", "track.alc", "..", false },
        { "http://h/a", "track.alc", "a/b", false },
        { "http://h/a", "track.alc", "a\\b", false },
        { "http://h/a", "track.alc", "C:x", false },
        { "http://h/a", "../track.alc", "t1", false },
        { "http://h/a", "sub\\track.alc", "t1", false },
        { "http://h/a", "C:track.alc", "t1", false },
        { "http://h/a", "/etc/passwd", "t1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileName) + " / " + c.trackId);
        const auto request = alc::makeTrackDownloadRequest (c.url, c.fileName, c.trackId);
        EXPECT_EQ (request.has_value(), c.accepted);
        if (request.has_value())
        {
            EXPECT_EQ (request->trackFolder, alc::getTrackCacheRoot().getChildFile (c.trackId));
            // Compared as text, since the name must be appended as it is: an empty one leaves the
            // separator at the end, and ".." stays unresolved. getChildFile would resolve it to
            // the parent folder.
            EXPECT_EQ (request->target.getFullPathName(),
                       request->trackFolder.getFullPathName() + juce::File::getSeparatorString() + c.fileName);
        }
    }
}

namespace
{
// Adds a record of the outcomes told by TrackDownloads. The callbacks arrive while the test itself
// is waiting, so outcomes is touched only with lock held.
class Downloads : public TrackDownload
{
protected:
    // Creates the track folder as download() does, but leaves the running to the caller. The path
    // and id must make an acceptable request, because the result is used without a check.
    alc::TrackDownloadRequest request (const std::string& path, const juce::String& id)
    {
        auto r = alc::makeTrackDownloadRequest (server.url (path), "track.alc", id);
        r->trackFolder.createDirectory();
        return *r;
    }

    void recordOutcome (const juce::String& id, bool cached)
    {
        const std::lock_guard<std::mutex> guard (lock);
        outcomes.push_back (id.toStdString() + (cached ? " cached" : " failed"));
    }

    // Takes the list and leaves an empty one in a single step under the lock, so an outcome told
    // meanwhile is neither lost nor returned twice.
    std::vector<std::string> takeOutcomes()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (outcomes, {});
    }

    std::mutex lock;
    std::vector<std::string> outcomes;
};
} // namespace

TEST_F (Downloads, DownloadsOfOneTrackRunOneAfterTheOtherAndOtherTracksAlongside)
{
    // Each request to /slow notes how many downloads had finished when it came.
    std::atomic<int> finished { 0 };
    std::vector<int> finishedWhenRequested;
    std::mutex requestsLock;
    server.route ("/slow",
                  [&] (const TestHttpServer::Request&)
                  {
                      const std::lock_guard<std::mutex> guard (requestsLock);
                      // Were two downloads of this track to overlap, the later request would
                      // arrive before the earlier one had finished and note the same number again.
                      finishedWhenRequested.push_back (finished.load());
                      return Response::slowChunked (std::string (30000, 's'), 10000, std::chrono::milliseconds (30));
                  });
    server.route ("/stall", Response::stalling (std::string (1000, 'x'), 10));
    server.route ("/quick", Response::ok ("quick"));

    alc::TrackDownloads downloads;
    // This body never comes to its end, so the download stays busy until shutdown stops it.
    downloads.start (request ("/stall", "stalled"), [&] (bool ok) { recordOutcome ("stalled", ok); });
    for (int i = 0; i < 3; ++i)
        downloads.start (request ("/slow", "same"),
                         [&] (bool ok)
                         {
                             // Recorded before the counter is raised: once the test sees 3, all
                             // three outcomes are in the list.
                             recordOutcome ("same", ok);
                             ++finished;
                         });

    // The stalled track does not hold up the others.
    ASSERT_TRUE (server.waitForRequests (2, std::chrono::seconds (10)));
    downloads.start (request ("/quick", "quick"), [&] (bool ok) { recordOutcome ("quick", ok); });

    EXPECT_TRUE (eventually ([&] { return finished == 3; }));
    EXPECT_EQ (finished.load(), 3);
    {
        const std::lock_guard<std::mutex> guard (requestsLock);
        // 0, 1, 2 means each request came after the previous callback had raised the counter.
        // Starting the next download before telling the outcome of the last would break this.
        EXPECT_THAT (finishedWhenRequested, ElementsAre (0, 1, 2));
    }

    EXPECT_TRUE (downloads.shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // There is no entry for the stalled track: a download ended by shutdown tells no outcome, not
    // even a failed one.
    EXPECT_THAT (takeOutcomes(),
                 testing::UnorderedElementsAre ("same cached", "same cached", "same cached", "quick cached"));
    EXPECT_FALSE (inTrack ("track.alc", "stalled").exists());
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("stalled")), testing::IsEmpty());
}

TEST_F (Downloads, ShutdownStopsConnectingAndReadingDownloadsAndDropsQueuedOnes)
{
    server.route ("/silent", Response::silent());
    server.route ("/stall", Response::stalling (std::string (100000, 'x'), 70000));

    // Held by pointer so that the service can be destroyed before the outcomes are read.
    auto downloads = std::make_unique<alc::TrackDownloads>();
    downloads->start (request ("/silent", "connecting"), [&] (bool ok) { recordOutcome ("connecting", ok); });
    downloads->start (request ("/stall", "reading"), [&] (bool ok) { recordOutcome ("reading", ok); });
    downloads->start (request ("/stall", "reading"), [&] (bool ok) { recordOutcome ("queued", ok); });
    // The two requests are "connecting" and the first "reading". The third download waits behind
    // the second because both are for one track, and the single request to /stall counted below
    // shows it never left the queue.
    ASSERT_TRUE (server.waitForRequests (2, std::chrono::seconds (10)));
    juce::Thread::sleep (100); // into the body

    EXPECT_TRUE (downloads->shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // A start after shutdown is dropped at once: the service is idle with no waiting time allowed,
    // and the callback is not called.
    downloads->start (request ("/stall", "late"), [&] (bool ok) { recordOutcome ("late", ok); });
    EXPECT_TRUE (downloads->waitUntilIdle (0));
    // Destroyed before the check, so a callback made as late as the destructor would still be
    // noticed.
    downloads.reset();

    EXPECT_THAT (takeOutcomes(), testing::IsEmpty());
    EXPECT_EQ (server.requestsTo ("/stall").size(), 1u);
    for (const auto* id : { "connecting", "reading", "late" })
        EXPECT_THAT (filesBelow (alc::getTrackCacheFolder (id)), testing::IsEmpty()) << id;
}

// A track counts as downloading from the request until its outcome is told,
// queued requests included, and no longer once it is told.
TEST_F (Downloads, TrackIsDownloadingUntilItsOutcomeIsTold)
{
    server.route ("/stall", Response::stalling (std::string (1000, 'x'), 10));
    server.route ("/quick", Response::ok ("quick"));

    alc::TrackDownloads downloads;
    // -1 means the callback has not run yet; it then stores 1 if the track still counted as
    // downloading and 0 if not.
    std::atomic<int> busyWhenTold { -1 };
    downloads.start (request ("/stall", "stalled"), [&] (bool ok) { recordOutcome ("stalled", ok); });
    downloads.start (request ("/quick", "queued"), [&] (bool ok) { recordOutcome ("queued", ok); });
    // The second request for this track stalls, so the track stays busy however soon the quick one
    // ahead of it ends.
    downloads.start (request ("/stall", "queued"), [&] (bool ok) { recordOutcome ("queued", ok); });
    downloads.start (request ("/quick", "told"),
                     [&] (bool ok)
                     {
                         // Asks the service from inside its own callback, so isDownloading has to
                         // be callable there, and the track must already have been taken off.
                         busyWhenTold = downloads.isDownloading ("told") ? 1 : 0;
                         recordOutcome ("told", ok);
                     });
    ASSERT_TRUE (server.waitForRequests (3, std::chrono::seconds (10)));

    EXPECT_TRUE (downloads.isDownloading ("stalled"));
    EXPECT_TRUE (downloads.isDownloading ("queued")); // one download runs, or the second waits behind it
    EXPECT_FALSE (downloads.isDownloading ("other"));
    // Waits at most about 5 seconds, 500 times 10 ms, and leaves as soon as the callback has
    // stored its answer.
    for (int i = 0; i < 500 && busyWhenTold < 0; ++i)
        juce::Thread::sleep (10);
    EXPECT_EQ (busyWhenTold.load(), 0);
    for (int i = 0; i < 500 && downloads.isDownloading ("told"); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (downloads.isDownloading ("told"));

    EXPECT_TRUE (downloads.shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // Stopped and queued downloads tell no outcome, yet their tracks must stop counting as
    // downloading.
    EXPECT_FALSE (downloads.isDownloading ("stalled"));
    EXPECT_FALSE (downloads.isDownloading ("queued"));
}

TEST_F (Downloads, OneServiceIsSharedWhileAnyoneHoldsIt)
{
    auto first = alc::TrackDownloads::acquire();
    auto second = alc::TrackDownloads::acquire();
    EXPECT_EQ (first, second);

    // A weak pointer does not keep the service alive, so it expires only if the two holders were
    // the last. If acquire kept a strong reference of its own, this would fail. A later acquire
    // must still give a usable service.
    const std::weak_ptr<alc::TrackDownloads> watch = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (watch.expired());
    EXPECT_NE (alc::TrackDownloads::acquire(), nullptr);
}

namespace
{
// Every file below folder with its contents, to tell a folder is exactly as it was.
std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& name : filesBelow (folder))
        files[name] = folder.getChildFile (name).loadFileAsString().toStdString();
    return files;
}

// Puts a good clip and sample ahead of the given entry, so the trouble comes after files that
// could already have been unpacked. The order of the entries is what makes this a failure
// half-way.
std::string packWithClipFirst (ZipArchiveWriter::Entry after)
{
    return ZipArchiveWriter()
        .file ("Pack/Groove.alc", gzipBytes (clipDocumentXml ("")))
        .file ("Pack/Samples/kick.wav", "kick")
        .add (std::move (after))
        .bytes();
}

#if ! defined(_WIN32)
// Runs body in a child process; its exit code, or -signal when it was killed.
int exitOfChild (pid_t child)
{
    int status = 0;
    waitpid (child, &status, 0);
    // Exit codes are not negative, so the sign keeps the two apart: a child ended by signal 9
    // gives -9, one that exits normally gives 0 or more.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
}
#endif
} // namespace

// A pack that cannot be unpacked whole never reaches the track folder: an
// older download stays exactly as it was, and a new track never counts as
// cached with half its files.
TEST_F (TrackDownload, APackThatFailsHalfWayLeavesTheTrackExactlyAsItWas)
{
    struct Case
    {
        const char* what;
        std::string zip;
        bool diskFull;
    };
    // Each pack starts with the same good clip and differs in its last entry. The mode 0100644
    // marks a regular file and 0120777 a symbolic link, whose content is the path it points to.
    // (1ll << 31) + 1 is 2147483649, one byte more than 2 GiB.
    const Case cases[] = {
        { "disk full after the clip",
          packWithClipFirst ({ "Pack/Samples/long.wav", std::string (400000, 'l') }),
          true },
        { "damaged entry after the clip",
          packWithClipFirst ({ "Pack/Samples/hat.wav", "hat", false, 0100644, -1, 0x1234 }),
          false },
        { "entry climbing out after the clip", packWithClipFirst ({ "../../escape.wav", "x" }), false },
        { "bomb after the clip",
          packWithClipFirst ({ "Pack/Samples/zeros.wav", "0", true, 0100644, (1ll << 31) + 1 }),
          false },
        { "link after the clip",
          packWithClipFirst ({ "Pack/Samples/link.wav", "/etc/passwd", false, 0120777 }),
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        alc::getTrackCacheRoot().deleteRecursively();
        writeGzipFile (inTrack ("Old/Old.alc"), clipDocumentXml (""));
        inTrack ("Old/Samples/old.wav").replaceWithText ("old sample");
        inTrack ("Pack/Samples/kick.wav").replaceWithText ("older kick");
        // Taken after the setup and before the download. Comparing the maps catches files that
        // were added, lost or changed in content.
        const auto before = snapshot (alc::getTrackCacheFolder ("t1"));
        // A second track without any files, to see that a failed first download does not make it
        // count as cached.
        alc::getTrackCacheFolder ("fresh").createDirectory();
        server.route ("/pack", Response::ok (c.zip));

        {
            // The optional creates the limit in the one case that needs it, while its lifetime
            // still ends with this block, before the folders are compared.
            std::optional<ScopedFileSizeLimit> fullDisk;
            if (c.diskFull)
                fullDisk.emplace (150000);
            EXPECT_FALSE (download ("/pack", "Pack.zip"));
            EXPECT_FALSE (download ("/pack", "Pack.zip", "fresh"));
        }

        EXPECT_EQ (snapshot (alc::getTrackCacheFolder ("t1")), before);
        EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("fresh")), testing::IsEmpty());
        EXPECT_FALSE (alc::isTrackCached ("fresh"));
        EXPECT_EQ (alc::bytesBelow (alc::getDownloadStagingFolder()), 0);
        // Seen from the track folder, "../../escape.wav" is two steps up, in the folder that holds
        // the cache root, hence the look at the root's sibling.
        EXPECT_FALSE (alc::getTrackCacheRoot().getSiblingFile ("escape.wav").exists());
    }
}

#if ! defined(_WIN32)
// A download killed mid-extraction leaves the track as it was; what it had
// staged goes at the next download.
TEST_F (TrackDownload, AKillMidExtractionLeavesTheOlderStateAndItsStagingIsRemovedNextTime)
{
    auto big = ZipArchiveWriter().file ("Pack/Groove.alc", gzipBytes (clipDocumentXml ("")));
    // 40 samples of 4 << 20 bytes, 4 MiB each, come to 160 MiB after the small clip. That leaves
    // time for the kill to land while unpacking is still going on.
    for (int i = 0; i < 40; ++i)
        big.file ("Pack/Samples/s" + std::to_string (i) + ".wav", std::string (4 << 20, (char) i));
    server.route ("/pack", Response::ok (big.bytes()));
    server.route ("/clip", Response::ok ("clip"));
    inTrack ("Old/Old.alc").getParentDirectory().createDirectory();
    inTrack ("Old/Old.alc").replaceWithText ("old clip");
    const auto before = snapshot (alc::getTrackCacheFolder ("t1"));

    // Only the calling thread goes on in the child, so the server keeps answering from the parent
    // process.
    const auto child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        download ("/pack", "Pack.zip");
        // Ends the child at once. A normal return would run TearDown, which deletes the cache root
        // the parent is still examining, and then carry on with the remaining tests.
        _exit (0);
    }

    // Killed once the clip, the first entry, was unpacked somewhere.
    const auto clipUnpacked = []
    {
        return ! alc::getTrackCacheRoot()
                     .findChildFiles (juce::File::findFiles, true, "Groove.alc", juce::File::FollowSymlinks::no)
                     .isEmpty();
    };
    // Looks twenty thousand times with pauses of 500 microseconds, which is 10 seconds or a little
    // more, then kills the child in any case.
    for (int i = 0; i < 20000 && ! clipUnpacked(); ++i)
        usleep (500);
    kill (child, SIGKILL);
    // Also proves the timing: a child that had finished by itself would give 0 here, and the
    // checks below would say nothing about an interrupted download.
    EXPECT_EQ (exitOfChild (child), -SIGKILL);

    EXPECT_EQ (snapshot (alc::getTrackCacheFolder ("t1")), before);
    EXPECT_FALSE (inTrack ("Pack/Groove.alc").exists());
    // Measured now, because the next download clears it away. The figure is printed and not
    // checked, as it depends on the moment of the kill.
    const auto leftBehind = alc::bytesBelow (alc::getDownloadStagingFolder());
    // This download is for another track, t2, so the removal of staged leftovers is not tied to
    // the track that left them.
    EXPECT_TRUE (download ("/clip", "track.alc", "t2"));
    EXPECT_EQ (alc::bytesBelow (alc::getDownloadStagingFolder()), 0);
    std::cout << "[ FIGURES  ] killed mid-extraction: " << leftBehind
              << " bytes staged, 0 left after the next download\n";
}
#endif

// A pack's clips are patched before the track appears in the cache: whoever
// looks at the first moment it is there finds every clip pointing at its
// samples, and a download stopped while patching leaves the track as it was.
TEST_F (TrackDownload, APackAppearsInTheCacheWithEveryClipAlreadyPatched)
{
    constexpr int clips = 300;
    auto pack = ZipArchiveWriter();
    const auto gzClip = gzipBytes (clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "C:/author/kick.wav")));
    for (int i = 0; i < clips; ++i)
        pack.file ("Pack/c" + std::to_string (i) + ".alc", gzClip);
    pack.file ("Pack/Samples/kick.wav", "kick");
    server.route ("/pack", Response::ok (pack.bytes()));

    std::thread downloading ([this] { EXPECT_TRUE (download ("/pack", "Pack.zip")); });
    // Waits without sleeping, so that the clips are read as soon as possible after the first one
    // shows up.
    while (! inTrack ("Pack/c0.alc").exists())
        std::this_thread::yield();
    // Counted while the download may still be running. If clips were patched after being moved
    // into the cache, some would still hold the author's path at this moment.
    int unpatched = 0;
    for (int i = 0; i < clips; ++i)
        if (readGzipFile (inTrack (("Pack/c" + std::to_string (i) + ".alc").c_str())).find ("Value=\"C:/author/")
            != std::string::npos)
            ++unpatched;
    downloading.join();
    EXPECT_EQ (unpatched, 0);

    const auto kick = inTrack ("Pack/Samples/kick.wav").getFullPathName().toStdString();
    EXPECT_EQ (readGzipFile (inTrack ("Pack/c299.alc")),
               clipDocumentXml (sampleReferenceXml (nativePath ("Samples/kick.wav"), kick, 0)));

    // Stopped while it patches: nothing of the new pack reaches the cache.
    alc::getTrackCacheRoot().deleteRecursively();
    const auto request = alc::makeTrackDownloadRequest (server.url ("/pack"), "Pack.zip", "t1");
    ASSERT_TRUE (request.has_value());
    alc::CancelToken cancellation;
    std::thread stopped ([&] { EXPECT_FALSE (alc::runTrackDownload (*request, cancellation)); });
    // c299.alc is the last clip in the archive, with one small sample after it. Once it is in the
    // staging folder, unpacking is all but done and the patching of 300 clips lies ahead, which is
    // when the cancel should arrive.
    const auto staged = []
    {
        return ! alc::getDownloadStagingFolder()
                     .findChildFiles (juce::File::findFiles, true, "c299.alc", juce::File::FollowSymlinks::no)
                     .isEmpty();
    };
    while (! staged())
        std::this_thread::yield();
    // The thread uses the request and the token by reference, so both have to live until the join
    // below.
    cancellation.cancel();
    stopped.join();
    EXPECT_FALSE (inTrack ("Pack/c0.alc").exists());
    EXPECT_FALSE (alc::isTrackCached ("t1"));
}

#if ! defined(_WIN32)
// Several processes downloading one pack at once all succeed, and the track
// ends whole.
TEST_F (TrackDownload, ConcurrentDownloadsOfOnePackBySeveralProcessesAllSucceed)
{
    auto pack = ZipArchiveWriter().file ("Pack/Groove.alc", gzipBytes (clipDocumentXml ("")));
    for (int i = 0; i < 20; ++i)
        pack.file ("Pack/Samples/s" + std::to_string (i) + ".wav", std::string (200000, (char) ('a' + i)));
    server.route ("/pack", Response::ok (pack.bytes()));
    alc::getTrackCacheFolder ("t1").createDirectory();

    // The track is not cleared between rounds: the first starts with an empty folder, the later
    // two meet a pack that is already there.
    for (int round = 0; round < 3; ++round)
    {
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i)
        {
            // Each child is a process of its own with the same cache root, and its exit code
            // carries the result: 0 if its download succeeded, 1 if not.
            const auto child = fork();
            ASSERT_GE (child, 0);
            if (child == 0)
                _exit (download ("/pack", "Pack.zip") ? 0 : 1);
            children.push_back (child);
        }
        for (const auto child : children)
            EXPECT_EQ (exitOfChild (child), 0) << "round " << round;
    }

    // One clip and 20 samples make 21, so neither a temporary nor a doubled file may remain in the
    // track folder.
    EXPECT_EQ (filesBelow (alc::getTrackCacheFolder ("t1")).size(), 21u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (inTrack (("Pack/Samples/s" + std::to_string (i) + ".wav").c_str()).getSize(), 200000);
    EXPECT_EQ (alc::bytesBelow (alc::getDownloadStagingFolder()), 0);
}
#endif

// Framing that contradicts itself, a body beyond the catalogue's size, or one
// that does not match its checksum, is never stored.
TEST_F (TrackDownload, ContradictoryLengthsAndBodiesThatFailTheCataloguesChecksAreRefused)
{
    // Eight bytes long; the lengths 7, 8 and 9 used below are to be read against this.
    const std::string body = "the clip";
    // The lengths follow another header, and lead the headers in the
    // "-first" routes (a reader that skips the first line misses them).
    const auto withHeaders = [&] (TestHttpServer::Headers headers)
    {
        auto r = Response::ok (body);
        // Assigned, not added to, so the lengths sent are those the route passes in.
        r.headers = { { "Content-Type", "application/octet-stream" } };
        r.headers.insert (r.headers.end(), headers.begin(), headers.end());
        return r;
    };
    server.route ("/two-lengths", withHeaders ({ { "Content-Length", "8" }, { "Content-Length", "3" } }));
    // This is 2 to the power of 64, plus 1. Arithmetic that wraps at 64 bits would read it as 1,
    // so the parser has to notice the overflow.
    server.route ("/huge-length", withHeaders ({ { "Content-Length", "18446744073709551617" } }));
    server.route ("/signed-length", withHeaders ({ { "Content-Length", "-1" } }));
    server.route ("/two-lengths-first",
                  [&] (const TestHttpServer::Request&)
                  {
                      auto r = Response::ok (body);
                      r.headers = { { "Content-Length", "8" }, { "Content-Length", "3" } };
                      return r;
                  });
    // Repeated but equal lengths do not contradict each other, so this one is stored.
    server.route ("/same-twice", withHeaders ({ { "Content-Length", "8" }, { "Content-Length", "8" } }));
    server.route ("/clip", Response::ok (body));
    // Sends 3 << 20 = 3145728 bytes against a limit of 1 << 20 = 1048576. A chunked body gives no
    // length beforehand, so the limit has to be applied while reading.
    server.route ("/endless", Response::slowChunked (std::string (3 << 20, 'e'), 65536, std::chrono::milliseconds (0)));
    // The request itself has an http url, so the scheme check in makeTrackDownloadRequest passes;
    // the redirect has to be refused during the download.
    server.route ("/to-file", Response::redirect ("file:///etc/passwd"));

    // One response with the checks asked of it. An empty line means the log is not examined;
    // otherwise some [CACHE] line has to start with it.
    struct Case
    {
        const char* path;
        alc::DownloadChecks checks;
        bool stored;
        const char* line;
    };
    // The first check is the expected size, the second the SHA-256 in hex. For the 8-byte body, 7
    // is exceeded while reading, whereas 9 is found short at the end, hence the two different log
    // lines. -1 leaves the size unchecked, so that the checksum decides.
    const Case cases[] = {
        { "/two-lengths", {}, false, "[CACHE] contradictory length refused trackId=t1" },
        { "/two-lengths-first", {}, false, "[CACHE] contradictory length refused trackId=t1" },
        { "/huge-length", {}, false, "[CACHE] contradictory length refused trackId=t1" },
        { "/signed-length", {}, false, "" }, // refused by the transport itself
        { "/same-twice", {}, true, "" },
        { "/clip", { 8, {} }, true, "" },
        { "/clip", { 7, {} }, false, "[CACHE] body too large" },
        { "/clip", { 9, {} }, false, "[CACHE] size mismatch bytes=8 expected=9 trackId=t1" },
        { "/clip", { -1, juce::String (std::string (64, '0')) }, false, "[CACHE] checksum mismatch trackId=t1" },
        { "/endless", { 1 << 20, {} }, false, "[CACHE] body too large" },
        { "/to-file", {}, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        alc::getTrackCacheRoot().deleteRecursively();
        const auto request = alc::makeTrackDownloadRequest (server.url (c.path), "track.alc", "t1", c.checks);
        ASSERT_TRUE (request.has_value());
        request->trackFolder.createDirectory();
        alc::CancelToken cancellation;

        const LogTail log;
        EXPECT_EQ (alc::runTrackDownload (*request, cancellation), c.stored);
        EXPECT_EQ (inTrack ("track.alc").exists(), c.stored);
        if (c.stored)
        {
            EXPECT_EQ (inTrack ("track.alc").loadFileAsString(), juce::String (body));
        }
        // Adds up the whole root and not just the track, so a refused body left in staging would
        // count: exactly 8 bytes when stored, otherwise 0.
        EXPECT_EQ (alc::bytesBelow (alc::getTrackCacheRoot()), c.stored ? (juce::int64) body.size() : 0);
        if (*c.line != 0)
        {
            EXPECT_THAT (strings (log.lines ("[CACHE]")), testing::Contains (StartsWith (c.line)));
        }
    }

    // The right checksum lets the body through.
    unsigned char hash[32];
    crypto_hash_sha256 (hash, reinterpret_cast<const unsigned char*> (body.data()), body.size());
    // Size and checksum are given together and both must match. The digest is passed in upper
    // case, so the comparison may not insist on lower-case digits; group size 0 keeps spaces out
    // of the hex text.
    const auto request = alc::makeTrackDownloadRequest (
        server.url ("/clip"), "track.alc", "t1", { 8, juce::String::toHexString (hash, 32, 0).toUpperCase() });
    ASSERT_TRUE (request.has_value());
    alc::CancelToken cancellation;
    EXPECT_TRUE (alc::runTrackDownload (*request, cancellation));
}
