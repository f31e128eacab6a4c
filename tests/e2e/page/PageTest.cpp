// The real page in the real bundle, in a host under X. The demo catalogue
// service serves content made by the content tool; the page lists it, a click
// on a row's play button is heard in the host's output, a download ends in
// the track cache with the row changing, and the cached row offers its drag.
// A small probe added to the page reports what it sends and shows, and where
// its buttons are, through "uiLog" lines in the diagnostics log.

#include "support/RenderGenerator.h"
#include "support/TemporaryHome.h"
#include "support/XTestInput.h"
#include "support/host/BundleCopy.h"
#include "support/host/EditorWindow.h"
#include "support/host/HostSession.h"
#include "support/host/PluginHost.h"
#include "support/host/XServerEnvironment.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

namespace
{
using testing_support::homeLogText;
namespace fs = std::filesystem;
using testing_support::HostSession;
using testing_support::PluginHost;
using testing_support::TestHttpServer;

constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

const auto* const xServer = ::testing::AddGlobalTestEnvironment (new testing_support::XServerEnvironment);

// A copy of the built bundle whose page also loads the probe.
juce::File bundleWithProbe()
{
    const auto copy = testing_support::copyOfBuiltBundle ("page-probe");
    const auto ui = testing_support::uiFolderOf (copy);
    fs::copy_file (fs::path (ZARNU_E2E_PAGE_DIR) / "probe.js", ui / "e2e-probe.js");
    const juce::File index (juce::String ((ui / "index.html").string()));
    const auto page = index.loadFileAsString();
    EXPECT_TRUE (page.contains ("</head>"));
    index.replaceWithText (page.replace ("</head>", "<script type=\"module\" src=\"e2e-probe.js\"></script>\n</head>"),
                           false,
                           false,
                           "\n");
    return juce::File (copy.string());
}

std::string run (const juce::String& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    return process.readAllProcessOutput().trim().toStdString();
}

//==============================================================================
// The demo catalogue service over a few tracks from the content tool.
class DemoCatalogue
{
public:
    DemoCatalogue()
    {
        const auto content = juce::File (juce::String (testing_support::temporaryHome())).getChildFile ("content");
        content.createDirectory();
        juce::ChildProcess tool;
        juce::StringArray toolArgs { ZARNU_CONTENT_TOOL, "--catalogue", content.getFullPathName(), "--tracks", "4" };
        if (! tool.start (toolArgs) || ! tool.waitForProcessToFinish (60000) || tool.getExitCode() != 0)
            return;

        juce::StringArray args { ZARNU_NODE,  juce::String (ZARNU_SOURCE_ROOT) + "/tools/catalogue-service/main.mjs",
                                 "--content", content.getFullPathName(),
                                 "--port",    "0" };
        if (! service.start (args, juce::ChildProcess::wantStdOut))
            return;
        // One byte at a time: a larger read waits for the whole buffer.
        std::string line;
        for (char c = 0; line.size() < 300 && service.readProcessOutput (&c, 1) == 1 && c != '\n';)
            line += c;
        std::smatch match;
        if (std::regex_search (line, match, std::regex (R"(listening on (http://127\.0\.0\.1:\d+) \((\d+) tracks\))")))
        {
            baseUrl = match[1];
            tracks = std::stoi (match[2]);
        }
    }

    ~DemoCatalogue() { service.kill(); }

    std::string baseUrl;
    int tracks = 0;

private:
    juce::ChildProcess service;
};

//==============================================================================
// The host's side: audio blocks at about the real pace with the message loop
// running, the loudest output since a given moment.
class Studio
{
public:
    explicit Studio (PluginHost& h) : host (h) {}

    void step()
    {
        const auto out = host.process (blockSize);
        const auto* data = out.getReadPointer (0);
        for (int i = 0; i < out.getNumSamples(); ++i)
            loudest = std::max (loudest, std::abs (data[i]));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (8);
    }

    bool playUntil (const std::function<bool()>& done, double timeoutSeconds = 20.0)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            step();
        }
        return true;
    }

    bool playUntilLogged (const std::string& text, double timeoutSeconds = 20.0)
    {
        return playUntil ([&] { return homeLogText().find (text) != std::string::npos; }, timeoutSeconds);
    }

    // The first line of the log matching the pattern, its groups.
    std::smatch waitForLine (const std::string& pattern, double timeoutSeconds = 20.0)
    {
        std::smatch match;
        const std::regex re (pattern);
        playUntil (
            [&]
            {
                lastLog = homeLogText();
                return std::regex_search (lastLog, match, re);
            },
            timeoutSeconds);
        return match;
    }

    // Where the probe places something once it has stayed there for a few of
    // its reports (one every 100 ms): the page may still be laying itself out
    // when it first reports a place, and a click there would miss.
    std::optional<juce::Point<int>> settledPlaceOf (const std::string& name, double timeoutSeconds = 20.0);

    PluginHost& host;
    float loudest = 0.0f;

