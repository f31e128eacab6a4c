/*
 * Exercises alc::HttpFetcher over real sockets against a TestHttpServer: which responses count as
 * success, what the timings cover, and how cancelling and the stall limit end a fetch. The tests
 * route paths on the server to prepared responses, fetch them by server.url and look at the
 * returned alc::FetchResult. A failed fetch is expected to carry an empty body, and in the table
 * of outcomes zero timings as well. Where timing matters, the server's scripted delays give the
 * lower bounds and the test's own clock the upper ones.
 */
#include "net/HttpFetcher.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

// Builds a body whose letters run upwards from seed and start again after 23, so 'a' gives a to w.
// The chunk sizes used here are no multiples of 23: losing a chunk of 70'000 bytes shifts the
// pattern by 11 letters, and a comparison of the bodies shows it.
std::string bytes (std::size_t count, char seed = 'a')
{
    std::string text (count, ' ');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = (char) (seed + (char) (i % 23));
    return text;
}

std::string bodyText (const alc::FetchResult& result)
{
    // Passes the size along, so the text does not depend on a terminating zero.
    return std::string ((const char*) result.body.getData(), result.body.getSize());
}

alc::CancelToken freshFlag() { return {}; }

double msSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

TEST (HttpFetcher, OutcomeFollowsTheResponse)
{
    TestHttpServer server;
    const auto render = bytes (200'000);
    const auto html = std::string ("<html><body>no such render</body></html>");

    server.route ("/render.wav", Response::ok (render, "audio/wav"));
    server.route ("/chunked.wav", Response::slowChunked (render, 70'000, 0ms));
    server.route ("/missing.wav", Response::notFound (html));
    server.route ("/moved.wav", Response::redirect ("/render.wav"));
    server.route ("/cut.wav", Response::closedMidBody (render, 90'000));
    // Sends chunks of 50'000 bytes but closes at 100'000, half of the body, so the closing chunk
    // never comes and the fetch must count as cut short.
    server.route ("/cut-chunked.wav",
                  [&] (const TestHttpServer::Request&)
                  {
                      auto r = Response::slowChunked (render, 50'000, 0ms);
                      r.closeAfterBytes = 100'000;
                      return r;
                  });
    server.route ("/empty.wav", Response::ok ("", "audio/wav"));
    // The end of the connection is the only mark of the end of this body, so closing means success
    // here, unlike in /cut.wav, where it comes before the body is complete.
    server.route ("/until-close.wav",
                  [&] (const TestHttpServer::Request&)
                  {
                      auto r = Response::ok (render);
                      r.framing = Response::Framing::untilClose;
                      return r;
                  });

    struct Case
    {
        std::string url;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        { server.url ("/render.wav"), true, render },
        { server.url ("/chunked.wav"), true, render },
        { server.url ("/until-close.wav"), true, render },
        // The status is not examined: an error page is a body like any other.
        { server.url ("/missing.wav"), true, html },
        { server.url ("/moved.wav"), true, render },
        { server.url ("/cut.wav"), false, "" },
        { server.url ("/cut-chunked.wav"), false, "" },
        { server.url ("/empty.wav"), false, "" },
        { "http://127.0.0.1:" + std::to_string (TestHttpServer::closedPort()) + "/render.wav", false, "" },
        { "file:///etc/hostname", false, "" },
        { "ftp://127.0.0.1/render.wav", false, "" },
        { "not a url", false, "" },
        { "", false, "" },
    };

    alc::HttpFetcher fetcher;
    for (const auto& c : cases)
    {
        // One fetcher runs through the whole table, so a failed or redirected fetch must leave
        // nothing behind that changes the next one.
        const auto result = fetcher.fetch (c.url, freshFlag());
        EXPECT_EQ (result.ok, c.ok) << c.url;
        EXPECT_EQ (bodyText (result), c.body) << c.url;
        if (result.ok)
        {
            EXPECT_GT (result.connectMs, 0.0) << c.url;
            EXPECT_GE (result.ttfbMs, 0.0) << c.url;
            EXPECT_GE (result.dlMs, 0.0) << c.url;
        }
        else
        {
            // The sum stands for the three values: as durations are not negative, it is zero only
            // when each of them is.
            EXPECT_EQ (result.connectMs + result.ttfbMs + result.dlMs, 0.0) << c.url;
        }
    }
}

TEST (HttpFetcher, TimingsCoverTheTransfer)
{
    TestHttpServer server;
    auto slow = Response::slowChunked (bytes (160'000), 16'000, 30ms);
    slow.delayBeforeHeaders = 60ms;
    server.route ("/slow.wav", slow);

    const double start = juce::Time::getMillisecondCounterHiRes();
    const auto result = alc::HttpFetcher().fetch (server.url ("/slow.wav"), freshFlag());
    const double total = msSince (start);

    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.body.getSize(), 160'000u);
    // The headers came after 60 ms, the body's ten chunks with nine pauses of 30 ms.
    EXPECT_GE (result.connectMs, 60.0);
    EXPECT_GE (result.dlMs, 9 * 30.0);
    // The wait for the headers counts towards connectMs and the pauses towards dlMs: 60 + 270
    // gives at least 330 ms in all.
    EXPECT_GE (result.connectMs + result.ttfbMs + result.dlMs, 60.0 + 9 * 30.0);
    // The test's clock encloses the fetch, so phases that overlapped and counted the same time
    // twice could exceed it.
    EXPECT_LE (result.connectMs + result.ttfbMs + result.dlMs, total);
}

TEST (HttpFetcher, ARaisedFlagFailsWithoutTouchingTheNetwork)
{
    TestHttpServer server;
    server.route ("/render.wav", Response::ok (bytes (1000)));

    auto flag = freshFlag();
    // Raised before fetch is called, so the flag has to be looked at before a connection is
    // opened. The connection count shows this where ok alone could not.
    flag.cancel();
    EXPECT_FALSE (alc::HttpFetcher().fetch (server.url ("/render.wav"), flag).ok);
    EXPECT_EQ (server.connectionCount(), 0u);
}

// A cancel raised while the fetch blocks on a server that went quiet ends it
// promptly: during connect (no response yet) and mid-body (headers and part
// of the body sent). The figures go to the test output; they are not judged.
TEST (HttpFetcher, CancelInterruptsABlockedConnectOrRead)
{
    TestHttpServer server;
    server.route ("/silent.wav", Response::silent());
    server.route ("/stalled.wav", Response::stalling (bytes (200'000), 10'000));

    for (const char* path : { "/silent.wav", "/stalled.wav" })
    {
        // Drops the request of the path before, or waitForRequests would return at once in the
        // second round, before the new fetch has reached the server.
        server.clearRequests();
        auto flag = freshFlag();
        alc::FetchResult result;
        std::atomic<double> returnedAt { 0.0 };
        std::thread worker (
            [&]
            {
                // Only the worker writes result, and the test reads it after join, so it needs no
                // lock.
                result = alc::HttpFetcher().fetch (server.url (path), flag);
                returnedAt = juce::Time::getMillisecondCounterHiRes();
            });

        ASSERT_TRUE (server.waitForRequests (1, 5s));
        std::this_thread::sleep_for (300ms); // let the read settle into its wait
        const double raisedAt = juce::Time::getMillisecondCounterHiRes();
        flag.cancel();
        worker.join();

        EXPECT_FALSE (result.ok) << path;
        EXPECT_TRUE (result.body.isEmpty()) << path;
        std::printf ("[ figures  ] cancel %s -> fetch returned after %.1f ms\n", path, returnedAt.load() - raisedAt);
    }
}

// The stall limit is the longest time without a byte: a pause within it
// passes, a silence beyond it (mid-body or before any answer) fails.
TEST (HttpFetcher, StallLimitIsTheLongestSilence)
{
    TestHttpServer server;
    // Sends 10'000 bytes, is silent for 150 ms and then sends the rest; the pause stays under both
    // limits set below. The other two routes give no pause length and do not go on by themselves.
    server.route ("/paused.wav", Response::stalling (bytes (30'000), 10'000, 150ms));
    server.route ("/stalled.wav", Response::stalling (bytes (30'000), 50));
    server.route ("/silent.wav", Response::silent());

    alc::HttpFetcher fetcher (alc::HttpFetcher::Limits { 1000, 400 });
    const auto paused = fetcher.fetch (server.url ("/paused.wav"), freshFlag());
    EXPECT_TRUE (paused.ok);
    EXPECT_EQ (paused.body.getSize(), 30'000u);

    for (const char* path : { "/stalled.wav", "/silent.wav" })
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        const auto stalled = fetcher.fetch (server.url (path), freshFlag());
        EXPECT_FALSE (stalled.ok) << path;
        EXPECT_TRUE (stalled.body.isEmpty()) << path;
        // A hang would show as the server's forever.
        EXPECT_LT (msSince (start), 5000.0) << path;
    }
}

TEST (HttpFetcher, OneFetcherServesSeveralThreadsAtOnce)
{
    TestHttpServer server;
    const auto render = bytes (300'000);
    // 300'000 bytes in chunks of 64'000 are four full ones and a rest of 44'000; the pauses
    // between them give the transfers time to overlap.
    server.route ("/render.wav", Response::slowChunked (render, 64'000, 5ms));

    alc::HttpFetcher fetcher;
    std::vector<std::thread> threads;
    std::atomic<int> whole { 0 };
    for (int i = 0; i < 4; ++i)
        threads.emplace_back (
            [&]
            {
                const auto result = fetcher.fetch (server.url ("/render.wav"), freshFlag());
                // Comparing the whole text, not just the size, catches buffers mixed up between
                // threads, as bytes out of place break the pattern.
                if (result.ok && bodyText (result) == render)
                    ++whole;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (whole.load(), 4);
}
} // namespace
