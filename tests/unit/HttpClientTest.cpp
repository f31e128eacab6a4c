/*
 * Runs alc::httpPerform against a test server on the loopback interface and checks the failure,
 * status and body that come back. One table pairs server routes with limits to provoke each fault;
 * the other tests cover posting through a receiver, cancelling from another thread, and unloading
 * with requests still blocked. The unload test needs a process that really exits, so it starts
 * this program again, filtered to UnloadChild, and passes the URL and a pipe descriptor through
 * the environment. The child writes its exit time to the pipe and the parent measures from there.
 */
#include "net/HttpClient.h"
#include "net/ModuleThreads.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#if ! defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace
{
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

// The unload test subtracts a reading taken in one process from a reading taken in another, so
// this has to be a clock that both share, not one that starts with the process.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Runs with a token that nobody cancels and without a receiver, so the body is collected in the
// result.
alc::HttpResult get (const std::string& url, alc::HttpLimits limits = {})
{
    alc::HttpRequest request;
    request.url = url;
    request.limits = limits;
    return alc::httpPerform (request, alc::CancelToken());
}

// Replaces the response's headers but leaves its body alone, which lets a route state a
// Content-Length that disagrees with what it sends.
Response withHeaders (std::string body, TestHttpServer::Headers headers)
{
    auto r = Response::ok (std::move (body));
    r.headers = std::move (headers);
    return r;
}

// Every fault the module's downloads meet ends the same way through the one
// client, whichever caller runs it.
TEST (HttpClient, EveryFaultEndsWithItsFailure)
{
    TestHttpServer server;
    const std::string body (100'000, 'b');
    server.route ("/ok", Response::ok (body));
    server.route ("/missing", Response::notFound ("gone"));
    server.route ("/moved", Response::redirect ("/ok"));
    server.route ("/loop", Response::redirect ("/loop"));
    server.route ("/to-file", Response::redirect ("file:///etc/hostname"));
    server.route ("/cut", Response::closedMidBody (body, 40'000));
    server.route ("/stalled", Response::stalling (body, 1000));
    server.route ("/silent", Response::silent());
    // Four chunks of 25,000 bytes with 50 ms pauses take at least about 150 ms. No pause comes
    // near the 300 ms stall limit, but the whole exceeds the 100 ms total limit, so this one route
    // serves both a passing and a timed-out case.
    server.route ("/slow", Response::slowChunked (body, 25'000, 50ms));
    server.route ("/claims-more", withHeaders (body, { { "Content-Length", "100001" } }));
    server.route ("/two-lengths", withHeaders (body, { { "Content-Length", "100000" }, { "Content-Length", "3" } }));
    server.route ("/same-twice",
                  withHeaders (body, { { "Content-Length", "100000" }, { "Content-Length", "100000" } }));
    // 2^63, one more than a signed 64-bit length can hold.
    server.route ("/huge-length", withHeaders (body, { { "Content-Length", "9223372036854775808" } }));
    server.route ("/signed-length", withHeaders (body, { { "Content-Length", "-1" } }));

    alc::HttpLimits quick;
    quick.stallMs = 300;
    alc::HttpLimits small;
    // Half of the 100,000-byte body, so /ok itself becomes too large.
    small.maxBodyBytes = 50'000;
    alc::HttpLimits brief;
    brief.totalMs = 100;

    struct Case
    {
        std::string url;
        alc::HttpLimits limits;
        alc::HttpFailure failure;
        // 0 means the status is not checked, not that it must be 0.
        int status;
    };
    const auto closed = "http://127.0.0.1:" + std::to_string (TestHttpServer::closedPort()) + "/ok";
    // A 404 is a complete answer and so no failure. Repeated Content-Length headers pass when they
    // agree and are bad framing when they differ. A file: address is a bad URL when asked for
    // directly, but counts as no response when a redirect leads to it.
    const Case cases[] = {
        { server.url ("/ok"), {}, alc::HttpFailure::none, 200 },
        { server.url ("/missing"), {}, alc::HttpFailure::none, 404 },
        { server.url ("/moved"), {}, alc::HttpFailure::none, 200 },
        { server.url ("/slow"), quick, alc::HttpFailure::none, 200 },
        { server.url ("/same-twice"), {}, alc::HttpFailure::none, 200 },
        { server.url ("/loop"), {}, alc::HttpFailure::noResponse, 0 },
        { server.url ("/to-file"), {}, alc::HttpFailure::noResponse, 0 },
        { closed, {}, alc::HttpFailure::noResponse, 0 },
        { server.url ("/cut"), {}, alc::HttpFailure::cutOff, 200 },
        // Claims a byte more and keeps the connection open: never whole.
        { server.url ("/claims-more"), quick, alc::HttpFailure::stalled, 200 },
        { server.url ("/stalled"), quick, alc::HttpFailure::stalled, 200 },
        { server.url ("/silent"), quick, alc::HttpFailure::stalled, 0 },
        { server.url ("/slow"), brief, alc::HttpFailure::timedOut, 200 },
        { server.url ("/ok"), small, alc::HttpFailure::tooLarge, 200 },
        { server.url ("/two-lengths"), {}, alc::HttpFailure::badFraming, 0 },
        { server.url ("/huge-length"), {}, alc::HttpFailure::badFraming, 0 },
        { server.url ("/signed-length"), {}, alc::HttpFailure::badFraming, 0 },
        { "file:///etc/hostname", {}, alc::HttpFailure::badUrl, 0 },
        { "ftp://127.0.0.1/ok", {}, alc::HttpFailure::badUrl, 0 },
        { "", {}, alc::HttpFailure::badUrl, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto result = get (c.url, c.limits);
        // Compared as text, so a mismatch prints the failure's description.
        EXPECT_STREQ (alc::describe (result.failure), alc::describe (c.failure));
        if (c.status != 0)
        {
            EXPECT_EQ (result.head.status, c.status);
        }
        // Only a whole response hands its body over.
        if (result.ok() && c.status == 200)
        {
            EXPECT_EQ (result.body.toString().toStdString(), body);
        }
        // Bytes that did arrive must not leak out: /cut delivers part of its body and the result
        // still has to be empty.
        if (! result.ok())
        {
            EXPECT_EQ (result.body.getSize(), 0u);
        }
    }
}

TEST (HttpClient, PostsItsBodyAndHeadersAndAReceiverTakesTheResponse)
{
    TestHttpServer server;
    server.route ("/api", Response::ok ("accepted"));

    alc::HttpRequest request;
    request.method = "POST";
    request.url = server.url ("/api");
    request.headers = { "Content-Type: application/json" };
    request.body = std::string (4000, '7'); // past the size at which a client would wait for "100 Continue"

    std::string received;
    alc::HttpReceiver receiver;
    int heads = 0;
    // The return value decides whether the transfer goes on. 8 is the length of "accepted", so the
    // head must already carry the parsed length.
    receiver.onHead = [&] (const alc::HttpHead& head)
    {
        ++heads;
        return head.status == 200 && head.contentLength == 8;
    };
    // Data may come in several pieces, so they are appended.
    receiver.onData = [&] (const char* data, size_t size)
    {
        received.append (data, size);
        return true;
    };

    const double start = nowMs();
    const auto result = alc::httpPerform (request, alc::CancelToken(), receiver);
    EXPECT_TRUE (result.ok());
    EXPECT_LT (nowMs() - start, 500.0); // no second-long wait for an interim answer
    EXPECT_EQ (heads, 1);
    EXPECT_EQ (received, "accepted");
    // With a receiver the body goes to onData only and is not collected a second time.
    EXPECT_EQ (result.body.getSize(), 0u);

    // Taken before the declined request below, which goes to the same route and would make the
    // count 2.
    const auto sent = server.requestsTo ("/api");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (sent[0].body, request.body);

    // A receiver that declines the head ends the request there.
    receiver.onHead = [] (const alc::HttpHead&) { return false; };
    EXPECT_EQ (alc::httpPerform (request, alc::CancelToken(), receiver).failure, alc::HttpFailure::refused);
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// such as index 25 of 50; the list must not be empty.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Figures, not judged: a small fetch over loopback, and how soon a cancel of
// a request blocked on a silent server returns. A generous bound catches a
// cancel that waits for a time-out instead of waking the transfer.
TEST (HttpClient, FiguresForASmallFetchAndACancel)
{
    TestHttpServer server;
    server.route ("/1k", Response::ok (std::string (1000, 'k')));
    server.route ("/silent", Response::silent());

    std::vector<double> fetchMs;
    for (int i = 0; i < 50; ++i)
    {
        const double start = nowMs();
        EXPECT_TRUE (get (server.url ("/1k")).ok());
        fetchMs.push_back (nowMs() - start);
    }

    std::vector<double> cancelMs;
    for (int i = 0; i < 10; ++i)
    {
        alc::CancelToken token;
        // The time is taken on the worker itself, so the cost of joining the thread is not counted
        // as part of the cancel.
        std::atomic<double> returnedAt { 0.0 };
        alc::HttpFailure failure = alc::HttpFailure::none;
        // Without this, the request of the previous round would satisfy the wait below before the
        // new one has been sent.
        server.clearRequests();
        std::thread worker (
            [&]
            {
                alc::HttpRequest request;
                request.url = server.url ("/silent");
                failure = alc::httpPerform (request, token).failure;
                returnedAt = nowMs();
            });
        ASSERT_TRUE (server.waitForRequests (1, 5s));
        // The server has the request by now; the pause lets the client settle into waiting for the
        // answer, which is the state to be cancelled.
        std::this_thread::sleep_for (50ms);
        const double cancelledAt = nowMs();
        token.cancel();
        worker.join();
        EXPECT_EQ (failure, alc::HttpFailure::cancelled);
        cancelMs.push_back (returnedAt - cancelledAt);
    }

    std::printf ("[ figures  ] 1 kB fetch over loopback: median %.2f ms, slowest %.2f ms (50 fetches)\n",
                 median (fetchMs),
                 *std::max_element (fetchMs.begin(), fetchMs.end()));
    std::printf ("[ figures  ] cancel of a request on a silent server: median %.2f ms, slowest %.2f ms (10 cancels)\n",
                 median (cancelMs),
                 *std::max_element (cancelMs.begin(), cancelMs.end()));
    // Judges the slowest cancel, since a median would hide a single one that waited.
    EXPECT_LT (*std::max_element (cancelMs.begin(), cancelMs.end()), 500.0);
}

#if ! defined(_WIN32) // the child is started with fork and exec
// The module unloading (the static teardown an exit runs, as dlclose does)
// wakes every request still waiting on a silent server: measured in a child
// process of this test program, from its exit() call to its end.
constexpr const char* unloadChildUrl = "ZARNU_UNLOAD_CHILD_URL";
// Carries the number of the pipe's write end, which stays open across exec and keeps its number.
constexpr const char* unloadChildFd = "ZARNU_UNLOAD_CHILD_FD";

TEST (HttpClient, UnloadWithFourBlockedRequestsIsPrompt)
{
    TestHttpServer server;
    server.route ("/silent", Response::silent());

    int timing[2];
    ASSERT_EQ (pipe (timing), 0);
    const auto child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // A fresh program image: threads may be started again.
        close (timing[0]);
        // Set after the fork, so the parent's own environment stays unchanged and its run of
        // UnloadChild is still skipped.
        setenv (unloadChildUrl, server.url ("/silent").c_str(), 1);
        setenv (unloadChildFd, std::to_string (timing[1]).c_str(), 1);
        execl ("/proc/self/exe", "unload-child", "--gtest_filter=HttpClient.UnloadChild", (char*) nullptr);
        // Reached only if exec fails. _exit avoids running the parent's static teardown and
        // remaining tests in this copy of the process.
        _exit (127);
    }

    // The parent must drop its copy of the write end, or the read below would never see the end of
    // the pipe if the child died without writing.
    close (timing[1]);
    double exitAt = 0.0;
    const auto got = read (timing[0], &exitAt, sizeof (exitAt));
    int status = 0;
    waitpid (child, &status, 0);
    // Read after waitpid, so the figure covers the child's entire teardown and not only the wait
    // for its time to arrive.
    const double unloadMs = nowMs() - exitAt;
    close (timing[0]);

    ASSERT_EQ (got, (ssize_t) sizeof (exitAt));
    // Four arrivals show that all the requests had reached the server; otherwise a quick exit
    // would prove nothing.
    EXPECT_EQ (server.requestsTo ("/silent").size(), 4u);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    std::printf ("[ figures  ] unload with four requests blocked on a silent server: %.1f ms\n", unloadMs);
    EXPECT_LT (unloadMs, (double) alc::ModuleThreads::unloadWaitMs);
}

// The child's half of the test above; skipped when run on its own.
TEST (HttpClient, UnloadChild)
{
    const char* url = std::getenv (unloadChildUrl);
    const char* fd = std::getenv (unloadChildFd);
    if (url == nullptr || fd == nullptr)
        GTEST_SKIP() << "runs as the child of UnloadWithFourBlockedRequestsIsPrompt";

    std::atomic<int> started { 0 };
    // Launched through ModuleThreads because its teardown is what is being measured. The URL is
    // copied into each thread, while the counter is shared by reference.
    for (int i = 0; i < 4; ++i)
        alc::ModuleThreads::instance().launch (
            [url = std::string (url), &started]
            {
                alc::HttpRequest request;
                request.url = url;
                // Counted before the request is made, so a count of 4 says only that the threads
                // are running; the pause below covers the connecting.
                ++started;
                alc::httpPerform (request, alc::CancelToken());
            });
    while (started < 4)
        std::this_thread::sleep_for (1ms);
    // Time for the requests to reach the silent server.
    std::this_thread::sleep_for (300ms);

    const double exitAt = nowMs();
    [[maybe_unused]] const auto written = write (std::atoi (fd), &exitAt, sizeof (exitAt));
    // exit runs the static destructors, which _exit would skip. It does not unwind this function,
    // so the counter the threads refer to is not destroyed under them.
    std::exit (0);
}
#endif
} // namespace
