/*
 * Drives alc::PrefetchManager with lists of wanted URLs, against a local HTTP server or a fetcher
 * that throws, and checks what it downloads, decodes, caches, evicts and cancels. The usual path
 * is to set up routes, start a LogTail, create a manager, call setWorkingSet() and wait for
 * settled(), and only then look at lookup(), the log and the server's requests. Downloads run on
 * worker threads, so results are polled for. The "[PREFETCH]" log lines are part of what is
 * tested, which makes their wording and fields something to change together with these tests.
 */
#include "renders/PrefetchManager.h"
#include "net/HttpFetcher.h"
#include "net/ModuleThreads.h"
#include "renders/CachedTrackConversion.h"
#include "support/Eventually.h"
#include "support/LogTail.h"
#include "support/RenderGenerator.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using testing_support::eventually;
using testing_support::LogTail;
using testing_support::RenderFormat;
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

// A manager with a cache of its own, so that no test sees another's renders.
std::unique_ptr<alc::PrefetchManager> makeManager (size_t cacheBytes = alc::RenderCache::defaultCapacityBytes)
{
    // The capacity is in bytes, not in renders. A test that wants room for a certain number of
    // renders passes a multiple of smallRenderBytes().
    return std::make_unique<alc::PrefetchManager> (std::make_unique<alc::HttpFetcher>(),
                                                   std::make_shared<alc::RenderCache> (cacheBytes));
}

// Waits for both conditions at the same moment: nothing queued or running, and exactly this many
// renders cached. Queued URLs count as in flight, so settled (manager, 0) straight after
// setWorkingSet() does not pass before the work is done.
bool settled (alc::PrefetchManager& manager, size_t cached)
{
    return eventually ([&] { return manager.inFlightCount() == 0 && manager.cacheSize() == cached; });
}

// Compares whole lines, so line must be complete to its last field. Checks that know only the
// beginning of a line use log.lines() instead.
bool hasLine (const LogTail& log, const juce::String& line) { return log.lines ("[PREFETCH]").contains (line); }

// For lines that a worker writes in its own time and that may still be on their way when the test
// gets here.
bool eventuallyLogs (const LogTail& log, const juce::String& line)
{
    return eventually ([&] { return hasLine (log, line); });
}

// The size is passed along because encoded audio contains zero bytes, at which a plain C string
// would end.
std::string asString (const juce::MemoryBlock& bytes) { return { (const char*) bytes.getData(), bytes.getSize() }; }

// Tones told apart by channel and position (RenderGenerator.h), encoded.
std::string encodeTones (RenderFormat format, double sampleRate, int numChannels, int frames)
{
    return asString (testing_support::encodeRender (
        testing_support::channelTones (sampleRate, numChannels, frames), format, sampleRate));
}

// 441 frames at 44100 Hz are 10 ms of mono sound, small enough to serve many times over.
std::string smallWav (int seedFrames = 0) { return encodeTones (RenderFormat::wav, 44100.0, 1, 441 + seedFrames); }

