/*
 * Runs track downloads against a local HTTP server and checks the result, the files left in the
 * track folder and the log lines. The first fixture builds one request and runs it on the test's
 * own thread, so everything is settled when the call returns. The second hands requests to the
 * download service, which runs them in the background and reports through callbacks, so its tests
 * wait on the server or on counters before they check. Both work in the real cache root and delete
 * it around each test, so parallel runs under one user would collide.
 */
#include "library/TrackDownload.h"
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

#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace testing_support;
using Response = TestHttpServer::Response;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace
{
class TrackDownload : public ::testing::Test
{
protected:
    void SetUp() override { alc::getTrackCacheRoot().deleteRecursively(); }
    void TearDown() override { alc::getTrackCacheRoot().deleteRecursively(); }

    // Blocks until the download has ended; the cancellation is never triggered here. The track
    // folder is made first, and the result of that is not checked, which lets a test put a file in
    // its place and still reach the download.
    bool download (const std::string& path, const juce::String& fileName = "track.alc", const juce::String& id = "t1")
    {
        const auto request = alc::makeTrackDownloadRequest (server.url (path), fileName, id);
        EXPECT_TRUE (request.has_value());
        request->trackFolder.createDirectory();
        alc::DownloadCancellation cancellation;
        return alc::runTrackDownload (*request, cancellation);
    }

    // Only builds a path; callers create the folders they need.
    juce::File inTrack (const char* relative, const juce::String& id = "t1") const
    {
        return alc::getTrackCacheFolder (id).getChildFile (relative);
    }

    TestHttpServer server;
};
} // namespace

TEST_F (TrackDownload, ALooseClipIsStoredUnderItsNameAndNotPatched)
{
    const auto body = gzipBytes (clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "/old/kick.wav")));
    // The sample lies where the clip's relative path points, so patching would have something to
    // find. Unchanged bytes therefore show that a loose clip is left alone.
    writeSampleFile (inTrack ("Samples/kick.wav"));
    server.route ("/clip", Response::ok (body));

    // Makes the URL longer than 120 characters whatever the port, so the log line has to be cut.
    const auto longQuery = "/clip?token=" + std::string (200, 'q');
    const LogTail log;
    EXPECT_TRUE (download (longQuery));

    EXPECT_EQ (readFileBytes (inTrack ("track.alc")), body);
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("Samples/kick.wav", "track.alc"));

    const auto lines = strings (log.lines ("[CACHE]"));
    // The exact count also rules out a "patching" line.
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

    const auto gzClip = gzipBytes (clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", "C:/author/kick.wav")));
    // The __MACOSX entry ends in .alc as well, yet it must be neither unpacked nor patched.
    const auto zip = ZipArchiveWriter()
                         .file ("Pack/Groove_Am.alc", gzClip)
                         .file ("Pack/Song.als", gzClip)
                         .file ("Pack/Samples/kick.wav", "kick")
                         .file ("Pack/Samples/hat.wav", "hat")
                         .file ("__MACOSX/Pack/._Groove_Am.alc", "fork")
                         .bytes();
    server.route ("/pack", Response::ok (zip));

    const LogTail log;
    // The upper-case extension shows that archives are recognised whatever the case.
    EXPECT_TRUE (download ("/pack", "Pack.ZIP"));

    EXPECT_THAT (
        filesBelow (alc::getTrackCacheFolder ("t1")),
        ElementsAre (
            "Pack/Groove_Am.alc", "Pack/Samples/hat.wav", "Pack/Samples/kick.wav", "Pack/Song.als", "old.alc"));

    // The relative path already fits, so patching replaces only the absolute one, which pointed to
    // the author's disk.
    const auto kick = inTrack ("Pack/Samples/kick.wav").getFullPathName().toStdString();
    const auto patched = clipDocumentXml (sampleReferenceXml ("Samples/kick.wav", kick, 0));
    EXPECT_EQ (readGzipFile (inTrack ("Pack/Groove_Am.alc")), patched);
    EXPECT_EQ (readGzipFile (inTrack ("Pack/Song.als")), patched);
    const auto hat = inTrack ("Pack/Samples/hat.wav");
    // This clip lies in the track folder itself, so its sample, found by name inside the new pack,
    // gets a relative path that starts with "Pack/".
    EXPECT_EQ (readGzipFile (inTrack ("old.alc")),
               clipDocumentXml (sampleReferenceXml ("Pack/Samples/hat.wav", hat.getFullPathName().toStdString(), 0)));
    EXPECT_TRUE (alc::isTrackCached ("t1"));

    const auto lines = strings (log.lines ("[CACHE]"));
    ASSERT_EQ (lines.size(), 7u);
    EXPECT_THAT (lines[1], HasSubstr ("file=Pack.ZIP"));
    // The order is that of the bare file names, ignoring case. Sorting by path without case would
    // put old.alc first; sorting names with case would put Song.als before old.alc.
    EXPECT_EQ (lines[2], "[CACHE] patching: Groove_Am.alc");
    EXPECT_EQ (lines[3], "[CACHE] patching: old.alc");
    EXPECT_EQ (lines[4], "[CACHE] patching: Song.als");
    EXPECT_EQ (lines[5], "[CACHE] extracted zip for: t1");
    EXPECT_EQ (lines[6], "[CACHE] download ok: t1");
}

