// Prefetching from a loopback server: 16 renders of 32 beats at 120 BPM (16 s,
// 44.1 kHz stereo, 24-bit WAV and FLAC) put in one working set, timed until
// all are cached, with the process's memory once the cache is full, after the
// manager has shut down (the cache keeps them) and after the cache let go. Also: one small fetch, how long a cancel takes to end a
// fetch blocked on a silent server, and how long closing takes while all four
// workers are blocked that way. Figures only.

#include "diagnostics/DiagnosticLog.h"
#include "net/HttpFetcher.h"
#include "net/ModuleThreads.h"
#include "renders/PrefetchManager.h"
#include "support/http/TestHttpServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testing_support::TestHttpServer;
using namespace std::chrono_literals;

constexpr int renders = 16;
// An odd count gives the median a true middle value: index 5 / 2 = 2 of the sorted five.
constexpr int repetitions = 5;
constexpr double renderRate = 44100.0;
// 32 beats at 120 BPM last 32 * 60 / 120 = 16 s, so each channel has 705,600 frames.
constexpr int renderFrames = 16 * 44100; // 32 beats at 120 BPM

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Skips the six characters of "VmRSS:" and lets stol pass the blanks and stop before the unit.
// Returns -1 when the file or the line is absent, as on a system without /proc.
long residentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

// The seed fixes the noise, so the renders differ from one another yet are the same on every
// execution. Samples stay below 0.3 + 0.05 = 0.35 in magnitude, clear of clipping.
std::string encode (juce::AudioFormat& format, int seed)
{
    juce::AudioBuffer<float> audio (2, renderFrames);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < renderFrames; ++i)
            audio.setSample (c, i, 0.3f * std::sin ((float) i * 0.01f * (float) (c + 1)) + 0.05f * random.nextFloat());

    // The writer owns the stream, and destroying it completes the file and trims the block to the
    // bytes written. This scope must therefore close before bytes is read.
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), renderRate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, renderFrames);
    }
    return std::string ((const char*) bytes.getData(), bytes.getSize());
}

struct Figures
{
    std::vector<double> values;

    void add (double v) { values.push_back (v); }

    // Needs at least one value. Sorts in place, so the order of the runs is lost; with an even
    // count the median is the upper of the middle two, the 11th smallest of 20.
    void print (const char* what, const char* unit)
    {
        std::sort (values.begin(), values.end());
        std::printf ("%-58s median %8.1f %s   min %8.1f   max %8.1f   (n=%zu)\n",
                     what,
                     values[values.size() / 2],
                     unit,
                     values.front(),
                     values.back(),
                     values.size());
    }
};