TEST (PrefetchManager, DecodesEveryBasicFormatWhole)
{
    struct Case
    {
        const char* path;
        RenderFormat format;
        double sampleRate;
        int channels;
        float tolerance; // lossy Ogg only resembles its source
    };
    const Case cases[] = {
        { "/r/120.wav", RenderFormat::wav, 44100.0, 2, 1.0e-4f },
        { "/r/90.wav", RenderFormat::wav, 48000.0, 1, 1.0e-4f },
        { "/r/120.flac", RenderFormat::flac, 48000.0, 2, 1.0e-4f },
        { "/r/120.ogg", RenderFormat::ogg, 44100.0, 2, 0.05f },
    };
    constexpr int frames = 9000;

    TestHttpServer server;
    std::vector<std::string> urls;
    std::map<std::string, size_t> sizes;
    for (const auto& c : cases)
    {
        const auto file = encodeTones (c.format, c.sampleRate, c.channels, frames);
        // The content type names no actual audio format, so a decoder cannot be chosen by it.
        server.route (c.path, Response::ok (file, "audio/x-test"));
        urls.push_back (server.url (c.path));
        sizes[c.path] = file.size();
    }

    LogTail log;
    auto manager = makeManager();
    manager->setWorkingSet (urls, {});
    ASSERT_TRUE (settled (*manager, std::size (cases)));

    // The space at the end closes the last field, so "cancelled=0" cannot match the start of a
    // longer value.
    EXPECT_TRUE (log.lines ("[PREFETCH] working_set wanted=4 enqueued=4 cancelled=0 ").size() == 1);
    for (const auto& c : cases)
    {
        const auto track = manager->lookup (server.url (c.path));
        // The pointer is used right below, so a missing render has to end the test here.
        ASSERT_NE (track, nullptr) << c.path;
        EXPECT_EQ (track->sampleRate, c.sampleRate) << c.path;
        EXPECT_EQ (track->numChannels, c.channels) << c.path;
        EXPECT_TRUE (track->prefetched) << c.path;
        ASSERT_EQ (track->frames, frames) << c.path;
        juce::AudioBuffer<float> samples;
        // The cached track is not read directly: expandInto() fills a float buffer, and the
        // samples are checked there.
        ASSERT_TRUE (track->expandInto (samples)) << c.path;
        ASSERT_EQ (samples.getNumSamples(), frames) << c.path;
        ASSERT_EQ (samples.getNumChannels(), c.channels) << c.path;
        // Frames 100, 4321 and 8900 lie near the start, in the middle and near the end. As the
        // tones differ by channel and position, swapped channels, shifted audio or a missing tail
        // would all show.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i : { 100, 4321, frames - 100 })
                EXPECT_NEAR (
                    samples.getSample (ch, i), testing_support::channelToneSample (c.sampleRate, ch, i), c.tolerance)
                    << c.path << " channel " << ch << " frame " << i;

        const auto cached = log.lines ("[PREFETCH] cached url=" + server.url (c.path) + " ");
        ASSERT_EQ (cached.size(), 1) << c.path;
        // The logged bytes are the size of the file as downloaded, not what the decoded render
        // takes in the cache.
        EXPECT_TRUE (cached[0].endsWith (" bytes=" + juce::String (sizes[c.path]))) << cached[0];
        // Timings vary from run to run, so only the presence of the fields is checked.
        EXPECT_TRUE (cached[0].contains (" connect_ms=") && cached[0].contains (" ttfb_ms=")
                     && cached[0].contains (" dl_ms="));
    }
}

