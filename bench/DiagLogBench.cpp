// Cost of queuing a log line from one and from four concurrent writers.
//
// "Queued" runs time only real appends: in each round every writer queues its
// share of 252 lines into an empty ring at the same moment (well below the 255
// that fit), then the ring is flushed outside the timing. "Drained" runs keep a reader flushing the ring continuously (into /dev/null, so
// the disk does not set the pace); a writer still finds the ring full whenever it
// outruns the reader. Their items_per_second counts only lines that were really
// queued and "queued" gives the share of calls that were. "Full" runs measure the
// drop path alone: the ring stays full and every call is discarded.

#include "diagnostics/DiagnosticLog.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace
{
using alc::DiagnosticLog;

constexpr const char* sampleLine = "[BENCH] tempo 120 -> 121.5 bpm, block of 512 frames, playing";

class Drain
{
public:
    void start()
    {
        running = true;
        thread = std::thread (
            [this]
            {
                while (running.load (std::memory_order_relaxed))
                    DiagnosticLog::instance().flush();
            });
    }

    void stop()
    {
        running = false;
        thread.join();
        DiagnosticLog::instance().flush();
    }

private:
    std::atomic<bool> running { false };
    std::thread thread;
};

Drain drain;

void startDrain (const benchmark::State&) { drain.start(); }
void stopDrain (const benchmark::State&) { drain.stop(); }

void fillRing (const benchmark::State&)
{
    while (DiagnosticLog::instance().append (sampleLine))
    {
    }
}

void emptyRing (const benchmark::State&) { DiagnosticLog::instance().flush(); }

void reportQueued (benchmark::State& state, std::int64_t queued)
{
    state.SetItemsProcessed (queued);
    state.counters["queued"] =
        benchmark::Counter ((double) queued / (double) state.iterations(), benchmark::Counter::kAvgThreads);
}

void BM_AppendDrained (benchmark::State& state)
{
    auto& log = DiagnosticLog::instance();
    std::int64_t queued = 0;

    for (auto _ : state)
        queued += log.append (sampleLine) ? 1 : 0;

    reportQueued (state, queued);
}

void BM_DiagLogDrained (benchmark::State& state)
{
    int tempo = 120;

    for (auto _ : state)
    {
        alc::diagLog ("[BENCH] tempo %d -> %.1f bpm, block of %zu frames, %s", tempo, 121.5, size_t (512), "playing");
        tempo ^= 1;
    }
}

std::unique_ptr<std::barrier<>> roundBarrier;

void makeBarrier (const benchmark::State& state)
{
    DiagnosticLog::instance().flush();
    roundBarrier = std::make_unique<std::barrier<>> (state.threads());
}

void dropBarrier (const benchmark::State&) { roundBarrier.reset(); }

void BM_AppendQueued (benchmark::State& state)
{
    auto& log = DiagnosticLog::instance();
    const int linesPerRound = 252 / state.threads();
    std::int64_t queued = 0;
    double appendingSeconds = 0;

    for (auto _ : state)
    {
        roundBarrier->arrive_and_wait();
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < linesPerRound; ++i)
            queued += log.append (sampleLine) ? 1 : 0;

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        appendingSeconds += seconds;
        roundBarrier->arrive_and_wait();

        if (state.thread_index() == 0)
            log.flush();
    }

    const auto calls = (double) state.iterations() * linesPerRound;
    state.counters["ns_per_append"] =
        benchmark::Counter (appendingSeconds * 1.0e9 / calls, benchmark::Counter::kAvgThreads);
    state.counters["queued"] = benchmark::Counter ((double) queued / calls, benchmark::Counter::kAvgThreads);
}

void BM_AppendFull (benchmark::State& state)
{
    auto& log = DiagnosticLog::instance();
    std::int64_t queued = 0;

    for (auto _ : state)
        queued += log.append (sampleLine) ? 1 : 0;

    reportQueued (state, queued);
}

BENCHMARK (BM_AppendQueued)->Setup (makeBarrier)->Teardown (dropBarrier)->Threads (1)->Threads (4)->UseManualTime();
BENCHMARK (BM_AppendDrained)->Setup (startDrain)->Teardown (stopDrain)->Threads (1)->Threads (4)->UseRealTime();
BENCHMARK (BM_DiagLogDrained)->Setup (startDrain)->Teardown (stopDrain)->Threads (1)->Threads (4)->UseRealTime();
BENCHMARK (BM_AppendFull)->Setup (fillRing)->Teardown (emptyRing)->Threads (1)->Threads (4)->UseRealTime();
} // namespace

// The log lives in $HOME/Music/Kolvane: give it a throw-away HOME whose log file
// is /dev/null, so the benchmark neither touches the user's log nor waits on disk.
int main (int argc, char** argv)
{
    auto home = (std::filesystem::temp_directory_path() / "zarnu-bench-XXXXXX").string();

    if (mkdtemp (home.data()) == nullptr)
        return 1;

    setenv ("HOME", home.c_str(), 1);
    const auto folder = std::filesystem::path (home) / "Music" / "Kolvane";
    std::filesystem::create_directories (folder);
    std::filesystem::create_symlink ("/dev/null", folder / "diagnostics.log");

    benchmark::Initialize (&argc, argv);
    DiagnosticLog::instance().flush();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return 0;
}