TEST_F (TrackDownload, FailuresWriteNothingAndLeaveTheOlderFileAsItWas)
{
    const auto archiveWithoutClips = ZipArchiveWriter().file ("Pack/readme.txt", "no clips").bytes();
    // The first entry is harmless and the second climbs two folders up, so the failure comes after
    // something was already written.
    const auto escaping = ZipArchiveWriter().file ("Pack/a.alc", "x").file ("../../escape.alc", "x").bytes();
    auto chunkedCutOff = Response::slowChunked (std::string (200000, 'c'), 20000, std::chrono::milliseconds (10));
    // A chunked body announces no total length, so a cut shows only by the missing final chunk.
    // That is why the expected log line below gives no sizes, unlike the one for "/cut".
    chunkedCutOff.closeAfterBytes = 120000;

    server.route ("/404", Response::notFound());
    server.route ("/500", Response { 500, {}, "server error" });
    server.route ("/empty", Response::ok (""));
    auto cutOff = Response::closedMidBody (std::string (200000, 'b'), 100000);
    cutOff.chunkBytes = 20000;
    cutOff.pauseBetweenChunks = std::chrono::milliseconds (10);
    server.route ("/cut", cutOff);
    server.route ("/chunked-cut", chunkedCutOff);
    server.route ("/no-clips", Response::ok (archiveWithoutClips));
    server.route ("/escaping", Response::ok (escaping));
    // Arrives with a success status, so only the attempt to unpack it can reveal the problem.
    server.route ("/not-a-zip", Response::ok ("<html>maintenance</html>"));
    server.route ("/fine", Response::ok ("new body"));

    struct Case
    {
        const char* what;
        std::string path;
        juce::String fileName;
        // Compared as a prefix, since timings, sizes or paths may follow.
        std::string lastButOne; // the line before "download failed"
    };

    // An empty body is a complete transfer and is logged as such, yet the download fails. The last
    // two names get past the request check and fail only when the file is written.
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
        // The fixture cleans up only between tests, so each case has to clear what the one before
        // it left.
        alc::getTrackCacheRoot().deleteRecursively();
        const auto folder = alc::getTrackCacheFolder ("t1");
        folder.createDirectory();
        const auto target = folder.getChildFile (c.fileName);
        // False for ".." (the target is the cache root) and for "" (the target is the track
        // folder). There is no older file to plant in those cases.
        const bool namesAFile = target.isAChildOf (folder);
        if (namesAFile)
            target.replaceWithText ("older file");

        const LogTail log;
        EXPECT_FALSE (download (c.path, c.fileName));

        // An archive is deleted once it was tried; anything else stays as it was.
        const bool triedAsArchive = c.lastButOne.find ("zip extraction") != std::string::npos;
        // The else branch also covers targets that are folders, for which existsAsFile is false.
        if (namesAFile && ! triedAsArchive)
            EXPECT_EQ (target.loadFileAsString(), "older file");
        else
            EXPECT_FALSE (target.existsAsFile());

        auto expectedLeft = std::vector<std::string>();
        if (namesAFile && ! triedAsArchive)
            expectedLeft.push_back (c.fileName.toStdString());
        // Entries already unpacked are not removed when the archive is rejected.
        if (c.path == "/no-clips")
            expectedLeft.push_back ("Pack/readme.txt");
        // The clip before the climbing entry stays on disk, but its presence does not turn the
        // failure into a success.
        if (c.path == "/escaping")
            expectedLeft.push_back ("Pack/a.alc");
        EXPECT_EQ (filesBelow (folder), expectedLeft);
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
    // A temporary is named with a leading dot, the file name, ".part-", the writer's process id in
    // hex, and one more hex number.
    const auto hex = [] (int pid) { return juce::String::toHexString ((juce::int64) pid); };
    const auto ended = hex (0x3fffffff); // above any pid_max
    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (25);

    struct Case
    {
        juce::String name;
        bool old;
        bool swept;
    };
    // Swept are temporaries whose writer has ended, also in subfolders, and those over a day old
    // even if a process with that id is running, as the parent is here. The last two stay because
    // they merely resemble the pattern: one lacks the leading dot, the other has no process id, so
    // even its age does not matter.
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
        // Set after writing, because writing would renew the time.
        if (c.old)
            file.setLastModificationTime (dayAgo);
    }

    server.route ("/clip", Response::ok (gzipBytes (clipDocumentXml (""))));
    const LogTail log;
    EXPECT_TRUE (download ("/clip"));

    for (const auto& c : cases)
        EXPECT_EQ (alc::getTrackCacheFolder ("t1").getChildFile (c.name).exists(), ! c.swept) << c.name;
    // The first, second and fifth case make up the three.
    EXPECT_THAT (strings (log.lines ("[CACHE] removed")),
                 ElementsAre ("[CACHE] removed 3 abandoned temporary file(s) trackId=t1"));
}