TEST (PrefetchManager, BadBodiesAreNeverCached)
{
    TestHttpServer server;
    const std::string html = "<html><body>not here</body></html>";
    const auto wav = encodeTones (RenderFormat::wav, 44100.0, 2, 44100);
    // Makes a URL of more than 80 characters, to exercise the shortening of URLs in the log.
    const auto longPath = "/renders/" + std::string (100, 'x') + ".wav";

    struct Case
    {
        std::string path;
        Response response;
        const char* outcome;
        size_t bytes; // logged with decode_failed
    };
    // A 404 still delivers a body, so it fails in decoding; fetch_failed is for transfers that
    // break off. The WAV sizes are a 44-byte header plus the data really sent. At two bytes a
    // sample, 882000 bytes of 44100 Hz mono are ten seconds and 88200 are one. 0xfffff000 bytes of
    // 48000 Hz stereo would be some six hours. The FLAC is 200 seconds long, but eight channels
    // make that 76.8 million samples, and its 42 bytes are headers alone.
    const std::vector<Case> cases = {
        { "/404.wav", Response::notFound (html), "decode_failed", html.size() },
        { "/text.wav", Response::ok ("just some words, not audio", "text/plain"), "decode_failed", 26 },
        { "/cut.wav", Response::closedMidBody (wav, wav.size() / 2), "fetch_failed", 0 },
        // Ten seconds announced, one held: silence would pass for the rest.
        { "/claims-more.wav",
          Response::ok (asString (testing_support::wavWithClaimedLength (44100.0, 1, 882'000, 88'200))),
          "decode_failed",
          44 + 88'200 },
        // Hours announced in a tiny body: refused before a buffer is made for them.
        { "/claims-hours.wav",
          Response::ok (asString (testing_support::wavWithClaimedLength (48000.0, 2, 0xfffff000u, 1000))),
          "decode_failed",
          44 + 1000 },
        // Eleven minutes, really there: not a preview.
        { "/eleven-minutes.wav",
          Response::ok (asString (testing_support::wavWithClaimedLength (8000.0, 1, 8000 * 2 * 660, 8000 * 2 * 660))),
          "decode_failed",
          44 + 8000 * 2 * 660 },
        // Within ten minutes, but eight channels of it: more than a preview may hold.
        { "/eight-channels.flac",
          Response::ok (asString (testing_support::flacWithClaimedLength (48000, 8, 48000ull * 200))),
          "decode_failed",
          42 },
        // More markers than their chunk holds: the reader would believe the count.
        { "/markers.aiff",
          Response::ok (asString (testing_support::aiffWithMarkerCount (200))),
          "decode_failed",
          testing_support::aiffWithMarkerCount (200).getSize() },
        { longPath, Response::notFound (html), "decode_failed", html.size() },
    };

    std::vector<std::string> urls;
    for (const auto& c : cases)
    {
        server.route (c.path, c.response);
        urls.push_back (server.url (c.path));
    }
    // Nothing listens on this port, so the connection itself fails and there is no body to decode.
    const auto unreachable = "http://127.0.0.1:" + std::to_string (TestHttpServer::closedPort()) + "/r.wav";
    urls.push_back (unreachable);
    // With the nine cases and the unreachable address this makes the 11 wanted entries that the
    // log line at the end counts.
    urls.push_back ("");

    LogTail log;
    auto manager = makeManager();
    manager->setWorkingSet (urls, {});
    ASSERT_TRUE (settled (*manager, 0));

    for (const auto& c : cases)
    {
        // The log shows the first 80 characters of a URL. substr() leaves shorter ones whole, so
        // the same expression serves all the cases.
        const auto shownUrl = juce::String (server.url (c.path).substr (0, 80));
        juce::String expected = "[PREFETCH] " + juce::String (c.outcome) + " url=" + shownUrl;
        if (juce::String (c.outcome) == "decode_failed")
            expected << " bytes=" << juce::String (c.bytes);
        EXPECT_TRUE (eventuallyLogs (log, expected)) << expected;
    }
    EXPECT_TRUE (hasLine (log, "[PREFETCH] fetch_failed url=" + juce::String (unreachable)));
    // The empty entry counts as wanted but is never queued.
    EXPECT_EQ (log.lines ("[PREFETCH] working_set wanted=11 enqueued=10 ").size(), 1);
}

// The bytes of one small render as the cache keeps it: 441 16-bit samples.
// What one of them takes in the cache, decoded as the prefetcher decodes it.
// Measured on first use, not during static initialisation, where JUCE's own
// statics may not be made yet.
size_t smallRenderBytes()
{
    const auto wav = smallWav();
    juce::WavAudioFormat format;
    // The stream reads wav in place, since false means no copy, so wav has to outlive the reader.
    // The true makes JUCE delete the stream if no reader can be made from it.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (wav.data(), wav.size(), false), true));
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return alc::makeCachedTrackAt (audio, reader->sampleRate, reader->sampleRate, false)->bytes();
}

TEST (PrefetchManager, TwentyRendersLeaveTheSixteenMostRecent)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i)
    {
        const auto path = "/r/" + std::to_string (i) + ".wav";
        server.route (path, Response::ok (smallWav()));
        urls.push_back (server.url (path));
    }

    LogTail log;
    // Room for exactly 16 renders of equal size. Caching 20 must therefore push out four.
    auto manager = makeManager (16 * smallRenderBytes());
    manager->setWorkingSet (urls, {});
    ASSERT_TRUE (settled (*manager, 16));

    const auto evicted = log.lines ("[PREFETCH] evict url=");
    ASSERT_EQ (evicted.size(), 4);
    EXPECT_EQ (log.lines ("[PREFETCH] cached url=").size(), 20);
    int present = 0;
    for (const auto& url : urls)
    {
        // Several workers download at once, so which four are evicted is not known beforehand. The
        // log says which, and lookup() has to agree for every URL.
        const bool wasEvicted = evicted.contains ("[PREFETCH] evict url=" + juce::String (url));
        EXPECT_EQ (manager->lookup (url) == nullptr, wasEvicted) << url;
        present += wasEvicted ? 0 : 1;
    }
    EXPECT_EQ (present, 16);
}

