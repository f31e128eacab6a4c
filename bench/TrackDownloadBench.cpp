// A 100 MB pack (a set, clips and incompressible samples, stored) downloaded
// from a server on 127.0.0.1 until it is cached: unpacked, its clips patched.
// Prints the time to the completion, the throughput, the memory the download
// took beyond what the process held before it and the process's peak. The
// server runs in a child process, so neither figure counts its copy of the
// pack.

#include "library/TrackCache.h"
#include "library/TrackDownloads.h"

#include "support/http/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using testing_support::TestHttpServer;

constexpr size_t packBytes = 100 * 1024 * 1024;
// The pack divides evenly: 104,857,600 / 50 gives samples of 2,097,152 bytes each.
constexpr int numSamples = 50;

// Resident and peak resident memory of this process in bytes (/proc/self/status).
std::pair<long, long> residentBytes()
{
    std::ifstream status ("/proc/self/status");
    long rss = 0, hwm = 0;
    for (std::string line; std::getline (status, line);)
    {
        // The lines give kilobytes, as in "VmRSS:   2048 kB": stol skips the blanks after the
        // colon and stops at the unit, and 2048 * 1024 gives 2,097,152 bytes. A field that is not
        // found stays 0.
        if (line.rfind ("VmRSS:", 0) == 0)
            rss = std::stol (line.substr (6)) * 1024;
        if (line.rfind ("VmHWM:", 0) == 0)
            hwm = std::stol (line.substr (6)) * 1024;
    }
    return { rss, hwm };
}

std::string gzipped (const std::string& text)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (text.data(), text.size());
    }
    // The length is passed explicitly because compressed data contains zero bytes, which would cut
    // a plain C string short.
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

std::string makePack()
{
    juce::ZipFile::Builder builder;
    std::string references;
    // A fixed seed gives the same pack in every run.
    juce::Random random (42);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto name = "Samples/Loop_" + std::to_string (i) + ".wav";
        juce::MemoryBlock sample (packBytes / numSamples);
        random.fillBitsRandomly (sample.getData(), sample.getSize());
        // The stream keeps its own copy (true), since the builder reads it only in writeToStream,
        // after this block is gone. Level 0 stores the entry uncompressed, and the builder takes
        // ownership of the stream.
        builder.addEntry (new juce::MemoryInputStream (sample, true), 0, "Pack/" + juce::String (name), {});
        references += "<FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"" + name
                      + "\" /><Path Value=\"C:/author/" + name + "\" /></FileRef>\n";
    }

    const auto clip =
        gzipped ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n" + references + "</Document>\n");
    for (const auto* name : { "Pack/Song.als", "Pack/Clip_A.alc", "Pack/Clip_B.alc" })
        builder.addEntry (new juce::MemoryInputStream (clip.data(), clip.size(), true), 0, name, {});

    juce::MemoryOutputStream zip;
    builder.writeToStream (zip, nullptr);
    return { static_cast<const char*> (zip.getData()), zip.getDataSize() };
}

// Set in the parent once the child has reported its port; the benchmark reads it afterwards.
std::string packUrl;

void packDownload (benchmark::State& state)
{
    auto downloads = alc::TrackDownloads::acquire();
    long peakGrowth = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        // Removing the cached pack makes every iteration download and unpack it again.
        alc::getTrackCacheFolder ("bench-pack").deleteRecursively();
        const auto request = alc::makeTrackDownloadRequest (packUrl, "Pack.zip", "bench-pack");
        request->trackFolder.createDirectory();
        // Taken just before the download, so that memory already held does not count as growth.
        const auto before = residentBytes().first;

        std::atomic<bool> done { false };
        std::atomic<long> peak { before };
        // The sampler uses done and peak by reference and has to be joined before they go out of
        // scope. It reads every 2 ms, so a shorter spike can escape it, while the process peak
        // from the kernel still includes it.
        std::thread sampler (
            [&]
            {
                while (! done)
                {
                    peak = std::max (peak.load(), residentBytes().first);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        // A promise can be fulfilled only once, so each iteration needs a new one.
        std::promise<bool> cached;
        state.ResumeTiming();

        downloads->start (*request, [&] (bool ok) { cached.set_value (ok); });
        const auto ok = cached.get_future().get();

        // Timing stops before the join, which may wait for the sampler's current sleep.
        state.PauseTiming();
        done = true;
        sampler.join();
        if (! ok)
            state.SkipWithError ("the pack was not cached");
        peakGrowth = std::max (peakGrowth, peak.load() - before);
        state.ResumeTiming();
    }

    // Counts the nominal sample bytes, without the clips and the archive's own headers.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) packBytes);
    state.counters["peak_growth_MB"] = (double) peakGrowth / 1.0e6;
    state.counters["process_peak_MB"] = (double) residentBytes().second / 1.0e6;
}

BENCHMARK (packDownload)->Name ("pack_100MB_to_cached")->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// Forks a child that builds the pack and serves it; returns the child's pid.
pid_t startServerProcess()
{
    int portPipe[2];
    if (pipe (portPipe) != 0)
        return -1;

    const auto child = fork();
    if (child == 0)
    {
        // Each side closes the pipe end it does not use. For the parent this matters: with no
        // writer left, its read returns 0 if the child dies early, instead of blocking forever.
        close (portPipe[0]);
        const auto pack = makePack();
        TestHttpServer httpServer;
        httpServer.route ("/pack", TestHttpServer::Response::ok (pack));
        const int port = httpServer.port();
        // The port is sent only after the route exists, so the parent cannot ask for the pack too
        // early.
        if (write (portPipe[1], &port, sizeof (port)) != (ssize_t) sizeof (port))
            _exit (1);
        close (portPipe[1]);
        // Keeps the server object alive until main sends SIGTERM.
        for (;;)
            pause();
    }

    close (portPipe[1]);
    int port = 0;
    // Blocks while the child builds the pack. A failed fork also ends up here, reads nothing and
    // is reported below as -1.
    const auto got = read (portPipe[0], &port, sizeof (port));
    close (portPipe[0]);
    if (child < 0 || got != (ssize_t) sizeof (port))
        return -1;

    packUrl = "http://127.0.0.1:" + std::to_string (port) + "/pack";
    return child;
}
} // namespace

int main (int argc, char** argv)
{
    // The fork comes first, before the benchmarks start threads, which a forked child would not
    // inherit.
    const auto serverProcess = startServerProcess();
    if (serverProcess <= 0)
    {
        std::fprintf (stderr, "the pack server did not start\n");
        return 1;
    }
    std::printf ("pack: %zu MB in %d samples and three clips, served from a child process\n",
                 packBytes / (1024 * 1024),
                 numSamples);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    alc::getTrackCacheFolder ("bench-pack").deleteRecursively();
    kill (serverProcess, SIGTERM);
    waitpid (serverProcess, nullptr, 0);
    return 0;
}
