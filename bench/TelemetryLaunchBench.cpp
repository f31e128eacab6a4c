// What a processor construction pays for telemetry on its own thread: the
// first report of the process (which also sets up libcurl and TLS) and each
// later one (a thread started). The reports go to a port on 127.0.0.1 where
// nothing listens, so no figure includes the network.

#include "telemetry/ReportThreads.h"
#include "telemetry/TelemetryClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
void emitReport()
{
    alc::TelemetryClient::emitPluginScannedAsync ("0123abcd-4567-4890-abcd-ef0123456789",
                                                  "fedcba98-7654-4321-8765-43210fedcba9",
                                                  "1.0.18",
                                                  "Linux",
                                                  "x86_64",
                                                  "",
                                                  1234);
}

void laterReport (benchmark::State& state)
{
    for (auto _ : state)
    {
        emitReport();

        state.PauseTiming();
        alc::ReportThreads::processWide().waitUntilIdle (10000);
        state.ResumeTiming();
    }
}

// A fixed count: each report takes its thread about 0.1 s to fail, outside the timing.
BENCHMARK (laterReport)->Name ("emit_plugin_scanned")->Unit (benchmark::kMicrosecond)->Iterations (30);
} // namespace

int main (int argc, char** argv)
{
    setenv ("ZARNU_TELEMETRY_BASE_URL", "http://127.0.0.1:9", 1);

    const auto start = std::chrono::steady_clock::now();
    emitReport();
    const auto first = std::chrono::steady_clock::now() - start;
    alc::ReportThreads::processWide().waitUntilIdle (10000);
    std::printf ("first report of the process: %.2f ms on the caller's thread\n",
                 std::chrono::duration<double, std::milli> (first).count());

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