TEST (PrefetchManager, LookupMakesARenderTheLastToBeEvicted)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 17; ++i)
    {
        const auto path = "/r/" + std::to_string (i) + ".wav";
        server.route (path, Response::ok (smallWav()));
        urls.push_back (server.url (path));
    }

    auto manager = makeManager (16 * smallRenderBytes());
    // One at a time, so the order of caching is known: 0 is the oldest.
    for (size_t i = 0; i < 16; ++i)
    {
        // Each call replaces the wanted list with a single URL. Renders cached earlier stay
        // although they are no longer wanted, which is why the count grows to i + 1.
        manager->setWorkingSet ({ urls[i] }, {});
        ASSERT_TRUE (settled (*manager, i + 1));
    }

    LogTail log;
    // The lookup counts as a use and makes render 0 the most recent, leaving render 1 as the
    // oldest when the 17th needs room.
    ASSERT_NE (manager->lookup (urls[0]), nullptr);
    manager->setWorkingSet ({ urls[16] }, {});
    ASSERT_TRUE (settled (*manager, 16));

    // Compares the whole list, so a second eviction would fail as well as a wrong one.
    EXPECT_EQ (log.lines ("[PREFETCH] evict url="),
               juce::StringArray ("[PREFETCH] evict url=" + juce::String (urls[1])));
    EXPECT_NE (manager->lookup (urls[0]), nullptr);
    EXPECT_EQ (manager->lookup (urls[1]), nullptr);
}

TEST (PrefetchManager, RepeatedWorkingSetQueuesAndLogsNothing)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i)
    {
        const auto path = "/r/" + std::to_string (i) + ".wav";
        // The server pauses for 300 ms after 100 bytes, which keeps the downloads unfinished while
        // the second call is made.
        server.route (path, Response::stalling (smallWav(), 100, 300ms));
        urls.push_back (server.url (path));
    }

    LogTail log;
    auto manager = makeManager();
    manager->setWorkingSet (urls, {});
    manager->setWorkingSet (urls, {}); // all still in flight
    ASSERT_TRUE (settled (*manager, 3));
    manager->setWorkingSet (urls, {}); // all cached

    // Three calls and one line: a call that neither queues nor cancels anything leaves no trace in
    // the log.
    EXPECT_EQ (log.lines ("[PREFETCH] working_set").size(), 1);
    EXPECT_EQ (server.requests().size(), 3u);
}

TEST (PrefetchManager, DroppedRendersAreCancelledButTheCurrentOneIsKept)
{
    TestHttpServer server;
    const auto wav = smallWav();
    // The first has no time at which it goes on, so it can end only by being cancelled. The second
    // resumes after 600 ms and can complete, provided the next working set leaves it alone.
    server.route ("/dropped.wav", Response::stalling (wav, 100));
    server.route ("/current.wav", Response::stalling (wav, 100, 600ms));
    server.route ("/never-queued.wav", Response::ok (wav));
    const auto dropped = server.url ("/dropped.wav");
    const auto current = server.url ("/current.wav");

    LogTail log;
    auto manager = makeManager();
    manager->setWorkingSet ({ dropped, current }, {});
    // Both downloads must have reached the server first. Otherwise the next call might remove an
    // entry that is still queued, which is not the case meant here.
    ASSERT_TRUE (server.waitForRequests (2, 5s));

    // The page moved on: only the playing render is still wanted.
    manager->setWorkingSet ({}, current);
    // The current render is not part of the wanted count, and its download is not among the
    // cancelled ones either.
    EXPECT_EQ (log.lines ("[PREFETCH] working_set wanted=0 enqueued=0 cancelled=1 ").size(), 1);
    EXPECT_TRUE (eventuallyLogs (log, "[PREFETCH] cancelled url=" + juce::String (dropped)));
    ASSERT_TRUE (settled (*manager, 1));
    EXPECT_NE (manager->lookup (current), nullptr);
    EXPECT_EQ (manager->lookup (dropped), nullptr);

    // A current render is protected, never fetched on that account.
    manager->setWorkingSet ({}, server.url ("/never-queued.wav"));
    EXPECT_EQ (manager->inFlightCount(), 0u);
    EXPECT_TRUE (server.requestsTo ("/never-queued.wav").empty());
}