private:
    std::string lastLog; // what the last match points into
};

// Page coordinates of what the probe places ("onboarding done", "search
// field", "<track id> play"), from its latest report.
std::optional<juce::Point<int>> placeOf (const std::string& log, const std::string& name)
{
    const auto key = "E2E at " + name + " ";
    const auto at = log.rfind (key);
    if (at == std::string::npos)
        return std::nullopt;
    std::istringstream numbers (log.substr (at + key.size(), log.find ('\n', at) - at - key.size()));
    int x = 0, y = 0;
    numbers >> x >> y;
    return juce::Point<int> (x, y);
}

std::optional<juce::Point<int>> buttonAt (const std::string& log, const std::string& trackId, const std::string& what)
{
    return placeOf (log, trackId + " " + what);
}

std::optional<juce::Point<int>> Studio::settledPlaceOf (const std::string& name, double timeoutSeconds)
{
    std::optional<juce::Point<int>> place;
    auto since = juce::Time::getMillisecondCounterHiRes();
    playUntil (
        [&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (const auto latest = placeOf (homeLogText(), name); latest != place)
            {
                place = latest;
                since = now;
            }
            return place.has_value() && now - since >= 400.0;
        },
        timeoutSeconds);
    return place;
}

// The most tracks the probe has seen listed.
int mostListed (const std::string& log)
{
    int most = -1;
    const std::regex count (R"(E2E count (\d+) tracks)");
    for (auto it = std::sregex_iterator (log.begin(), log.end(), count); it != std::sregex_iterator(); ++it)
        most = std::max (most, std::stoi ((*it)[1]));
    return most;
}

double relMsOf (const std::string& log, const std::string& marker)
{
    const auto at = log.find (marker);
    if (at == std::string::npos)
        return -1.0;
    std::smatch match;
    const auto line = log.substr (at, log.find ('\n', at) - at);
    return std::regex_search (line, match, std::regex ("rel_ms=([0-9.]+)")) ? std::stod (match[1]) : -1.0;
}

double pageMarkMs (const std::string& log, const std::string& mark)
{
    std::smatch match;
    return std::regex_search (log, match, std::regex ("\\[UI\\] " + mark + " [a-z_]+ t=([0-9.]+)"))
               ? std::stod (match[1])
               : -1.0;
}

// Proportional set size of the processes below this one (web view helper and
// WebKit's processes), in MiB.
double descendantsPssMiB()
{
    std::map<int, int> parentOf;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest (line.substr (close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            parentOf[pid] = parent;
        }
        closedir (dir);
    }
    double kib = 0.0;
    for (const auto& [pid, first] : parentOf)
        for (auto p = first; p > 1; p = parentOf.count (p) ? parentOf[p] : 0)
            if (p == getpid())
            {
                std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
                for (std::string line; std::getline (rollup, line);)
                    if (line.rfind ("Pss:", 0) == 0)
                        kib += std::stod (line.substr (4));
                break;
            }
    return kib / 1024.0;
}

// Clicks without holding the message thread, which answers the click and
// times what follows it.
void clickAt (juce::Component& editor, juce::Point<int> pagePoint)
{
    const auto p = editor.getScreenPosition() + pagePoint;
    testing_support::XTestInput().clickAt (p.x, p.y);
}

// What the probe last said has the keyboard: "search with keyboard", ...
std::string focusReport (const std::string& log)
{
    const auto at = log.rfind ("E2E focus ");
    std::smatch match;
    const auto line = at == std::string::npos ? std::string() : log.substr (at, log.find ('\n', at) - at);
    return std::regex_search (line, match, std::regex (R"(E2E focus (\S+ with(out)? keyboard))")) ? match[1].str()
                                                                                                  : std::string();
}