// Tests the condition before the deadline, then sleeps 1 ms between tests, so a time that ends
// with this wait can be late by one sleep. Returns false once the timeout has passed.
bool waitFor (const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

void prefetchSixteen (TestHttpServer& server, const char* kind, juce::AudioFormat& format)
{
    // All files are encoded and routed before the first run, which puts the server's copies in the
    // memory baseline and keeps encoding out of the times.
    std::vector<std::string> urls;
    size_t totalBytes = 0;
    for (int i = 0; i < renders; ++i)
    {
        const auto path = std::string ("/") + kind + "/" + std::to_string (i);
        const auto file = encode (format, i);
        totalBytes += file.size();
        server.route (path, TestHttpServer::Response::ok (file, "audio/x-test"));
        urls.push_back (server.url (path));
    }

    Figures allCached, fullRss, keptRss, afterRss;
    size_t cacheBytes = 0;
    for (int run = 0; run < repetitions; ++run)
    {
        // Hands freed heap pages back to the system first. Pages left over from an earlier run
        // would otherwise raise the baseline and hide part of this run's growth.
        malloc_trim (0);
        const long before = residentKiB();
        // A cache of its own each run, converting for a 48 kHz host as the
        // processor's prepare makes the module's do.
        auto cache = std::make_shared<alc::RenderCache>();
        cache->setTargetRate (48000.0);
        auto manager = std::make_shared<alc::PrefetchManager> (std::make_unique<alc::HttpFetcher>(), cache);
        const double start = nowMs();
        manager->setWorkingSet (urls, {});
        // A full cache alone is not enough: with a fetch still in flight, the memory read below
        // could include its working buffers.
        if (! waitFor ([&] { return manager->cacheSize() == (size_t) renders && manager->inFlightCount() == 0; }))
        {
            std::printf ("%s: the cache never filled\n", kind);
            return;
        }
        allCached.add (nowMs() - start);
        fullRss.add ((double) (residentKiB() - before) / 1024.0);
        cacheBytes = cache->bytes();
        // The manager must go before the cache: the local pointer still holds the renders, so this
        // reading separates what they occupy from what the manager used.
        manager.reset();
        malloc_trim (0);
        keptRss.add ((double) (residentKiB() - before) / 1024.0);
        cache.reset();
        malloc_trim (0);
        afterRss.add ((double) (residentKiB() - before) / 1024.0);
    }

    // The decoded size is computed, not measured: 16 renders * 2 channels * 705,600 frames * 4
    // bytes = 90,316,800 bytes, or 86.1 MiB. Wire size is in decimal MB, and the kept size comes
    // from the last run.
    std::printf ("\n%d %s renders, %.1f MB on the wire, %.1f MiB decoded (float), %.1f MiB kept (16-bit at 48 kHz); "
                 "the server holds its files, so memory is the growth over the figure just before each run\n",
                 renders,
                 kind,
                 (double) totalBytes / 1.0e6,
                 renders * 2.0 * renderFrames * sizeof (float) / (1024.0 * 1024.0),
                 (double) cacheBytes / (1024.0 * 1024.0));
    allCached.print ("setWorkingSet until all 16 cached", "ms");
    fullRss.print ("process RSS growth with the cache full", "MiB");
    keptRss.print ("... once the manager has shut down (renders kept)", "MiB");
    afterRss.print ("... once the cache has let them go (malloc_trim)", "MiB");
}

void smallFetch (TestHttpServer& server)
{
    server.route ("/small", TestHttpServer::Response::ok (std::string (1000, 'x')));
    Figures total, connect;
    // One fetcher serves all 20 fetches, so its construction is outside the times.
    alc::HttpFetcher fetcher;
    for (int i = 0; i < 20; ++i)
    {
        const double start = nowMs();
        const auto result = fetcher.fetch (server.url ("/small"), alc::CancelToken());
        total.add (nowMs() - start);
        connect.add (result.connectMs);
    }
    std::printf ("\n");
    total.print ("one 1 kB fetch over loopback, total", "ms");
    connect.print ("  of which connectMs", "ms");
}

void cancelLatency (TestHttpServer& server)
{
    server.route ("/silent", TestHttpServer::Response::silent());
    server.route ("/stalled", TestHttpServer::Response::stalling (std::string (100'000, 'x'), 1000));

    for (const char* path : { "/silent", "/stalled" })
    {
        Figures figures;
        for (int i = 0; i < repetitions; ++i)
        {
            alc::CancelToken flag;
            // Written by the worker and read only after join, which orders the two accesses; it
            // needs no atomic.
            double returned = 0.0;
            // Forgets earlier requests, so that the wait below is for this fetch's own request to
            // arrive.
            server.clearRequests();
            std::thread worker (
                [&]
                {
                    alc::HttpFetcher().fetch (server.url (path), flag);
                    returned = nowMs();
                });
            server.waitForRequests (1, 5s);
            // The five waits are 150, 247, 344, 441 and 538 ms.
            std::this_thread::sleep_for (std::chrono::milliseconds (150 + 97 * i)); // various points in the wait
            const double raised = nowMs();
            flag.cancel();
            worker.join();
            figures.add (returned - raised);
        }
        figures.print ((std::string ("cancel to return, fetch blocked on ") + path).c_str(), "ms");
    }
}

void closeWhileBlocked (TestHttpServer& server)
{
    for (int i = 0; i < 4; ++i)
        server.route ("/blocked/" + std::to_string (i),
                      i % 2 == 0 ? TestHttpServer::Response::silent()
                                 : TestHttpServer::Response::stalling (std::string (100'000, 'x'), 1000));

    Figures closing, drained;
    for (int run = 0; run < repetitions; ++run)
    {
        server.clearRequests();
        auto manager = std::make_shared<alc::PrefetchManager> (std::make_unique<alc::HttpFetcher>());
        std::vector<std::string> urls;
        // The run number makes each address new to the run, such as /blocked/2?run=3. Even paths
        // stay silent and odd ones stall, two of each.
        for (int i = 0; i < 4; ++i)
            urls.push_back (server.url ("/blocked/" + std::to_string (i)) + "?run=" + std::to_string (run));
        manager->setWorkingSet (urls, {});
        server.waitForRequests (4, 5s);
        std::this_thread::sleep_for (200ms);

        const double start = nowMs();
        // This is the only holder, so the manager's destructor runs here and is what "closing"
        // times.
        manager.reset();
        closing.add (nowMs() - start);
        // Also keeps one run's leftover threads out of the next. The result is not checked, so a
        // figure near 60,000 ms means the wait gave up. "Drained" counts from the same start and
        // includes the closing time.
        waitFor ([] { return alc::ModuleThreads::instance().pendingCount() == 0; });
        drained.add (nowMs() - start);
    }
    std::printf ("\n");
    closing.print ("close (last holder lets go), 4 workers blocked", "ms");
    drained.print ("  until the blocked workers have ended and been joined", "ms");
}
} // namespace

int main()
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    TestHttpServer server;

    prefetchSixteen (server, "wav", wav);
    prefetchSixteen (server, "flac", flac);
    smallFetch (server);
    cancelLatency (server);
    closeWhileBlocked (server);

    // Log lines are queued in memory, so those still waiting are written out before the process
    // ends.
    alc::DiagnosticLog::instance().flush();
    return 0;
}
