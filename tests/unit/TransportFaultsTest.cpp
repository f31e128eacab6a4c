// The faults servers put in the module's way, met by every caller of the one
// HTTP client: prefetch, render download, track download, telemetry and the
// page's test fetch. Each caller meets the same table of faults; each fault
// ends with the caller's outcome and its own log line. The rows of a caller
// run side by side (a stall takes the caller's whole stall bound), and the
// lines are told apart by the address or track id they carry, or counted.

#include "library/TrackCache.h"
#include "library/TrackDownload.h"
#include "net/HttpFetcher.h"
#include "net/TestFetch.h"
#include "renders/PrefetchManager.h"
#include "renders/RenderCache.h"
#include "renders/RenderSource.h"
#include "support/Eventually.h"
#include "support/LogTail.h"
#include "support/RenderGenerator.h"
#include "support/http/TestHttpServer.h"
#include "telemetry/ReportThreads.h"
#include "telemetry/TelemetryClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using testing_support::eventually;
using testing_support::LogTail;
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

// A whole render, so that a body that arrives whole is also one a preview plays.
std::string renderBody()
{
    const auto bytes = testing_support::encodeRender (
        testing_support::channelTones (44100.0, 2, 44100), testing_support::RenderFormat::wav, 44100.0);
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

enum class Fault
{
    stall,
    closeMidBody,
    notFound,
    redirectLoop,
    slowBody,
    silentServer,
    truncatedBody,
    tooLarge
};

constexpr Fault everyFault[] = { Fault::stall,    Fault::closeMidBody, Fault::notFound,      Fault::redirectLoop,
                                 Fault::slowBody, Fault::silentServer, Fault::truncatedBody, Fault::tooLarge };

const char* nameOf (Fault fault)
{
    switch (fault)
    {
        case Fault::stall:
            return "stall";
        case Fault::closeMidBody:
            return "close-mid-body";
        case Fault::notFound:
            return "not-found";
        case Fault::redirectLoop:
            return "redirect-loop";
        case Fault::slowBody:
            return "slow-body";
        case Fault::silentServer:
            return "silent-server";
        case Fault::truncatedBody:
            return "truncated-body";
        case Fault::tooLarge:
            return "too-large";
    }
    return "?";
}

// What the server does for a fault, at `path`, with `body` as the file.
Response responseFor (Fault fault, const std::string& path, const std::string& body)
{
    switch (fault)
    {
        case Fault::stall:
            return Response::stalling (body, body.size() / 4);
        case Fault::closeMidBody:
            return Response::closedMidBody (body, body.size() / 2);
        case Fault::notFound:
            return Response::notFound ("<html><body>" + path + " is not here</body></html>");
        case Fault::redirectLoop:
            return Response::redirect (path);
        case Fault::slowBody:
            return Response::slowChunked (body, 16384, 30ms);
        case Fault::silentServer:
            return Response::silent();
        case Fault::truncatedBody:
        {
            // Chunked, so no length tells the client what is missing.
            auto r = Response::slowChunked (body, 16384, 0ms);
            r.closeAfterBytes = body.size() / 2;
            return r;
        }
        case Fault::tooLarge:
        {
            // Three gigabytes announced: more than any caller takes.
            auto r = Response::ok (body);
            r.headers = { { "Content-Length", "3221225472" } };
            return r;
        }
    }
    return Response::ok (body);
}

// Serves every fault, each at a path of its own: "/<fault>" + suffix.
struct FaultServer
{
    explicit FaultServer (const std::string& suffix = "")
    {
        for (const auto fault : everyFault)
            server.route (pathOf (fault, suffix), responseFor (fault, pathOf (fault, suffix), body));
    }

    static std::string pathOf (Fault fault, const std::string& suffix = "")
    {
        return std::string ("/") + nameOf (fault) + suffix;
    }

    std::string url (Fault fault, const std::string& suffix = "") const { return server.url (pathOf (fault, suffix)); }

    const std::string body = renderBody();
    TestHttpServer server;
};

// Runs one call per fault, all at once, and waits for them all.
template <typename Call>
void acrossFaults (const std::vector<Fault>& faults, Call call)
{
    std::vector<std::thread> rows;
    for (const auto fault : faults)
        rows.emplace_back ([fault, &call] { call (fault); });
    for (auto& row : rows)
        row.join();
}

std::vector<Fault> allFaults() { return { std::begin (everyFault), std::end (everyFault) }; }

// What a caller does with one fault: whether it succeeds, and the fragments
// that one of its log lines holds (with the row's address or id, added by
// the caller's check when its lines carry it).
struct Row
{
    Fault fault;
    bool ok;
    std::vector<std::string> line;
};

testing::AssertionResult logsOneLineWithAll (const LogTail& log, const std::vector<std::string>& fragments)
{
    int matching = 0;
    for (const auto& line : log.lines())
    {
        bool all = true;
        for (const auto& fragment : fragments)
            all = all && line.contains (juce::String (fragment));
        matching += all ? 1 : 0;
    }
    if (matching == 1)
        return testing::AssertionSuccess();

    auto failure = testing::AssertionFailure() << matching << " lines hold all of";
    for (const auto& fragment : fragments)
        failure << " [" << fragment << "]";
    return failure << "; the log:\n" << log.text();
}

template <typename Outcome>
void expectRows (const std::vector<Row>& rows,
                 const LogTail& log,
                 Outcome okOf,
                 const std::function<std::string (Fault)>& idOf)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (nameOf (row.fault));
        EXPECT_EQ (okOf (row.fault), row.ok);
        auto fragments = row.line;
        if (idOf != nullptr)
            fragments.push_back (idOf (row.fault));
        EXPECT_TRUE (logsOneLineWithAll (log, fragments));
    }
}
} // namespace

