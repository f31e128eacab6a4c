// Cataloguing a generated library of 1,000 packs x 20 elements (markers, a
// cover, ten elements in project folders with samples, ten loose clips, three
// renders each), against `find` listing the same tree in the same run. The
// figure to watch is the printed ratio of the scan to `find` (goal: at most
// 1.5); "catalogue_json" adds the JSON that a provider's first use builds.

#include "library/CatalogueJson.h"
#include "library/LibraryScanner.h"

#include "RealTimeReporter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

// POSIX leaves it to the program to declare environ; findListing passes it on so that find
// inherits this process's environment.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

constexpr int numPacks = 1000;
constexpr int elementsPerPack = 20;
constexpr int tempos[] = { 90, 120, 140 };

// Set once by main before any benchmark runs, because the benchmark functions receive only a State
// and have no other way to learn the root.
fs::path libraryRoot;

// Leaves an empty file, cutting an existing one to zero length. O_CREAT makes no folders, so the
// parent must already exist.
void touch (const fs::path& file)
{
    const auto fd = ::open (file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0)
        ::close (fd);
}

size_t generateLibrary (const fs::path& root)
{
    size_t entries = 0;
    const char* keys[] = { "Am", "Dm", "Fsm", "Bb" };

    for (int p = 0; p < numPacks; ++p)
    {
        // Pack 5 becomes "Pack5_Dm_95_1_0": 5 % 4 picks the second key and 90 + 5 gives the tempo,
        // which stays within 90 to 149 for every pack.
        const auto id = "Pack" + std::to_string (p) + "_" + keys[p % 4] + "_" + std::to_string (90 + p % 60) + "_1_0";
        const auto pack = root / id;
        const auto clips = pack / (id + "_alc");
        const auto renders = pack / (id + "_Render");
        fs::create_directories (clips);
        fs::create_directories (renders);
        fs::create_directories (pack / (id + "_Cover"));
        touch (pack / (id + "_Cover") / "cover.jpg");
        touch (pack / "_Author_Night_Owl.txt");
        touch (pack / "_Genre_Deep_House.txt");
        touch (pack / "_Checked_by_Day_Bird.txt");
        touch (renders / (id + "_120.ogg"));
        entries += 11;

        for (int e = 0; e < elementsPerPack; ++e)
        {
            // Element 3 of pack 5 is "Pack5_Drums_Kick_Hard_3_Am_124_Drum_Rack". The pack and
            // element numbers keep names unique, and the renders below reuse the name with a tempo
            // added, as in "..._90.ogg".
            const auto name =
                "Pack" + std::to_string (p) + "_Drums_Kick_Hard_" + std::to_string (e) + "_Am_124_Drum_Rack";
            if (e % 2 == 0)
            {
                fs::create_directories (clips / name / "Samples");
                touch (clips / name / (name + ".alc"));
                touch (clips / name / "Samples" / "kick.wav");
                // Two folders (the project's and its Samples) and two files (the .alc and the
                // sample).
                entries += 4;
            }
            else
            {
                touch (clips / (name + ".alc"));
                entries += 1;
            }

            for (const auto tempo : tempos)
                touch (renders / (name + "_" + std::to_string (tempo) + ".ogg"));
            entries += std::size (tempos);
        }
    }

    return entries;
}

void scanLibrary (benchmark::State& state)
{
    size_t elements = 0;
    for (auto _ : state)
    {
        const auto catalogue = alc::scanLibrary (libraryRoot.string());
        // Reset in each pass, so the counter reports one scan's elements and not the sum over all
        // iterations.
        elements = 0;
        for (const auto& pack : catalogue.packs)
            elements += pack.elements.size();
        benchmark::DoNotOptimize (elements);
    }
    state.counters["elements"] = static_cast<double> (elements);
}

// Times the scan and the JSON together, so its ratio to find covers both steps. The size shown is
// that of the last iteration, in millions of bytes.
void scanLibraryAndBuildJson (benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto json = alc::buildCatalogueJson (alc::scanLibrary (libraryRoot.string()));
        bytes = json.size();
        benchmark::DoNotOptimize (bytes);
    }
    state.counters["json_MB"] = static_cast<double> (bytes) / 1.0e6;
}

// Each iteration pays for starting a process as well as for the listing. The file actions are set
// up once and reused by every spawn.
void findListing (benchmark::State& state)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const std::string root = libraryRoot.string();
    char* argv[] = { const_cast<char*> ("find"), const_cast<char*> (root.c_str()), nullptr };

    for (auto _ : state)
    {
        pid_t pid = 0;
        if (posix_spawnp (&pid, "find", &actions, nullptr, argv, environ) != 0)
        {
            state.SkipWithError ("find could not be started");
            // The loop has to be left after SkipWithError; break, unlike return, still reaches the
            // destroy call below.
            break;
        }

        int status = 0;
        // Keeps the iteration running until find has exited, and reaps the child so that no
        // zombies pile up.
        waitpid (pid, &status, 0);
    }

    posix_spawn_file_actions_destroy (&actions);
}

// Real time is needed because find works in a child process, whose CPU time is not charged to this
// thread. Keep the three names and the shared unit: main looks the results up by name and divides
// them directly. The suffix the library adds after a slash is cut off by RealTimeReporter.
BENCHMARK (scanLibrary)->Name ("scan")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (findListing)->Name ("find")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (scanLibraryAndBuildJson)->Name ("catalogue_json")->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    const char* temp = std::getenv ("TMPDIR");
    libraryRoot = fs::path (temp != nullptr ? temp : "/tmp") / ("zarnu-library-bench-" + std::to_string (getpid()));
    // Clears what an earlier process with the same id may have left, so the tree holds only what
    // is generated next.
    fs::remove_all (libraryRoot);
    const auto entries = generateLibrary (libraryRoot);
    std::printf ("library: %d packs x %d elements, %zu entries below %s\n",
                 numPacks,
                 elementsPerPack,
                 entries,
                 libraryRoot.c_str());

    benchmark::Initialize (&argc, argv);
    RealTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto& times = reporter.realTimes;
    // A benchmark filter on the command line can leave either one out, so both must be present,
    // and find's time above zero, before dividing.
    if (times.count ("scan") != 0 && times.count ("find") != 0 && times.at ("find") > 0.0)
    {
        std::printf ("scan / find = %.2f (goal <= 1.5)\n", times.at ("scan") / times.at ("find"));
        if (times.count ("catalogue_json") != 0)
            std::printf ("scan + JSON / find = %.2f\n", times.at ("catalogue_json") / times.at ("find"));
    }

    benchmark::Shutdown();
    fs::remove_all (libraryRoot);
    return 0;
}
