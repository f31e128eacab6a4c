// Previews through the real bundle: a host loads the built .vst3, opens its
// editor under X with a test page, and the page sends the play requests. The
// renders (a tone with a click on every beat) come from a local HTTP server,
// and the host's output is checked against its own beat grid.

#include "support/ProcessMemory.h"
#include "support/RenderGenerator.h"
#include "support/TemporaryHome.h"
#include "support/host/BundleCopy.h"
#include "support/host/EditorWindow.h"
#include "support/host/HostSession.h"
#include "support/host/PluginHost.h"
#include "support/host/Studio.h"
#include "support/host/XServerEnvironment.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace
{
using testing_support::countOf;
using testing_support::homeLogText;
namespace fs = std::filesystem;
using testing_support::HostSession;
using testing_support::PluginHost;
using testing_support::RenderRecipe;
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr double gain = 0.8; // the volume's default

const auto* const xServer = ::testing::AddGlobalTestEnvironment (new testing_support::XServerEnvironment);

// A fresh copy of the built bundle whose UI folder holds the test page.
juce::File bundleWithTestPage()
{
    const auto copy = testing_support::copyOfBuiltBundle ("preview-page");
    const auto ui = testing_support::uiFolderOf (copy);
    fs::remove_all (ui);
    fs::copy (fs::path (ZARNU_E2E_PREVIEW_DIR) / "page", ui, fs::copy_options::recursive);
    return juce::File (copy.string());
}

//==============================================================================
// The host's side of a session, with the test page's own channel: the page
// runs the events it finds in its commands file.
class Studio : public testing_support::Studio
{
public:
    explicit Studio (PluginHost& h) : testing_support::Studio (h, hostRate, ::blockSize) {}

    bool processing = true; // sendFromPage drives audio too, or only messages

    // The page runs these events, in this order, as soon as it sees them.
    void sendFromPage (const juce::Array<juce::var>& events)
    {
        auto* commands = new juce::DynamicObject();
        commands->setProperty ("seq", ++seq);
        commands->setProperty ("events", events);
        const auto file = PluginHost::builtBundle().getChildFile ("Contents/Resources/ui/commands.json");
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (commands))));
        const auto ran = [text = "E2E ran " + std::to_string (seq)]
        { return homeLogText().find (text) != std::string::npos; };
        ASSERT_TRUE (processing ? playUntil (ran) : idleUntil (ran)) << "the page did not take the request";
    }

private:
    int seq = 0;
};

juce::var event (const char* name, const juce::var& payload)
{
    auto* e = new juce::DynamicObject();
    e->setProperty ("name", name);
    e->setProperty ("payload", payload);
    return juce::var (e);
}

juce::var playElement (const std::string& urlTemplate, juce::Array<juce::var> bpms, const char* trackId)
{
    auto* p = new juce::DynamicObject();
    p->setProperty ("urlTemplate", juce::String (urlTemplate));
    p->setProperty ("availableBpms", bpms);
    p->setProperty ("trackId", trackId);
    return event ("playElement", juce::var (p));
}