//==============================================================================
void browsingScenario (PluginHost& host, const DemoCatalogue& catalogue)
{
    host.prepare (hostRate, blockSize);
    host.transport().bpm = 120.0;
    host.transport().playing = true;

    Studio studio (host);
    const auto opened = juce::Time::getMillisecondCounterHiRes();
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    auto& editor = window->getEditor();

    ASSERT_TRUE (studio.playUntilLogged ("[UI] T8 splash_dismissed")) << homeLogText();
    const auto visibleMs = juce::Time::getMillisecondCounterHiRes() - opened;

    // The catalogue arrives across origins: the probe's count grows to hold its
    // tracks (the seeded free tracks may be listed before it comes).
    EXPECT_TRUE (studio.playUntil ([&] { return mostListed (homeLogText()) >= catalogue.tracks; })) << homeLogText();

    // A fresh user is welcomed first.
    const auto welcome = studio.settledPlaceOf ("onboarding done");
    ASSERT_TRUE (welcome.has_value()) << homeLogText();
    clickAt (editor, *welcome);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent completeOnboarding")) << homeLogText();

    // The first catalogue track not cached yet: the first row reported with a
    // download button. Its buttons are found where the latest report puts them.
    const auto firstDownload = studio.waitForLine (R"(E2E at ([A-Za-z0-9_-]+) download (\d+) (\d+))");
    ASSERT_FALSE (firstDownload.empty()) << homeLogText();
    const std::string trackId = firstDownload[1];

    // Let the working set be fetched, then play: heard in the output.
    studio.playUntilLogged ("[PREFETCH] cached url=", 10.0);
    const auto play = studio.settledPlaceOf (trackId + " play");
    ASSERT_TRUE (play.has_value()) << homeLogText();
    studio.loudest = 0.0f;
    clickAt (editor, *play);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent playElement {\"urlTemplate\":\"" + catalogue.baseUrl))
        << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStarted")) << homeLogText();
    studio.playUntil ([&] { return studio.loudest > 0.01f; }, 3.0);
    EXPECT_GT (studio.loudest, 0.01f) << "the preview is not heard";
    const auto latency = studio.waitForLine (R"(E2E event trackPlayLatency (\{[^\n]*\}))");
    ASSERT_FALSE (latency.empty());
    const std::string latencyJson = latency[1];
    EXPECT_NE (latencyJson.find ("\"trackId\":\"" + trackId + "\""), std::string::npos) << latencyJson;

    // Download: the row is busy, then cached, then offers its drag handle.
    const auto download = studio.settledPlaceOf (trackId + " download");
    ASSERT_TRUE (download.has_value()) << homeLogText();
    clickAt (editor, *download);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent downloadTrackToCache {\"url\":\"" + catalogue.baseUrl))
        << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("E2E event trackCached {\"trackId\":\"" + trackId + "\"}", 30.0))
        << homeLogText();
    ASSERT_TRUE (studio.playUntil ([&] { return buttonAt (homeLogText(), trackId, "grip").has_value(); }, 5.0))
        << homeLogText();
    EXPECT_TRUE (juce::File (juce::String (std::getenv ("HOME")))
                     .getChildFile (".config/ZarnuPlugin/track-cache/" + juce::String (trackId))
                     .isDirectory());

    // What the user sees now: the real web view, a row playing, one downloaded.
    fs::create_directories (ZARNU_E2E_ARTEFACTS_DIR);
    const auto area = editor.getScreenBounds();
    run ("import -window root -crop " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
         + juce::String (area.getX()) + "+" + juce::String (area.getY()) + " " + ZARNU_E2E_ARTEFACTS_DIR
         + "/page-in-bundle.png");

    // Drag: the button held down while moving asks the native side to drag.
    const auto grip = editor.getScreenPosition() + *buttonAt (homeLogText(), trackId, "grip");
    testing_support::XTestInput hand;
    hand.moveTo (grip.x, grip.y);
    hand.press();
    studio.playUntil ([] { return false; }, 0.2);
    hand.moveBy (-12, 4);
    studio.step();
    hand.moveBy (-30, 8);
    const auto offered = studio.playUntilLogged ("E2E sent startDragCached {\"trackId\":\"" + trackId + "\"", 5.0);
    EXPECT_TRUE (offered) << homeLogText();
    EXPECT_TRUE (studio.playUntilLogged ("[DRAG] startCached: " + trackId, 5.0)) << homeLogText();
    EXPECT_EQ (homeLogText().find ("E2E event dragFailed"), std::string::npos) << homeLogText();
    hand.release();
    // Let go over nothing: the drag ends, the page hears of it.
    EXPECT_TRUE (studio.playUntilLogged ("E2E event dragEnded", 5.0)) << homeLogText();

    // Figures of this run.
    const auto log = homeLogText();
    std::cout << "[ FIGURES  ] real page: T2 -> T8 " << pageMarkMs (log, "T8") - pageMarkMs (log, "T2")
              << " ms of page time, editor open -> visible " << visibleMs << " ms (T8 at c_rel_ms "
              << relMsOf (log, "[UI] T8 splash_dismissed") << "), click -> playbackStarted " << latencyJson
              << ", web processes " << descendantsPssMiB() << " MiB PSS with " << mostListed (log) << " tracks\n";

    std::ofstream (fs::path (ZARNU_E2E_ARTEFACTS_DIR) / "page-e2e.log") << log;
    window.reset();
}