TEST_F (TrackDownload, AnArchiveWithoutClipsStillCountsWhenOlderClipsAreThere)
{
    // The same archive fails on an empty track folder. What decides is whether the folder holds a
    // clip after unpacking, not whether the archive brought one.
    writeGzipFile (inTrack ("Older/old.alc"), clipDocumentXml (""));
    // The new archive takes this file's place and is then deleted, so no Pack.zip remains.
    inTrack ("Pack.zip").replaceWithText ("an archive from before");
    server.route ("/no-clips", Response::ok (ZipArchiveWriter().file ("Pack/readme.txt", "no clips").bytes()));

    EXPECT_TRUE (download ("/no-clips", "Pack.zip"));
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("Older/old.alc", "Pack/readme.txt"));
}

TEST_F (TrackDownload, AFullDiskOrAnUnwritableFolderFailsAndKeepsTheOlderFile)
{
    server.route ("/big", Response::ok (std::string (400000, 'n')));
    // The "x" is a dummy name, used only to get at the track folder.
    inTrack ("x").getParentDirectory().createDirectory();
    inTrack ("track.alc").replaceWithText ("older clip");

    {
        // Stands in for a full disk: the 400000-byte body cannot be written past 150000 bytes. The
        // block ends the limit before the checks and the second half of the test.
        const ScopedFileSizeLimit fullDisk (150000);
        EXPECT_FALSE (download ("/big"));
    }
    EXPECT_EQ (inTrack ("track.alc").loadFileAsString(), "older clip");
    // The partly written temporary must be gone too.
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("t1")), ElementsAre ("track.alc"));

    // A file where the track folder should be: nothing can be written into it.
    inTrack ("x", "t2").getParentDirectory().replaceWithText ("in the way");
    EXPECT_FALSE (download ("/big", "track.alc", "t2"));
    EXPECT_EQ (inTrack ("x", "t2").getParentDirectory().loadFileAsString(), "in the way");
}