std::string asString (const juce::MemoryBlock& bytes)
{
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// 44.1 kHz stereo, 32 beats: what the catalogue serves, each with its own tone.
std::string render (int bpm, double toneHz, testing_support::RenderFormat format = testing_support::RenderFormat::wav)
{
    RenderRecipe recipe;
    recipe.format = format;
    recipe.bpm = bpm;
    recipe.toneHz = toneHz;
    return asString (testing_support::makeRender (recipe));
}

std::string lastLatencyEvent (const std::string& log)
{
    const auto at = log.rfind ("E2E event trackPlayLatency ");
    return at == std::string::npos ? std::string() : log.substr (at, log.find ('\n', at) - at);
}

//==============================================================================
void previewScenario (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/a/120.wav", Response::ok (render (120, 220.0), "audio/wav"));
    server.route ("/a/140.wav", Response::ok (render (140, 660.0), "audio/wav"));
    server.route ("/slow/120.wav", Response::slowChunked (render (120, 220.0), 8192, 100ms));
    server.route ("/second/120.wav", Response::ok (render (120, 220.0), "audio/wav"));
    server.route ("/third/120.flac",
                  Response::ok (render (120, 440.0, testing_support::RenderFormat::flac), "audio/flac"));
    server.route ("/prefetched/120.ogg",
                  Response::ok (render (120, 550.0, testing_support::RenderFormat::ogg), "audio/ogg"));

    host.prepare (hostRate, blockSize);
    auto& transport = host.transport();
    transport.bpm = 120.0;
    transport.playing = true;

    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();
    studio.playFor (0.3);

    // At 120 the 120 render is fetched and heard on the host's beat grid.
    const auto requested = studio.now();
    studio.sendFromPage ({ playElement (server.url ("/a/{bpm}.wav"), { 120, 140 }, "track-a") });
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStarted")) << homeLogText();
    studio.playFor (3.0);
    {
        const auto heard = studio.firstSound (requested);
        ASSERT_GE (heard, 0);
        // Started while the host rolls: it rises steadily from its first sound
        // over the 80 ms fade-in, at the host's position from the start, with
        // no faded block from the loop's start before it.
        const int fadeIn = (int) (0.08 * hostRate), window = 128;
        for (int t = window; t + window <= fadeIn; t += window)
            EXPECT_GE (std::abs (studio.peak (heard + t, window)), 0.5 * 0.1 * gain * t / fadeIn) << "at " << t;
        EXPECT_EQ (countOf (homeLogText(), "shouldFadeOutThisBuffer"), 0);
        // After the fade-in: every host beat has its click, on its sample.
        const auto from = heard + (juce::int64) (0.2 * hostRate), to = studio.now();
        EXPECT_EQ (studio.clicks (from, to), studio.hostBeats (from, to));
        EXPECT_GT (studio.toneLevel (to - 4800, 4800, 220.0), 0.9 * 0.1 * gain);

        const auto log = homeLogText();
        EXPECT_NE (log.find ("[HTTP] start renderBpm=120 url=" + server.url ("/a/120.wav")), std::string::npos);
        EXPECT_EQ (server.requestsTo ("/a/140.wav").size(), 0u);
        EXPECT_TRUE (std::regex_search (
            lastLatencyEvent (log),
            std::regex (R"(\{"trackId":"track-a","loadMs":\d+,"cacheHit":false,"prefetchHit":false\})")))
            << lastLatencyEvent (log);
        EXPECT_NE (log.find ("E2E event playbackProgress {\"progress\":"), std::string::npos);
    }

    // A tempo change while playing swaps in the 140 render, crossfaded, no gap.
    // Until the swap the 120 render runs at 140/120 of its speed, its tone with it.
    const auto changed = studio.now();
    const auto oldTone = 220.0 * 140.0 / 120.0;
    transport.bpm = 140.0;
    ASSERT_TRUE (studio.playUntilLogged ("[CROSSFADE] swap while playing")) << homeLogText();
    studio.playFor (1.5);
    {
        const int window = 480; // 10 ms
        const auto steady = 0.1 * gain;
        juce::int64 newHeard = -1, oldGone = -1;
        double quietest = 1.0;
        for (auto at = changed; at + window <= studio.now(); at += window / 2)
        {
            quietest = std::min (quietest, studio.rms (at, window));
            if (newHeard < 0 && studio.toneLevel (at, window, 660.0) > 0.1 * steady)
                newHeard = at;
            if (newHeard >= 0 && oldGone < 0 && studio.toneLevel (at, window, oldTone) < 0.1 * steady)
                oldGone = at;
        }
        ASSERT_GE (newHeard, 0);
        ASSERT_GE (oldGone, 0);
        const auto crossfadeMs = (double) (oldGone - newHeard) / hostRate * 1000.0;
        std::cout << "[ FIGURES  ] tempo-change crossfade about " << crossfadeMs << " ms, quietest 10 ms "
                  << quietest / (steady / std::sqrt (2.0)) * 100.0 << "% of the tone's level\n";
        EXPECT_GT (crossfadeMs, 50.0);
        EXPECT_LT (crossfadeMs, 100.0);
        EXPECT_GT (quietest, 0.5 * steady / std::sqrt (2.0)); // never a gap

        // The 140 render on the 140 grid: its beats fall between samples.
        const auto from = oldGone + window, to = studio.now();
        const auto clicks = studio.clicks (from, to);
        const auto beats = studio.hostBeats (from, to);
        ASSERT_EQ (clicks.size(), beats.size());
        for (size_t i = 0; i < beats.size(); ++i)
            EXPECT_LE (std::abs (clicks[i] - beats[i]), 1) << "beat " << i;
        EXPECT_NE (homeLogText().find ("[HTTP] start renderBpm=140 url=" + server.url ("/a/140.wav")),
                   std::string::npos);
    }

    // Outside 60..180 the preview stops and the page is told at once; the
    // 50 ms fade-out is only how it sounds.
    transport.bpm = 200.0;
    ASSERT_TRUE (studio.playUntilLogged ("E2E event bpmMismatch")) << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStopped")) << homeLogText();
    studio.playFor (0.1);
    {
        const auto quietFrom = studio.now();
        studio.playFor (0.3);
        EXPECT_LT (studio.rms (quietFrom, (int) (studio.now() - quietFrom)), 1.0e-6);
    }

    // Back at 120, the same track again is a cache hit.
    transport.bpm = 120.0;
    studio.playFor (0.2);
    studio.sendFromPage ({ playElement (server.url ("/a/{bpm}.wav"), { 120, 140 }, "track-a") });
    ASSERT_TRUE (studio.playUntil ([] { return countOf (homeLogText(), "E2E event trackPlayLatency") == 2; }))
        << homeLogText();
    EXPECT_NE (homeLogText().find ("[HTTP] cache hit renderBpm=120 url=" + server.url ("/a/120.wav")),
               std::string::npos);
    EXPECT_TRUE (
        std::regex_search (lastLatencyEvent (homeLogText()),
                           std::regex (R"(\{"trackId":"track-a","loadMs":\d+,"cacheHit":true,"prefetchHit":false\})")))
        << lastLatencyEvent (homeLogText());
    EXPECT_EQ (server.requestsTo ("/a/120.wav").size(), 1u);

    // Three quick requests: only the last plays; the download of the first is
    // cancelled, the second is superseded (before it starts, or cancelled when
    // the first ended at once and it had begun), and none of them is a failure.
    studio.sendFromPage ({ playElement (server.url ("/slow/{bpm}.wav"), { 120 }, "t1") });
    ASSERT_TRUE (server.waitForRequests (1, 5s));
    studio.sendFromPage ({ playElement (server.url ("/second/{bpm}.wav"), { 120 }, "t2"),
                           playElement (server.url ("/third/{bpm}.flac"), { 120 }, "t3") });
    ASSERT_TRUE (studio.playUntil ([] { return countOf (homeLogText(), "E2E event trackPlayLatency") == 3; }))
        << homeLogText();
    studio.playFor (1.0);
    {
        const auto log = homeLogText();
        EXPECT_NE (log.find ("[HTTP] CANCELLED renderBpm=120 url=" + server.url ("/slow/120.wav")), std::string::npos);
        EXPECT_LE (server.requestsTo ("/second/120.wav").size(), 1u);
        EXPECT_EQ (log.find ("audioLoadFailed"), std::string::npos);
        EXPECT_NE (lastLatencyEvent (log).find ("\"trackId\":\"t3\""), std::string::npos) << lastLatencyEvent (log);
        EXPECT_GT (studio.toneLevel (studio.now() - 4800, 4800, 440.0), 0.9 * 0.1 * gain);
        EXPECT_LT (studio.toneLevel (studio.now() - 4800, 4800, 220.0), 0.01 * gain);
    }

    // A render the page asked to have ready plays without a download.
    auto* workingSet = new juce::DynamicObject();
    workingSet->setProperty ("urls", juce::Array<juce::var> { juce::String (server.url ("/prefetched/120.ogg")) });
    workingSet->setProperty ("currentUrl", "");
    studio.sendFromPage ({ event ("setWorkingSet", juce::var (workingSet)) });
    ASSERT_TRUE (studio.playUntilLogged ("[PREFETCH] cached url=" + server.url ("/prefetched/120.ogg")))
        << homeLogText();
    studio.sendFromPage ({ playElement (server.url ("/prefetched/{bpm}.ogg"), { 120 }, "track-p") });
    ASSERT_TRUE (studio.playUntil ([] { return countOf (homeLogText(), "E2E event trackPlayLatency") == 4; }))
        << homeLogText();
    EXPECT_NE (homeLogText().find ("[HTTP] prefetch hit renderBpm=120 url=" + server.url ("/prefetched/120.ogg")),
               std::string::npos);
    EXPECT_TRUE (
        std::regex_search (lastLatencyEvent (homeLogText()),
                           std::regex (R"(\{"trackId":"track-p","loadMs":\d+,"cacheHit":false,"prefetchHit":true\})")))
        << lastLatencyEvent (homeLogText());
    EXPECT_EQ (server.requestsTo ("/prefetched/120.ogg").size(), 1u);

    // The host changes its sample rate while track-p plays: nothing is heard at
    // the speed of the render converted for 48 kHz (its 550 Hz would sound at
    // 505 Hz); after a moment of silence the render, converted again from the
    // samples kept (no download), plays on at its own pitch.
    {
        const auto rateChanged = studio.now();
        host.prepare (44100.0, blockSize);
        ASSERT_TRUE (
            studio.playUntilLogged ("[RESAMPLE] direct, ratio=1.0884, keptSR=48000, fileSR=44100, hostSR=44100"))
            << homeLogText();
        studio.playFor (1.0);
        const auto heard = studio.firstSound (rateChanged);
        ASSERT_GE (heard, 0);
        std::cout << "[ FIGURES  ] after the rate change, silence for "
                  << (double) (heard - rateChanged) / 44100.0 * 1000.0 << " ms (with the editor's 50 ms poll)\n";
        const int window = 2205; // 50 ms
        for (auto at = heard; at + window <= studio.now(); at += window)
            EXPECT_GT (studio.toneLevel (at, window, 550.0, 44100.0),
                       4.0 * studio.toneLevel (at, window, 550.0 * 44100.0 / 48000.0, 44100.0))
                << "at " << at - heard << " samples";
        EXPECT_GT (studio.toneLevel (studio.now() - 4410, 4410, 550.0, 44100.0), 0.9 * 0.1 * gain);
        EXPECT_EQ (server.requestsTo ("/prefetched/120.ogg").size(), 1u);
    }

    // A render that cannot be had: the page learns which track failed.
    studio.sendFromPage ({ playElement (server.url ("/missing/{bpm}.wav"), { 120 }, "track-x") });
    ASSERT_TRUE (
        studio.playUntilLogged ("E2E event audioLoadFailed {\"trackId\":\"track-x\",\"reason\":\"unreadable\"}"))
        << homeLogText();

    // The page's stop fades the preview out.
    const auto stops = countOf (homeLogText(), "E2E event playbackStopped");
    studio.sendFromPage ({ event ("stopPlayback", {}) });
    ASSERT_TRUE (studio.playUntil ([&] { return countOf (homeLogText(), "E2E event playbackStopped") > stops; }));
    EXPECT_NE (homeLogText().find ("[PLAY-CHAIN] handleStopPlayback"), std::string::npos);

    editor.reset();
}

TEST (PreviewInHost, PlaysOnTheHostsBeatGridAndFollowsTheTempo)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (previewScenario, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
juce::var workingSetEvent (const std::vector<std::string>& urls)
{
    juce::Array<juce::var> list;
    for (const auto& url : urls)
        list.add (juce::String (url));
    auto* workingSet = new juce::DynamicObject();
    workingSet->setProperty ("urls", list);
    workingSet->setProperty ("currentUrl", "");
    return event ("setWorkingSet", juce::var (workingSet));
}

// A render as the catalogue sends it in practice: 16 s of music (each its own
// chord) at 44.1 kHz stereo, as Ogg Vorbis.
std::string musicRender (int seed)
{
    return asString (
        testing_support::encodeRender (testing_support::musicLikeSignal (44100.0, 2, 16 * 44100, 120, seed),
                                       testing_support::RenderFormat::ogg,
                                       44100.0));
}

// A host that opens and closes the window again and again, as users do while
// they browse: the page asks for the same 16 renders each time. Each is
// fetched once; the renders outlive the windows. Figures: the host's memory
// with 16 renders of 16 s ready, and how long a play of one takes to sound.
void reopeningScenario (PluginHost& host)
{
    TestHttpServer server;
    std::vector<std::string> urls;
    size_t servedBytes = 0;
    for (int i = 0; i < 16; ++i)
    {
        const auto path = "/set/" + std::to_string (i) + "/120.ogg";
        auto body = musicRender (i);
        servedBytes += body.size();
        server.route (path, Response::ok (std::move (body), "audio/ogg"));
        urls.push_back (server.url (path));
    }

    host.prepare (hostRate, blockSize);
    host.transport().bpm = 120.0;
    host.transport().playing = true;
    Studio studio (host);

    constexpr int openings = 20;
    testing_support::ProcessMemory before, prefetched;
    for (int opening = 0; opening < openings; ++opening)
    {
        auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
        if (opening == 0)
        {
            ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();
            studio.playFor (0.3);
            before = testing_support::ProcessMemory::now();
        }
        // The page reaches this window once it is attached to it.
        ASSERT_TRUE (
            studio.playUntil ([&] { return countOf (homeLogText(), "[STARTUP] T1.5 webview_attached") > opening; }))
            << homeLogText();
        studio.sendFromPage ({ workingSetEvent (urls) });
        // Time for a fetch of every render that is not kept.
        studio.playUntil ([&] { return server.requests().size() >= urls.size() * (size_t) (opening + 1); }, 0.3);
        if (opening == 0)
        {
            ASSERT_TRUE (studio.playUntil ([] { return countOf (homeLogText(), "[PREFETCH] cached url=") >= 16; }))
                << homeLogText();
            studio.playFor (0.5);
            prefetched = testing_support::ProcessMemory::now();
        }
        editor.reset();
        studio.playFor (0.1);
    }

    // From the page's request to its "playbackStarted": a render kept, and one
    // downloaded over loopback.
    server.route ("/fresh/120.wav", Response::ok (render (120, 330.0), "audio/wav"));
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (
        studio.playUntil ([&] { return countOf (homeLogText(), "[STARTUP] T1.5 webview_attached") > openings; }))
        << homeLogText();
    std::string loadMs[2];
    const std::string templates[2] = { server.url ("/set/3/{bpm}.ogg"), server.url ("/fresh/{bpm}.wav") };
    for (int i = 0; i < 2; ++i)
    {
        studio.sendFromPage ({ playElement (templates[i], { 120 }, i == 0 ? "kept" : "fresh") });
        ASSERT_TRUE (studio.playUntil ([&] { return countOf (homeLogText(), "E2E event trackPlayLatency") > i; }))
            << homeLogText();
        std::smatch match;
        const auto latency = lastLatencyEvent (homeLogText());
        ASSERT_TRUE (std::regex_search (latency, match, std::regex (R"("loadMs":(\d+))"))) << latency;
        loadMs[i] = match[1];
        studio.playFor (0.3);
    }
    EXPECT_NE (lastLatencyEvent (homeLogText()).find ("\"trackId\":\"fresh\""), std::string::npos);
    std::cout << "[ FIGURES  ] request -> playbackStarted at the page: " << loadMs[0] << " ms prefetched, " << loadMs[1]
              << " ms downloaded over loopback (16 s render, 48 kHz host)\n";
    editor.reset();

    size_t fetches = 0;
    for (int i = 0; i < 16; ++i)
    {
        const auto path = "/set/" + std::to_string (i) + "/120.ogg";
        EXPECT_EQ (server.requestsTo (path).size(), 1u) << path;
        fetches += server.requestsTo (path).size();
    }
    std::cout << "[ FIGURES  ] " << openings << " editor openings fetched " << fetches
              << " renders for a working set of " << urls.size() << "\n";
    constexpr long mib = 1024;
    const auto grownKiB = prefetched.pssKiB - before.pssKiB;
    const auto allocatedKiB = ((long) prefetched.allocatedBytes - (long) before.allocatedBytes) / 1024;
    std::cout << "[ FIGURES  ] host PSS " << before.pssKiB / mib
              << " MiB with the editor open (the test's server and its " << servedBytes / 1024 / mib
              << " MiB of Ogg files included), " << prefetched.pssKiB / mib
              << " MiB with 16 renders of 16 s prefetched: +" << grownKiB / mib << " MiB\n";
    std::cout << "[ FIGURES  ] of the growth: main arena +" << (prefetched.heapKiB - before.heapKiB) / mib
              << " MiB, other arenas and large blocks +" << (prefetched.anonymousKiB - before.anonymousKiB) / mib
              << " MiB, files +" << (prefetched.fileKiB - before.fileKiB) / mib << " MiB; in use +"
              << allocatedKiB / mib << " MiB (the kept renders' coded samples),"
              << " freed but still resident " << (grownKiB - allocatedKiB) / mib << " MiB\n";
}

TEST (PreviewInHost, ReopeningTheEditorFetchesEachWorkingSetRenderOnce)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (reopeningScenario, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// A render at another tempo than the host's starts at once, as it is, and is
// then swapped for the render stretched to the host's tempo with its pitch
// kept; "Keep pitch" off plays it faster, its pitch with it. Outside 60..180
// nothing starts.
void pitchScenario (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/p/100.wav", Response::ok (render (100, 220.0), "audio/wav"));

    host.prepare (hostRate, blockSize);
    auto& transport = host.transport();
    transport.bpm = 120.0;
    transport.playing = true;

    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();
    studio.playFor (0.3);

    const auto requested = studio.now();
    studio.sendFromPage ({ playElement (server.url ("/p/{bpm}.wav"), { 100 }, "p") });
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStarted")) << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("[STRETCH] pitch kept: render 100 BPM crossfaded to 120 BPM"))
        << homeLogText();
    const auto swapped = studio.now();
    studio.playFor (2.0);
    {
        const auto heard = studio.firstSound (requested);
        ASSERT_GE (heard, 0);
        std::cout << "[ FIGURES  ] 100 BPM render under a 120 BPM host: request -> first sound "
                  << (double) (heard - requested) / hostRate * 1000.0 << " ms (as it is), request -> pitch kept about "
                  << (double) (swapped - requested) / hostRate * 1000.0 << " ms of host time\n";
        // The render's pitch, not 1.2 times it.
        const auto to = studio.now();
        const auto kept = studio.toneLevel (to - 9600, 9600, 220.0);
        const auto moved = studio.toneLevel (to - 9600, 9600, 220.0 * 1.2);
        EXPECT_GT (kept, 0.7 * 0.1 * gain);
        EXPECT_LT (moved, 0.1 * kept);
        // Its beats on the host's grid, within a millisecond.
        const auto from = swapped + (juce::int64) (0.2 * hostRate);
        const auto beats = studio.hostBeats (from, to - 4800);
        const auto clicks = studio.clicks (from, to);
        ASSERT_FALSE (beats.empty());
        for (const auto beat : beats)
        {
            const auto nearest =
                std::min_element (clicks.begin(),
                                  clicks.end(),
                                  [beat] (auto a, auto b) { return std::abs (a - beat) < std::abs (b - beat); });
            ASSERT_NE (nearest, clicks.end());
            EXPECT_LE (std::abs (*nearest - beat), (juce::int64) (0.001 * hostRate)) << "beat at " << beat;
        }
    }

    // "Keep pitch" off: today's faster playback, and no stretch.
    auto* plain = new juce::DynamicObject();
    plain->setProperty ("urlTemplate", juce::String (server.url ("/p/{bpm}.wav")));
    plain->setProperty ("availableBpms", juce::Array<juce::var> { 100 });
    plain->setProperty ("trackId", "p");
    plain->setProperty ("keepPitch", false);
    studio.sendFromPage ({ event ("playElement", juce::var (plain)) });
    ASSERT_TRUE (studio.playUntil ([] { return countOf (homeLogText(), "JOB loadAndPlay END") == 2; }))
        << homeLogText();
    studio.playFor (2.0);
    EXPECT_EQ (countOf (homeLogText(), "[STRETCH] pitch kept"), 1);
    EXPECT_GT (studio.toneLevel (studio.now() - 9600, 9600, 220.0 * 1.2), 0.7 * 0.1 * gain);

    // At 200 BPM no preview starts, and the page hears why.
    transport.bpm = 200.0;
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStopped")) << homeLogText();
    studio.playFor (0.3);
    const auto startsBefore = countOf (homeLogText(), "E2E event playbackStarted");
    studio.sendFromPage ({ playElement (server.url ("/p/{bpm}.wav"), { 100 }, "p") });
    ASSERT_TRUE (studio.playUntilLogged (R"(E2E event audioLoadFailed {"trackId":"p","reason":"tempoOutOfRange"})"))
        << homeLogText();
    const auto quietFrom = studio.now();
    studio.playFor (1.0);
    EXPECT_LT (studio.rms (quietFrom, (int) (studio.now() - quietFrom)), 1.0e-6) << "a preview started at 200 BPM";
    EXPECT_EQ (countOf (homeLogText(), "E2E event playbackStarted"), startsBefore);

    editor.reset();
}

TEST (PreviewInHost, ARenderAtAnotherTempoKeepsItsPitchAndNoneStartsOutsideTheRange)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (pitchScenario, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// A stop is carried out for the page at once, whether or not the host calls
// the plug-in: the page hears "playbackStopped", no progress follows, and the
// state it reads on reopening says nothing plays.

// What the newest "E2E persisted" line says about "isPlaying" ("" when none).
std::string persistedIsPlaying()
{
    const auto log = homeLogText();
    const auto at = log.rfind ("E2E persisted ");
    if (at == std::string::npos)
        return {};
    std::smatch found;
    const auto line = log.substr (at, log.find ('\n', at) - at);
    return std::regex_search (line, found, std::regex (R"("isPlaying":(true|false))")) ? found[1].str() : "?";
}

// The wall-clock time the page got its latest "playbackStopped", and how long
// after its own stop request (negative when it sent none).
std::pair<juce::int64, double> lastStopSeen()
{
    const auto log = homeLogText();
    const auto at = log.rfind ("E2E stopped at ");
    if (at == std::string::npos)
        return { 0, -1.0 };
    std::smatch found;
    const auto line = log.substr (at, log.find ('\n', at) - at);
    if (! std::regex_search (line, found, std::regex (R"(stopped at (\d+)(?: after ([\d.]+) ms)?)")))
        return { 0, -1.0 };
    return { std::stoll (found[1].str()), found[2].matched ? std::stod (found[2].str()) : -1.0 };
}

void stopScenario (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/a/120.wav", Response::ok (render (120, 220.0), "audio/wav"));

    host.prepare (hostRate, blockSize);
    auto& transport = host.transport();
    transport.bpm = 120.0;
    transport.playing = true;

    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();
    studio.playFor (0.3);

    const auto stopsSeen = [] { return countOf (homeLogText(), "E2E event playbackStopped"); };
    const auto play = [&]
    {
        const auto starts = countOf (homeLogText(), "E2E event playbackStarted");
        studio.sendFromPage ({ playElement (server.url ("/a/{bpm}.wav"), { 120 }, "track-a") });
        ASSERT_TRUE (studio.playUntil ([&] { return countOf (homeLogText(), "E2E event playbackStarted") > starts; }))
            << homeLogText();
        studio.playFor (0.5);
        ASSERT_GT (studio.toneLevel (studio.now() - 4800, 4800, 220.0), 0.9 * 0.1 * gain);
    };

    // The page's stop while the host plays: the state the page reads says
    // stopped at once, the event follows within a tick, then no progress.
    play();
    auto stops = stopsSeen();
    studio.sendFromPage ({ event ("stopPlayback", {}), event ("persistedState", {}) });
    ASSERT_TRUE (studio.playUntilLogged ("E2E persisted ")) << homeLogText();
    EXPECT_EQ (persistedIsPlaying(), "false") << "read right after the stop";
    ASSERT_TRUE (studio.playUntil ([&] { return stopsSeen() > stops; }, 5.0)) << homeLogText();
    const auto withProcessingMs = lastStopSeen().second;
    studio.playFor (0.5);
    EXPECT_EQ (countOf (homeLogText(), "E2E progress after stop"), 0u) << homeLogText();
    EXPECT_LT (studio.rms (studio.now() - 9600, 9600), 1.0e-6) << "silent after the fade";

    // The host stops calling the plug-in while the preview plays: it is
    // stopped without waiting for a block, and the page says why.
    play();
    stops = stopsSeen();
    const auto lastBlockAt = juce::Time::currentTimeMillis();
    ASSERT_TRUE (studio.idleUntil ([&] { return stopsSeen() > stops; }, 10.0))
        << "no playbackStopped while nothing is processed\n"
        << homeLogText();
    const auto withoutProcessingMs = (double) (lastStopSeen().first - lastBlockAt);
    EXPECT_TRUE (studio.idleUntil (
        [] { return homeLogText().find ("E2E event audioOutputChanged {\"active\":false}") != std::string::npos; },
        5.0))
        << homeLogText();
    studio.idleFor (0.5);
    studio.processing = false;
    studio.sendFromPage ({ event ("persistedState", {}) });
    EXPECT_EQ (persistedIsPlaying(), "false");
    EXPECT_EQ (countOf (homeLogText(), "E2E progress after stop"), 0u) << homeLogText();

    // Processing resumes: the stopped preview stays stopped and silent (no
    // remainder of a fade), and the page hears that audio flows again.
    studio.processing = true;
    const auto resumed = studio.now();
    ASSERT_TRUE (studio.playUntilLogged ("E2E event audioOutputChanged {\"active\":true}", 5.0)) << homeLogText();
    studio.playFor (0.3);
    EXPECT_LT (studio.rms (resumed, (int) (studio.now() - resumed)), 1.0e-6);
    EXPECT_EQ (countOf (homeLogText(), "E2E progress after stop"), 0u) << homeLogText();

    std::cout << "[ FIGURES  ] stop -> \"playbackStopped\" at the page: " << withProcessingMs
              << " ms with the host processing (from the page's request), " << withoutProcessingMs
              << " ms after the host's last block without processing\n";
    // Hang bounds, not speed goals: the old stop never ended without blocks.
    EXPECT_GE (withProcessingMs, 0.0);
    EXPECT_LT (withProcessingMs, 1000.0);
    EXPECT_LT (withoutProcessingMs, 2000.0);

    editor.reset();
}

TEST (PreviewInHost, AStopIsAStopWithAndWithoutProcessing)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (stopScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// A render server that sends the first bytes and then nothing: the load ends
// in a failure with its reason, within the download's bound.
void stalledLoad (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/stalled/120.wav", Response::stalling (render (120, 220.0), 4096));

    host.prepare (hostRate, blockSize);
    host.transport().playing = true;
    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();

    const auto requested = std::chrono::steady_clock::now();
    studio.sendFromPage ({ playElement (server.url ("/stalled/{bpm}.wav"), { 120 }, "stalled") });
    ASSERT_TRUE (studio.playUntilLogged ("E2E event audioLoadFailed", 25.0)) << homeLogText();
    const auto failedMs =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - requested).count();
    std::cout << "[ FIGURES  ] stalled render server: the page heard the failure after " << failedMs << " ms\n";

    const auto log = homeLogText();
    EXPECT_NE (log.find (R"(E2E event audioLoadFailed {"trackId":"stalled","reason":"stalled"})"), std::string::npos)
        << log;
    EXPECT_EQ (log.find ("E2E event playbackStarted"), std::string::npos);
    editor.reset();
}

TEST (PreviewInHost, AStalledRenderServerEndsTheLoadWithItsReason)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (stalledLoad, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
//==============================================================================
// The bundle's own page: what its rows and player show follows the engine. A
// probe added to the page reports them and clicks what the test names.
juce::File bundleWithPageProbe()
{
    const auto copy = testing_support::copyOfBuiltBundle ("preview-probe");
    const auto ui = testing_support::uiFolderOf (copy);
    fs::copy_file (fs::path (ZARNU_E2E_PREVIEW_DIR) / "probe" / "page-probe.js", ui / "e2e-page-probe.js");
    const juce::File index (juce::String ((ui / "index.html").string()));
    const auto page = index.loadFileAsString();
    EXPECT_TRUE (page.contains ("</head>"));
    index.replaceWithText (
        page.replace ("</head>", "<script type=\"module\" src=\"e2e-page-probe.js\"></script>\n</head>"),
        false,
        false,
        "\n");
    return juce::File (copy.string());
}

// The probe's latest report: "listed [...] rows [id:state,...] player "..." toggle ... output "..." tempo "..."".
std::string pageShows()
{
    const auto log = homeLogText();
    const auto at = log.rfind ("E2E shows ");
    return at == std::string::npos ? std::string() : log.substr (at, log.find (" c_rel_ms", at) - at);
}

void realPageScenario (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/a/120.wav", Response::ok (render (120, 220.0), "audio/wav"));
    server.route ("/stalled/120.wav", Response::stalling (render (120, 220.0), 4096));
    const auto entry = [&] (const char* id, const char* title, const char* folder)
    {
        return juce::String ("{\"id\":\"") + id + "\",\"title\":\"" + title
               + "\",\"key\":\"Am\",\"bpm\":120,\"renderBpms\":[120],\"renderUrlTemplate\":\""
               + server.url (std::string ("/") + folder + "/{bpm}.wav") + "\"}";
    };
    auto catalogue = Response::ok (
        ("[" + entry ("good", "Good loop", "a") + "," + entry ("stalled", "Stalling loop", "stalled") + "]")
            .toStdString(),
        "application/json");
    catalogue.headers.push_back ({ "Access-Control-Allow-Origin", "*" });
    server.route ("/api/catalogue", catalogue);
    setenv ("ZARNU_CATALOGUE_URL", server.url ("").c_str(), 1);
    const auto settings =
        juce::File (juce::String (std::getenv ("HOME"))).getChildFile (".config/ZarnuPlugin/settings.json");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("{\"onboardingCompleted\": true}"));

    host.prepare (hostRate, blockSize);
    host.transport().playing = true;
    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());

    int seq = 0;
    const auto click = [&] (const std::string& selector)
    {
        auto* command = new juce::DynamicObject();
        command->setProperty ("seq", ++seq);
        command->setProperty ("click", juce::String (selector));
        const auto file = PluginHost::builtBundle().getChildFile ("Contents/Resources/ui/e2e-commands.json");
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (command))));
        const auto ran = "E2E clicked " + std::to_string (seq) + " ";
        ASSERT_TRUE (studio.processing
                         ? studio.playUntilLogged (ran)
                         : studio.idleUntil ([&] { return homeLogText().find (ran) != std::string::npos; }))
            << homeLogText();
    };
    const auto shows = [] (const std::string& text) { return pageShows().find (text) != std::string::npos; };

    ASSERT_TRUE (studio.playUntil ([&] { return shows ("good,stalled"); })) << homeLogText();

    // Play, then the player's stop: the row and the player stay stopped.
    click (R"(.row[data-track-id="good"] .play)");
    ASSERT_TRUE (studio.playUntil ([&] { return shows ("rows [good:playing]"); })) << pageShows();
    studio.playFor (0.5);
    click ("#player-toggle");
    ASSERT_TRUE (studio.playUntil ([&] { return shows ("rows [] ") && shows ("toggle Play"); }, 5.0)) << pageShows();
    const auto stoppedAt = homeLogText().size();
    studio.playFor (1.5);
    EXPECT_EQ (homeLogText().find ("good:playing", stoppedAt), std::string::npos) << "playing again after the stop";

    // A render server that stalls: the row ends failed, saying why.
    const auto requested = std::chrono::steady_clock::now();
    click (R"(.row[data-track-id="stalled"] .play)");
    ASSERT_TRUE (studio.playUntil ([&] { return shows ("rows [stalled:loading]"); }, 5.0)) << pageShows();
    ASSERT_TRUE (studio.playUntil ([&] { return shows ("rows [stalled:failed]"); }, 30.0)) << pageShows();
    const auto failedMs =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - requested).count();
    EXPECT_TRUE (shows ("Stalling loop · server stopped sending")) << pageShows();
    EXPECT_FALSE (shows (":loading")) << pageShows();

    // The host stops calling the plug-in while a track plays: the page shows
    // it stopped and says why.
    click (R"(.row[data-track-id="good"] .play)");
    ASSERT_TRUE (studio.playUntil ([&] { return shows ("rows [good:playing]"); })) << pageShows();
    studio.playFor (0.5);
    studio.processing = false;
    const auto lastBlock = std::chrono::steady_clock::now();
    ASSERT_TRUE (studio.idleUntil (
        [&] { return shows ("rows [] ") && shows ("output \"No audio output — the preview will play when"); }, 5.0))
        << pageShows();
    const auto idleMs =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - lastBlock).count();
    std::cout << "[ FIGURES  ] the bundle's page: a stalled render shown failed after " << failedMs
              << " ms; stopped and \"No audio output\" shown " << idleMs << " ms after the last block\n";
    editor.reset();
}

