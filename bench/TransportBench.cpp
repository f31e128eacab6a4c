// The module's HTTP client over loopback: one 1 kB GET from request to whole
// body, and how soon a cancel returns from a request that waits on a server
// which read the request and never answers. Wall-clock time per iteration;
// "ms" is the same figure in milliseconds. Unloading with requests blocked is
// measured through the built bundle (bench_BundleUnloadBench).

#include "net/HttpClient.h"

#include "support/http/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using testing_support::TestHttpServer;
using Clock = std::chrono::steady_clock;

void smallFetch (benchmark::State& state)
{
    TestHttpServer server;
    server.route ("/1k", TestHttpServer::Response::ok (std::string (1000, 'k')));
    alc::HttpRequest request;
    request.url = server.url ("/1k");
    double totalMs = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        const auto result = alc::httpPerform (request, alc::CancelToken());
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime (took.count());
        totalMs += 1000.0 * took.count();

        if (! result.ok() || result.body.getSize() != 1000)
            state.SkipWithError ("the fetch failed");
    }

    state.counters["ms"] = totalMs / static_cast<double> (state.iterations());
}

// From cancel() to httpPerform returning on the thread that waited.
void cancelOnSilentServer (benchmark::State& state)
{
    TestHttpServer server;
    server.route ("/silent", TestHttpServer::Response::silent());
    alc::HttpRequest request;
    request.url = server.url ("/silent");
    double totalMs = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        server.clearRequests();
        alc::CancelToken token;
        std::atomic<Clock::rep> returnedAt { 0 };
        alc::HttpFailure failure = alc::HttpFailure::none;
        std::thread waiter (
            [&]
            {
                failure = alc::httpPerform (request, token).failure;
                returnedAt = Clock::now().time_since_epoch().count();
            });

        // The request is with the server, and the client is waiting on it.
        server.waitForRequests (1, std::chrono::seconds (5));
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        state.ResumeTiming();

        const auto cancelledAt = Clock::now();
        token.cancel();
        waiter.join();
        const std::chrono::duration<double> took =
            Clock::time_point (Clock::duration (returnedAt.load())) - cancelledAt;
        state.SetIterationTime (took.count());
        totalMs += 1000.0 * took.count();

        if (failure != alc::HttpFailure::cancelled)
            state.SkipWithError ("the request did not end as cancelled");
    }

    state.counters["ms"] = totalMs / static_cast<double> (state.iterations());
}
} // namespace

BENCHMARK (smallFetch)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (200);
BENCHMARK (cancelOnSilentServer)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

BENCHMARK_MAIN();