TEST_F (TrackDownload, AnUnreachableServerGivesAStreamNullLine)
{
    // Built by hand because download() can only address the running server. The track folder is
    // not created here either.
    const auto request = alc::makeTrackDownloadRequest (
        "http://127.0.0.1:" + juce::String (TestHttpServer::closedPort()) + "/x", "track.alc", "t1");
    ASSERT_TRUE (request.has_value());
    alc::DownloadCancellation cancellation;

    const LogTail log;
    EXPECT_FALSE (alc::runTrackDownload (*request, cancellation));

    const auto lines = strings (log.lines ("[CACHE]"));
    ASSERT_EQ (lines.size(), 3u);
    // With no connection there is neither a status nor a "complete" line, just the time spent
    // trying.
    EXPECT_THAT (lines[1], testing::MatchesRegex ("\\[CACHE\\] stream null connect_ms=[0-9]+ trackId=t1"));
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

    // An empty URL, an invalid track id, or a file name with a slash, backslash or colon is
    // refused. Nothing is contacted or written, so the host need not exist.
    const Case cases[] = {
        { "http://h/a", "track.alc", "t1", true },
        { "http://h/a", "Pack.ZIP", "9f1c-77 b.v2", true },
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
            // Holds for the odd names too: with ".." the target is the cache root, with "" the
            // track folder itself.
            EXPECT_EQ (request->target, request->trackFolder.getChildFile (c.fileName));
        }
    }
}

namespace
{
// Adds what the service tests need: requests with their folder in place and a record of the
// outcomes told. Callbacks can arrive on other threads, hence the lock. As fixture members, the
// lock and the list outlive a service created in a test body.
class Downloads : public TrackDownload
{
protected:
    // The id must be a valid one, since the request is used without a check.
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