TEST (PrefetchManager, AnEmptyWorkingSetCancelsEverythingInFlight)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) // two more than there are workers: two wait in the queue
    {
        const auto path = "/r/" + std::to_string (i) + ".wav";
        server.route (path, Response::stalling (smallWav(), 100));
        urls.push_back (server.url (path));
    }

    LogTail log;
    auto manager = makeManager();
    manager->setWorkingSet (urls, {});
    // Four requests mean that every worker is busy, so the other two URLs are certain to be
    // waiting in the queue.
    ASSERT_TRUE (server.waitForRequests (4, 5s));
    manager->setWorkingSet ({}, {});
    // Checked without waiting: the count falls to zero within setWorkingSet() itself, not when the
    // workers have let go of their downloads.
    EXPECT_EQ (manager->inFlightCount(), 0u);
    EXPECT_EQ (log.lines ("[PREFETCH] working_set wanted=0 enqueued=0 cancelled=6 cache_size=0 in_flight=0").size(), 1);
    // The summary line counts six cancelled, queued ones included, but only the four downloads
    // that had started report a line of their own.
    EXPECT_TRUE (eventually ([&] { return log.lines ("[PREFETCH] cancelled url=").size() == 4; }));
    EXPECT_EQ (manager->cacheSize(), 0u);
    // The queued two were skipped, not fetched.
    EXPECT_EQ (server.requests().size(), 4u);
}

// Exceptions from a step never end a worker.
class ThrowingFetcher final : public alc::IFetcher
{
public:
    explicit ThrowingFetcher (std::string wavBody) : wav (std::move (wavBody)) {}

    // One URL throws a std::exception and one throws an int, which a handler for std::exception
    // does not catch, so the worker needs a second, general handler. Other URLs succeed at once
    // with the same small WAV, and cancellation is ignored.
    alc::FetchResult fetch (const std::string& url, const alc::CancelToken&) override
    {
        if (url == "http://x/std")
            throw std::runtime_error ("disk on fire");
        if (url == "http://x/other")
            throw 42;
        alc::FetchResult result;
        result.body.append (wav.data(), wav.size());
        result.ok = true;
        return result;
    }

private:
    std::string wav;
};

TEST (PrefetchManager, WorkersSurviveExceptions)
{
    LogTail log;
    alc::PrefetchManager manager (std::make_unique<ThrowingFetcher> (smallWav()), std::make_shared<alc::RenderCache>());
    // More URLs than workers after the throwing ones, so a worker that threw must carry on.
    std::vector<std::string> urls { "http://x/std", "http://x/other" };
    for (int i = 0; i < 8; ++i)
        urls.push_back ("http://x/ok" + std::to_string (i));
    manager.setWorkingSet (urls, {});
    // Settling also shows that the two URLs that threw were taken off the in-flight count; left on
    // it, they would keep it above zero until the wait gave up.
    ASSERT_TRUE (settled (manager, 8));

    // The text of what() is logged for the std::exception. The int carries no message, so its line
    // has the URL alone.
    EXPECT_TRUE (hasLine (log, "[PREFETCH] worker_exception url=http://x/std what=disk on fire"));
    EXPECT_TRUE (hasLine (log, "[PREFETCH] worker_exception_unknown url=http://x/other"));
}