// The render a play request downloads, decoded as the preview loads it.
TEST (TransportFaults, RenderDownloadEndsEachFaultWithItsLine)
{
    FaultServer faults;
    const auto size = std::to_string (faults.body.size());
    const auto half = std::to_string (faults.body.size() / 2);
    const auto quarter = std::to_string (faults.body.size() / 4);
    const std::vector<Row> rows = {
        { Fault::stall, false, { "[HTTP] FAILED reason=truncated-body bytes=" + quarter + " expected=" + size } },
        { Fault::closeMidBody, false, { "[HTTP] FAILED reason=truncated-body bytes=" + half + " expected=" + size } },
        { Fault::notFound, false, { "[HTTP] FAILED reason=decoder-null-or-empty renderBpm=120" } },
        { Fault::redirectLoop, false, { "[HTTP] FAILED reason=null-stream connect_ms=" } },
        { Fault::slowBody, true, { "[HTTP] start renderBpm=120" } },
        // No answer at all: the server is unreachable, not a body cut short.
        { Fault::silentServer, false, { "[HTTP] FAILED reason=null-stream connect_ms=" } },
        { Fault::truncatedBody, false, { "[HTTP] FAILED reason=truncated-body bytes=" + half + " expected=-1" } },
        { Fault::tooLarge, false, { "[HTTP] FAILED reason=too-large bytes=3221225472" } },
    };

    const LogTail log;
    std::map<Fault, bool> ok;
    std::mutex lock;
    acrossFaults (allFaults(),
                  [&] (Fault fault)
                  {
                      alc::RenderSource source ([] { return 44100.0; }, std::make_shared<alc::RenderCache>());
                      const bool loaded = source.fetchAndDecode (faults.url (fault), 120, {}).ok;
                      const std::lock_guard<std::mutex> guard (lock);
                      ok[fault] = loaded;
                  });

    expectRows (
        rows, log, [&] (Fault f) { return ok[f]; }, [&] (Fault f) { return "url=" + faults.url (f); });
    // The error page and the slow body arrived whole.
    EXPECT_EQ (log.count ("[HTTP] complete "), 2);
}