    // Empties the list as it reads it, so a second call returns only what came in between.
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
                      finishedWhenRequested.push_back (finished.load());
                      return Response::slowChunked (std::string (30000, 's'), 10000, std::chrono::milliseconds (30));
                  });
    // Sends 10 of 1000 bytes and then nothing more, so this download cannot finish by itself.
    server.route ("/stall", Response::stalling (std::string (1000, 'x'), 10));
    server.route ("/quick", Response::ok ("quick"));

    // Declared after the counter and the locks its callbacks and requests use, so it is destroyed
    // before them.
    alc::TrackDownloads downloads;
    downloads.start (request ("/stall", "stalled"), [&] (bool ok) { recordOutcome ("stalled", ok); });
    for (int i = 0; i < 3; ++i)
        downloads.start (request ("/slow", "same"),
                         [&] (bool ok)
                         {
                             // Recorded before the count goes up, so whoever sees a count of 3
                             // finds all three outcomes in the list.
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
        // Each request must come after the previous callback has run. Downloads overlapping on one
        // track would repeat a number, for example 0, 0, 0.
        EXPECT_THAT (finishedWhenRequested, ElementsAre (0, 1, 2));
    }

    EXPECT_TRUE (downloads.shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // The order is left open because different tracks run side by side. The stalled download is
    // missing: shutdown ends it without calling back.
    EXPECT_THAT (takeOutcomes(),
                 testing::UnorderedElementsAre ("same cached", "same cached", "same cached", "quick cached"));
    EXPECT_FALSE (inTrack ("track.alc", "stalled").exists());
    // The bytes received before the stop must not stay behind as a temporary.
    EXPECT_THAT (filesBelow (alc::getTrackCacheFolder ("stalled")), testing::IsEmpty());
}

TEST_F (Downloads, ShutdownStopsConnectingAndReadingDownloadsAndDropsQueuedOnes)
{
    // One server route never answers, which holds a download at the connecting stage; the other
    // stops after 70000 of 100000 bytes, which holds it in the body. Shutdown has to break off
    // both.
    server.route ("/silent", Response::silent());
    server.route ("/stall", Response::stalling (std::string (100000, 'x'), 70000));

    auto downloads = std::make_unique<alc::TrackDownloads>();
    downloads->start (request ("/silent", "connecting"), [&] (bool ok) { recordOutcome ("connecting", ok); });
    downloads->start (request ("/stall", "reading"), [&] (bool ok) { recordOutcome ("reading", ok); });
    // Same track as the line before, so it waits behind that download and never reaches the
    // server.
    downloads->start (request ("/stall", "reading"), [&] (bool ok) { recordOutcome ("queued", ok); });
    ASSERT_TRUE (server.waitForRequests (2, std::chrono::seconds (10)));
    juce::Thread::sleep (100); // into the body

    EXPECT_TRUE (downloads->shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // After shutdown a new request is dropped without a callback, so the service is idle at once
    // and the wait of 0 ms succeeds.
    downloads->start (request ("/stall", "late"), [&] (bool ok) { recordOutcome ("late", ok); });
    EXPECT_TRUE (downloads->waitUntilIdle (0));
    // Destroyed before the outcomes are read, so no callback can come in afterwards.
    downloads.reset();

    EXPECT_THAT (takeOutcomes(), testing::IsEmpty());
    // The one request is that of the running download; the queued and the late one would have made
    // it three.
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
    // Stays -1 until the callback has run, then tells what the service answered from inside it: 0
    // for no longer downloading, 1 for still busy.
    std::atomic<int> busyWhenTold { -1 };
    downloads.start (request ("/stall", "stalled"), [&] (bool ok) { recordOutcome ("stalled", ok); });
    downloads.start (request ("/quick", "queued"), [&] (bool ok) { recordOutcome ("queued", ok); });
    downloads.start (request ("/stall", "queued"), [&] (bool ok) { recordOutcome ("queued", ok); });
    downloads.start (request ("/quick", "told"),
                     [&] (bool ok)
                     {
                         // Asked from within the callback, so that code reacting to an outcome
                         // already sees the track as free and may start it again.
                         busyWhenTold = downloads.isDownloading ("told") ? 1 : 0;
                         recordOutcome ("told", ok);
                     });
    ASSERT_TRUE (server.waitForRequests (3, std::chrono::seconds (10)));

    EXPECT_TRUE (downloads.isDownloading ("stalled"));
    EXPECT_TRUE (downloads.isDownloading ("queued")); // one download runs, or the second waits behind it
    EXPECT_FALSE (downloads.isDownloading ("other"));
    // Polls for at most 500 times 10 ms, five seconds, so a missing callback fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 500 && busyWhenTold < 0; ++i)
        juce::Thread::sleep (10);
    EXPECT_EQ (busyWhenTold.load(), 0);
    for (int i = 0; i < 500 && downloads.isDownloading ("told"); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (downloads.isDownloading ("told"));

    EXPECT_TRUE (downloads.shutdown (alc::TrackDownloads::shutdownTimeoutMs));
    // Shutdown must clear both the running download and whatever was queued behind another.
    EXPECT_FALSE (downloads.isDownloading ("stalled"));
    EXPECT_FALSE (downloads.isDownloading ("queued"));
}

TEST_F (Downloads, OneServiceIsSharedWhileAnyoneHoldsIt)
{
    auto first = alc::TrackDownloads::acquire();
    auto second = alc::TrackDownloads::acquire();
    EXPECT_EQ (first, second);

    // A weak pointer does not keep the service alive, so it can show that the last holder's
    // release destroys it and that nothing else holds on to it.
    const std::weak_ptr<alc::TrackDownloads> watch = first;
    first.reset();
    second.reset();
    EXPECT_TRUE (watch.expired());
    // Acquiring again after that must give a usable service, not the expired one.
    EXPECT_NE (alc::TrackDownloads::acquire(), nullptr);
}