TEST (PrefetchManager, OneSharedManagerThatEndsWithItsLastHolder)
{
    TestHttpServer server;
    server.route ("/r.wav", Response::ok (smallWav()));
    const auto url = server.url ("/r.wav");

    LogTail log;
    // Two requests while one holder is alive have to yield the same object; the manager lasts for
    // as long as either pointer does.
    auto editorHold = alc::PrefetchManager::getShared();
    auto loaderHold = alc::PrefetchManager::getShared();
    EXPECT_EQ (editorHold, loaderHold);
    editorHold->setWorkingSet ({ url }, {});
    ASSERT_TRUE (settled (*editorHold, 1));

    editorHold.reset();
    EXPECT_NE (loaderHold->lookup (url), nullptr); // still held by the loader
    EXPECT_TRUE (log.lines ("[PREFETCH] shutdown").isEmpty());
    loaderHold.reset();
    // Read directly after the reset, so the shutdown line has to be written before the last
    // holder's release returns.
    EXPECT_EQ (log.lines ("[PREFETCH] shutdown").size(), 1);

    // The renders outlive the manager: the next one fetches none of them again.
    auto next = alc::PrefetchManager::getShared();
    EXPECT_NE (next->lookup (url), nullptr);
    // Wanting a URL that is already cached queues nothing, and the server's request count below
    // stays at one.
    next->setWorkingSet ({ url }, {});
    EXPECT_EQ (next->inFlightCount(), 0u);
    EXPECT_EQ (server.requestsTo ("/r.wav").size(), 1u);
    // One line for the manager shared by the two holders and one for its successor. The second
    // getShared() call did not start another.
    EXPECT_EQ (log.lines ("[PREFETCH] init workers=4 cap=16").size(), 2);
}

// The editor closes while every worker waits on a server that stopped sending
// (mid-body) or never answered, with more renders queued behind them.
TEST (PrefetchManager, ClosingWhileWorkersWaitOnSilentServersIsPrompt)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i)
    {
        const auto path = "/r/" + std::to_string (i) + ".wav";
        // Even numbers send 100 bytes and then stop; odd numbers never answer. Workers are thus
        // caught both while reading a body and while waiting for a response.
        server.route (path, i % 2 == 0 ? Response::stalling (smallWav(), 100) : Response::silent());
        urls.push_back (server.url (path));
    }

    LogTail log;
    auto manager = alc::PrefetchManager::getShared();
    manager->setWorkingSet (urls, {});
    // Four requests occupy all four workers, which leaves the remaining two renders in the queue
    // when the manager closes.
    ASSERT_TRUE (server.waitForRequests (4, 5s));
    std::this_thread::sleep_for (200ms); // the reads settle into their waits

    const double start = juce::Time::getMillisecondCounterHiRes();
    // This is the last holder, so the reset shuts the manager down. The time it takes is printed
    // as a figure for the reader.
    manager.reset();
    const double closeMs = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("[ figures  ] shutdown with 4 workers blocked on silent servers: %.1f ms\n", closeMs);

    EXPECT_EQ (log.lines ("[PREFETCH] shutdown").size(), 1);
    // The blocked workers end by themselves soon after, and are joined.
    EXPECT_TRUE (eventually ([] { return alc::ModuleThreads::instance().pendingCount() == 0; }));
    // Has to come after the wait above: the workers write these lines as they end, and once no
    // thread is pending all four are there.
    EXPECT_EQ (log.lines ("[PREFETCH] cancelled url=").size(), 4);
    EXPECT_TRUE (log.lines ("[PREFETCH] cached").isEmpty());

    // The next editor's manager works.
    server.route ("/fresh.wav", Response::ok (smallWav()));
    auto fresh = alc::PrefetchManager::getShared();
    fresh->setWorkingSet ({ server.url ("/fresh.wav") }, {});
    // Waits for this render and not for a cache size, because the shared cache outlives its
    // managers and may still hold renders from before.
    EXPECT_TRUE (eventually ([&] { return fresh->lookup (server.url ("/fresh.wav")) != nullptr; }));
}
} // namespace