// A page's download into the track cache.
TEST (TransportFaults, TrackDownloadEndsEachFaultWithItsLine)
{
    FaultServer faults;
    const auto size = std::to_string (faults.body.size());
    const auto half = std::to_string (faults.body.size() / 2);
    const auto quarter = std::to_string (faults.body.size() / 4);
    const std::vector<Row> rows = {
        { Fault::stall, false, { "[CACHE] body cut off bytes=" + quarter + " expected=" + size } },
        { Fault::closeMidBody, false, { "[CACHE] body cut off bytes=" + half + " expected=" + size } },
        { Fault::notFound, false, { "[CACHE] http status=404 connect_ms=" } },
        { Fault::redirectLoop, false, { "[CACHE] stream null connect_ms=" } },
        { Fault::slowBody, true, { "[CACHE] complete ", "bytes=" + size, "file=track.alc" } },
        { Fault::silentServer, false, { "[CACHE] stream null connect_ms=" } },
        { Fault::truncatedBody, false, { "[CACHE] body cut off bytes=" + half + " expected=-1" } },
        { Fault::tooLarge, false, { "[CACHE] body too large bytes=3221225472 limit=" } },
    };

    // Made one after the other, as the editor makes them: folders that
    // appear at once may each find their parent missing.
    std::map<Fault, alc::TrackDownloadRequest> requests;
    for (const auto fault : everyFault)
    {
        const auto request = alc::makeTrackDownloadRequest (faults.url (fault), "track.alc", nameOf (fault));
        ASSERT_TRUE (request.has_value());
        ASSERT_TRUE (request->trackFolder.createDirectory());
        requests.emplace (fault, *request);
    }

    const LogTail log;
    std::map<Fault, bool> ok;
    std::mutex lock;
    acrossFaults (allFaults(),
                  [&] (Fault fault)
                  {
                      const bool downloaded = alc::runTrackDownload (requests.at (fault), alc::CancelToken());
                      const std::lock_guard<std::mutex> guard (lock);
                      ok[fault] = downloaded;
                  });

    expectRows (
        rows, log, [&] (Fault f) { return ok[f]; }, [] (Fault f) { return std::string ("trackId=") + nameOf (f); });
    for (const auto& row : rows)
    {
        const auto last =
            std::string (row.ok ? "[CACHE] download ok: " : "[CACHE] download failed: ") + nameOf (row.fault);
        EXPECT_TRUE (log.lines ("[CACHE] download ").contains (juce::String (last))) << last << "\n" << log.text();
    }
    alc::getTrackCacheRoot().deleteRecursively();
}

// The renders the page will likely play, fetched ahead.
TEST (TransportFaults, PrefetchEndsEachFaultWithItsLine)
{
    FaultServer faults;
    const std::vector<Row> rows = {
        { Fault::stall, false, { "[PREFETCH] fetch_failed " } },
        { Fault::closeMidBody, false, { "[PREFETCH] fetch_failed " } },
        // An error page arrives whole: it is then no audio.
        { Fault::notFound, false, { "[PREFETCH] decode_failed ", " bytes=" } },
        { Fault::redirectLoop, false, { "[PREFETCH] fetch_failed " } },
        { Fault::slowBody, true, { "[PREFETCH] cached ", "bytes=" + std::to_string (faults.body.size()) } },
        { Fault::silentServer, false, { "[PREFETCH] fetch_failed " } },
        { Fault::truncatedBody, false, { "[PREFETCH] fetch_failed " } },
        { Fault::tooLarge, false, { "[PREFETCH] fetch_failed " } },
    };

    const LogTail log;
    std::vector<std::string> urls;
    for (const auto fault : everyFault)
        urls.push_back (faults.url (fault));
    alc::PrefetchManager manager (std::make_unique<alc::HttpFetcher>(), std::make_shared<alc::RenderCache>());
    manager.setWorkingSet (urls, {});
    ASSERT_TRUE (eventually ([&] { return manager.inFlightCount() == 0; }, 40s));

    expectRows (
        rows,
        log,
        [&] (Fault f) { return manager.lookup (faults.url (f)) != nullptr; },
        [&] (Fault f) { return "url=" + faults.url (f); });
}