TEST (PreviewInHost, TheBundlesPageShowsStopsFailuresAndMissingOutputAsTheyAre)
{
    const auto bundle = bundleWithPageProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (realPageScenario, 150);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
//==============================================================================
// A new instance whose editor opens before the first block, under a host at
// 200 BPM: the page's read-out shows that tempo, out of range, at once.
void outOfRangeInstance (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    host.transport().bpm = 200.0;
    host.transport().playing = true;
    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (
        studio.playUntil ([] { return pageShows().find ("tempo \"200 mismatch\"") != std::string::npos; }, 10.0))
        << pageShows();
    editor.reset();
}

TEST (PreviewInHost, ANewInstanceUnderAHostOutOfRangeShowsTheMismatch)
{
    const auto bundle = bundleWithPageProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (outOfRangeInstance, 60);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// Closing the window and removing the plug-in while a render download hangs on
// a server that has stopped sending.
void stalledTeardown (PluginHost& host)
{
    TestHttpServer server;
    server.route ("/stalled/120.wav", Response::stalling (render (120, 220.0), 4096));

    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();

    studio.sendFromPage ({ playElement (server.url ("/stalled/{bpm}.wav"), { 120 }, "stalled") });
    ASSERT_TRUE (server.waitForRequests (1, 5s));
    studio.playFor (0.3);

    auto started = std::chrono::steady_clock::now();
    editor.reset();
    const auto closeMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    started = std::chrono::steady_clock::now();
    host.destroyInstance();
    const auto destroyMs =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    std::cout << "[ FIGURES  ] with a stalled render download: editor closed in " << closeMs
              << " ms, instance destroyed in " << destroyMs << " ms\n";
    // Hang checks, not speed goals (the goal is well under 200 ms): the window
    // would wait up to 2 s for the load, the stream's own time-out is 30 s.
    EXPECT_LT (closeMs, 1000.0);
    EXPECT_LT (destroyMs, 1000.0);
}

TEST (PreviewInHost, RemovingThePluginDuringAStalledDownloadIsPrompt)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (stalledTeardown, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
    EXPECT_NE (session.logText().find ("[HTTP] CANCELLED renderBpm=120"), std::string::npos) << session.logText();
}

//==============================================================================
// Renders a server should never send, each refused from its header, the page
// told which track failed, and the host still playing: a frame wider than the
// readers read at a time (they spun on it for ever), a WAV cut short (it was
// padded to its length with full-scale samples), an AIFF whose header counts
// the bytes after its audio as frames.
void hostileRenders (PluginHost& host)
{
    const auto wav = testing_support::makeRender (RenderRecipe {});
    const auto note = juce::MemoryBlock ("a note after the audio", 22);

    TestHttpServer server;
    server.route ("/wide/120.aiff",
                  Response::ok (asString (testing_support::aiffWithClaims (2, 24000, 1, 6000)), "audio/aiff"));
    server.route ("/cut/120.wav",
                  Response::ok (std::string ((const char*) wav.getData(), wav.getSize() - 40), "audio/wav"));
    server.route ("/past/120.aiff",
                  Response::ok (asString (testing_support::aiffWithClaims (2, 16, 102, 400, 0, note)), "audio/aiff"));

    host.prepare (hostRate, blockSize);
    host.transport().bpm = 120.0;
    host.transport().playing = true;
    Studio studio (host);
    auto editor = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.playUntilLogged ("E2E ready")) << homeLogText();

    struct Case
    {
        const char* path;
        const char* trackId;
        const char* reason;
    };
    const Case cases[] = {
        { "/wide/{bpm}.aiff", "wide", "decoder-null-or-empty" },
        { "/cut/{bpm}.wav", "cut", "truncated" },
        { "/past/{bpm}.aiff", "past", "truncated" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.trackId);
        studio.sendFromPage ({ playElement (server.url (c.path), { 120 }, c.trackId) });
        ASSERT_TRUE (studio.playUntilLogged ("E2E event audioLoadFailed {\"trackId\":\"" + std::string (c.trackId)
                                             + "\",\"reason\":\"unreadable\"}"))
            << homeLogText();
        EXPECT_NE (homeLogText().find ("[HTTP] FAILED reason=" + std::string (c.reason) + " renderBpm=120"),
                   std::string::npos)
            << homeLogText();
    }
    EXPECT_EQ (homeLogText().find ("E2E event playbackStarted"), std::string::npos);

    editor.reset();
}

TEST (PreviewInHost, HostileRendersFailFromTheirHeaders)
{
    const auto bundle = bundleWithTestPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (hostileRenders, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
} // namespace
