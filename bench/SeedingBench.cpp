// Seeding the bundle's free tracks into an empty track cache (copy, staging
// rename, patching every clip), a skipped pass once the sentinel is current,
// and how long a cancelled pass takes to return while it copies a large
// track: the wait a processor's destruction sees.
//
// Runs with HOME pointing at a fresh temporary folder; nothing touches the
// real user's cache.

#include "library/LibrarySeeder.h"
#include "library/TrackCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
juce::File bundledFreeTracks() { return juce::File (ZARNU_SOURCE_DIR).getChildFile ("Resources/free-tracks"); }

void clearCache()
{
    alc::getTrackCacheRoot().deleteRecursively();
    alc::getSeedStagingFolder().deleteRecursively();
}

void firstPass (benchmark::State& state)
{
    std::atomic<bool> cancel { false };
    for (auto _ : state)
    {
        state.PauseTiming();
        clearCache();
        state.ResumeTiming();
        benchmark::DoNotOptimize (alc::seedFreeTracksFrom (bundledFreeTracks(), cancel));
    }
}

void passWithCurrentSentinel (benchmark::State& state)
{
    std::atomic<bool> cancel { false };
    clearCache();
    alc::seedFreeTracksFrom (bundledFreeTracks(), cancel);
    for (auto _ : state)
        benchmark::DoNotOptimize (alc::seedFreeTracksFrom (bundledFreeTracks(), cancel));
}

// One track of a single 256 MiB sample: cancelled once its copy has begun.
void cancelDuringALargeCopy (benchmark::State& state)
{
    const auto freeTracks = juce::File (std::getenv ("HOME")).getChildFile ("large-free-tracks");
    const auto sample = freeTracks.getChildFile ("large/Samples/Huge.wav");
    if (! sample.existsAsFile())
    {
        sample.getParentDirectory().createDirectory();
        juce::FileOutputStream out (sample);
        juce::HeapBlock<char> block (1 << 20, true);
        for (int i = 0; i < 256; ++i)
            out.write (block, 1 << 20);
    }

    for (auto _ : state)
    {
        clearCache();
        std::atomic<bool> cancel { false };
        std::thread pass ([&] { alc::seedFreeTracksFrom (freeTracks, cancel); });
        while (alc::getSeedStagingFolder().findChildFiles (juce::File::findFiles, true).isEmpty())
            std::this_thread::yield();

        const auto cancelled = std::chrono::steady_clock::now();
        cancel = true;
        pass.join();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - cancelled).count());
    }
}
} // namespace

BENCHMARK (firstPass)->Name ("first_pass")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (passWithCurrentSentinel)->Name ("sentinel_current")->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (cancelDuringALargeCopy)
    ->Name ("cancel_to_return")
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations (10);

int main (int argc, char** argv)
{
    char folder[] = "/tmp/zarnu-seeding-bench-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 1;
    setenv ("HOME", folder, 1);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    juce::File (folder).deleteRecursively();
    return 0;
}