// The start-up report: whatever the service does, the report ends and says so.
TEST (TransportFaults, TelemetryEndsEachFaultWithItsLine)
{
    // A service's answer in words, long enough to be cut at any point.
    const std::string answer = "{\"accepted\":true,\"note\":\"" + std::string (100'000, 'n') + "\"}";
    const std::string answered = "[TELEMETRY] PluginScanned response: {\"accepted\":true,\"note\":\"nnn";
    const std::string noStream = "[TELEMETRY] PluginScanned POST failed (no stream)";
    const std::vector<Row> rows = {
        // Part of an answer is still the service's answer: it is only logged.
        { Fault::stall, true, { answered } },
        { Fault::closeMidBody, true, { answered } },
        { Fault::notFound, true, { "[TELEMETRY] PluginScanned response: <html><body>/api/track/event is not here" } },
        { Fault::redirectLoop, false, { noStream } },
        { Fault::slowBody, true, { answered } },
        { Fault::silentServer, false, { noStream } },
        { Fault::truncatedBody, true, { answered } },
        // Only its start is read, however long the answer says it is.
        { Fault::tooLarge, true, { answered } },
    };

    // One report at a time: the service's address is the process's.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (nameOf (row.fault));
        TestHttpServer service;
        service.route ("/api/track/event", responseFor (row.fault, "/api/track/event", answer));
        setenv ("ZARNU_TELEMETRY_BASE_URL", service.url ("").c_str(), 1);

        const LogTail log;
        alc::TelemetryClient::emitPluginScannedAsync ("0123abcd-4567-4890-abcd-ef0123456789",
                                                      "fedcba98-7654-4321-8765-43210fedcba9",
                                                      "1.0.18",
                                                      "Linux",
                                                      "x86_64",
                                                      "0.0",
                                                      1234);
        ASSERT_TRUE (alc::ReportThreads::processWide().waitUntilIdle (20000));
        EXPECT_EQ (log.count (juce::String (noStream)), row.ok ? 0 : 1);
        EXPECT_TRUE (logsOneLineWithAll (log, row.line));
    }
}

// The page's timed test fetch: its answer is its record.
TEST (TransportFaults, TestFetchAnswersEachFault)
{
    juce::ScopedJuceInitialiser_GUI gui;
    FaultServer faults;
    const auto html = "<html><body>" + FaultServer::pathOf (Fault::notFound) + " is not here</body></html>";
    // The status is not judged: an error page is a body like any other.
    const std::map<Fault, int> bytesOfSuccesses = { { Fault::notFound, (int) html.size() },
                                                    { Fault::slowBody, (int) faults.body.size() } };

    // Four run at once at most: the two that wait out the stall bound go first.
    std::map<Fault, juce::var> answers;
    for (const auto& batch :
         { std::vector<Fault> { Fault::stall, Fault::silentServer, Fault::closeMidBody, Fault::notFound },
           std::vector<Fault> { Fault::redirectLoop, Fault::slowBody, Fault::truncatedBody, Fault::tooLarge } })
    {
        for (const auto fault : batch)
            alc::startTestFetch (
                faults.url (fault), "custom", [&answers, fault] (juce::var answer) { answers[fault] = answer; });
        for (int i = 0;
             i < 3000 && ! std::all_of (batch.begin(), batch.end(), [&] (Fault f) { return answers.count (f) > 0; });
             ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    for (const auto fault : everyFault)
    {
        SCOPED_TRACE (nameOf (fault));
        ASSERT_EQ (answers.count (fault), 1u);
        const auto& answer = answers[fault];
        const auto success = bytesOfSuccesses.find (fault);
        EXPECT_EQ ((bool) answer["ok"], success != bytesOfSuccesses.end()) << juce::JSON::toString (answer, true);
        EXPECT_EQ (answer["fetcher"].toString(), "custom");
        if (success != bytesOfSuccesses.end())
        {
            EXPECT_EQ ((int) answer["bytes"], success->second);
        }
        // A refused fetch answers at once with no time at all; these all ran.
        EXPECT_GT ((double) answer["totalMs"], 0.0);
    }
}