TEST (PageInHost, ListsPlaysDownloadsAndOffersTheDrag)
{
    const DemoCatalogue catalogue;
    ASSERT_FALSE (catalogue.baseUrl.empty()) << "the demo catalogue service did not start";
    ASSERT_GT (catalogue.tracks, 0);
    setenv ("ZARNU_CATALOGUE_URL", catalogue.baseUrl.c_str(), 1);
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session ([&] (PluginHost& host) { browsingScenario (host, catalogue); }, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
//==============================================================================
// The real web engine with a catalogue of 5,000 tracks: the list shows them
// all and filters them. Prints what it costs (figures, not goals).
void longListScenario (PluginHost& host)
{
    TestHttpServer server;
    std::string body = "{\"version\":1,\"tracks\":[";
    for (int i = 0; i < 5000; ++i)
    {
        const auto id = "loop-" + std::to_string (i);
        body += (i > 0 ? "," : "") + std::string ("{\"id\":\"") + id + "\",\"title\":\"Loop " + std::to_string (i)
                + (i % 2 == 0 ? " bass" : " drums") + "\",\"key\":\"Am\",\"bpm\":" + std::to_string (90 + i % 60)
                + ",\"category\":\"" + (i % 2 == 0 ? "bass" : "drums") + "\",\"renderBpms\":[120],"
                + "\"renderUrlTemplate\":\"" + server.url ("/r/{bpm}.ogg?track=" + id) + "\"}";
    }
    body += "]}";
    auto response = TestHttpServer::Response::ok (body, "application/json");
    response.headers.push_back ({ "Access-Control-Allow-Origin", "juce://juce.backend" });
    server.route ("/api/catalogue", response);
    // Every track's render is this one; its query keeps each address its own.
    testing_support::RenderRecipe recipe;
    recipe.format = testing_support::RenderFormat::ogg;
    const auto render = testing_support::makeRender (recipe);
    server.route ("/r/120.ogg",
                  TestHttpServer::Response::ok (
                      std::string (static_cast<const char*> (render.getData()), render.getSize()), "audio/ogg"));
    setenv ("ZARNU_CATALOGUE_URL", server.url ("").c_str(), 1);

    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    auto& editor = window->getEditor();
    ASSERT_TRUE (studio.playUntilLogged ("[UI] T8 splash_dismissed")) << homeLogText();
    ASSERT_FALSE (studio.waitForLine (R"(E2E count 5,00\d tracks)").empty()) << homeLogText();
    const auto built = studio.waitForLine (R"(E2E measure list-build ([0-9.]+) ms)");
    ASSERT_FALSE (built.empty());
    const std::string buildMs = built[1];
    const auto pss = descendantsPssMiB();

    const auto welcome = studio.settledPlaceOf ("onboarding done");
    ASSERT_TRUE (welcome.has_value()) << homeLogText();
    clickAt (editor, *welcome);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent completeOnboarding")) << homeLogText();

    // A track far from the rows in view, played before its row has been in
    // view long enough to be asked for ahead: from the search field (a click
    // there gives the page the keyboard) Escape to the list, End, then ↑ to
    // the last catalogue track, which previews.
    const auto search = studio.settledPlaceOf ("search field");
    ASSERT_TRUE (search.has_value()) << homeLogText();
    const auto searchField = *search;
    clickAt (editor, searchField);
    ASSERT_TRUE (studio.playUntil ([] { return focusReport (homeLogText()) == "search with keyboard"; }))
        << "the focus: " << focusReport (homeLogText()) << "\n"
        << homeLogText();
    testing_support::XTestInput keyboard;
    for (const auto* key :
         { "Escape", "End", "Up", "Up", "Up" }) // the last three are the seeded free tracks: no renders
        keyboard.key (key);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent playElement")) << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("E2E event playbackStarted")) << homeLogText();
    const auto latency = studio.waitForLine (R"(E2E event trackPlayLatency (\{[^\n]*\}))");
    ASSERT_FALSE (latency.empty());
    const std::string latencyJson = latency[1];

    // Typing into the search field, once the click has given it the keyboard
    // (the keys would go elsewhere before).
    clickAt (editor, searchField);
    ASSERT_TRUE (studio.playUntil ([] { return focusReport (homeLogText()) == "search with keyboard"; }))
        << "the focus: " << focusReport (homeLogText()) << "\n"
        << homeLogText();
    for (const auto c : std::string ("loop 12"))
    {
        keyboard.type (c);
        studio.playUntil ([] { return false; }, 0.05);
    }
    const auto filtered = studio.waitForLine (R"(E2E count (\d+) of 5,00\d tracks)");
    EXPECT_FALSE (filtered.empty()) << homeLogText();
    const auto filterMs =
        studio.waitForLine (R"(E2E measure filter ([0-9.]+) ms\D[^\n]*\n(?![\s\S]*E2E measure filter))");

    std::cout << "[ FIGURES  ] real page with 5,000 tracks: list built in " << buildMs << " ms, last filter "
              << (filterMs.empty() ? std::string ("?") : std::string (filterMs[1])) << " ms, web processes " << pss
              << " MiB PSS (" << descendantsPssMiB() << " after filtering); a track far down the list: click -> "
              << "playbackStarted " << latencyJson << "\n";
    window.reset();
}

//==============================================================================
// The page's volume slider and the "volume" parameter, both ways: it opens at
// the parameter's value, follows the host's automation, and a drag is one
// change gesture for the host from press to release.
struct GestureCounter final : juce::AudioProcessorListener
{
    std::atomic<int> begins { 0 }, ends { 0 }, values { 0 };
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

void volumeScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto* volume = host.findParameter ("Volume");
    ASSERT_NE (volume, nullptr);
    volume->setValueNotifyingHost (0.35f);
    studio.playUntil ([] { return false; }, 0.2);

    GestureCounter gestures;
    host.getInstance().addListener (&gestures);
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    auto& editor = window->getEditor();
    ASSERT_TRUE (studio.playUntilLogged ("[UI] T8 splash_dismissed")) << homeLogText();
    EXPECT_FALSE (studio.waitForLine (R"(E2E volume 0\.35 c_rel)").empty()) << homeLogText();

    // The host's automation, while the window is open.
    const auto automatedAt = juce::Time::getMillisecondCounterHiRes();
    volume->setValueNotifyingHost (0.6f);
    EXPECT_FALSE (studio.waitForLine (R"(E2E volume 0\.6 c_rel)").empty()) << homeLogText();
    const auto followedMs = juce::Time::getMillisecondCounterHiRes() - automatedAt;

    if (const auto welcome = studio.settledPlaceOf ("onboarding done"))
    {
        clickAt (editor, *welcome);
        ASSERT_TRUE (studio.playUntilLogged ("E2E sent completeOnboarding")) << homeLogText();
    }
    const auto low = studio.settledPlaceOf ("volume low");
    const auto high = studio.settledPlaceOf ("volume high");
    ASSERT_TRUE (low.has_value() && high.has_value()) << homeLogText();
    gestures.begins = gestures.ends = gestures.values = 0;

    // Press near the low end, move in steps to the high end, release.
    const auto from = editor.getScreenPosition() + *low;
    const auto to = editor.getScreenPosition() + *high;
    testing_support::XTestInput hand;
    hand.moveTo (from.x, from.y);
    hand.press();
    for (int i = 1; i <= 10; ++i)
    {
        hand.moveTo (from.x + (to.x - from.x) * i / 10, from.y);
        studio.playUntil ([] { return false; }, 0.04);
    }
    hand.release();
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent endVolumeGesture")) << homeLogText();
    studio.playUntil ([] { return false; }, 0.3);
    host.getInstance().removeListener (&gestures);

    EXPECT_EQ (gestures.begins.load(), 1);
    EXPECT_EQ (gestures.ends.load(), 1);
    EXPECT_GE (gestures.values.load(), 2);
    EXPECT_GT (volume->getValue(), 0.9f);
    std::cout << "[ FIGURES  ] host automation -> page slider in " << juce::roundToInt (followedMs)
              << " ms; a drag: " << gestures.begins.load() << " gesture, " << gestures.values.load() << " values\n";
    window.reset();
}

TEST (PageInHost, VolumeSliderFollowsTheParameterAndADragIsOneGesture)
{
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (volumeScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

TEST (PageInHost, FiveThousandTracksInTheRealWebEngine)
{
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (longListScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
} // namespace
