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
#include "support/host/Studio.h"
#include "support/host/XServerEnvironment.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <csignal>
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

// A copy of the built bundle whose page also loads the probe, and the other
// scripts of this folder named.
juce::File bundleWithProbe (std::initializer_list<const char*> moreScripts = {})
{
    const auto copy = testing_support::copyOfBuiltBundle ("page-probe");
    const auto ui = testing_support::uiFolderOf (copy);
    juce::String tags;
    std::vector<std::string> scripts { "probe.js" };
    scripts.insert (scripts.end(), moreScripts.begin(), moreScripts.end());
    for (const auto& script : scripts)
    {
        fs::copy_file (fs::path (ZARNU_E2E_PAGE_DIR) / script, ui / ("e2e-" + script));
        tags << "<script type=\"module\" src=\"e2e-" << script << "\"></script>\n";
    }
    const juce::File index (juce::String ((ui / "index.html").string()));
    const auto page = index.loadFileAsString();
    EXPECT_TRUE (page.contains ("</head>"));
    index.replaceWithText (page.replace ("</head>", tags + "</head>"), false, false, "\n");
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
    // edit: changes the content folder before the service reads it.
    explicit DemoCatalogue (const std::function<void (const juce::File&)>& edit = {})
    {
        content = juce::File (juce::String (testing_support::temporaryHome())).getChildFile ("content");
        content.createDirectory();
        juce::ChildProcess tool;
        juce::StringArray toolArgs { ZARNU_CONTENT_TOOL, "--catalogue", content.getFullPathName(), "--tracks", "4" };
        if (! tool.start (toolArgs) || ! tool.waitForProcessToFinish (60000) || tool.getExitCode() != 0)
            return;
        if (edit)
            edit (content);
        start ("0");
    }

    ~DemoCatalogue() { stop(); }

    void stop()
    {
        if (service != nullptr)
            service->kill();
        service.reset();
    }

    // On the same address as before.
    bool restart()
    {
        stop();
        const auto port = baseUrl.substr (baseUrl.rfind (':') + 1);
        return start (port);
    }

    std::string baseUrl;
    int tracks = 0;
    juce::File content;

private:
    bool start (const std::string& port)
    {
        service = std::make_unique<juce::ChildProcess>();
        juce::StringArray args { ZARNU_NODE,  juce::String (ZARNU_SOURCE_ROOT) + "/tools/catalogue-service/main.mjs",
                                 "--content", content.getFullPathName(),
                                 "--port",    juce::String (port) };
        if (! service->start (args, juce::ChildProcess::wantStdOut))
            return false;
        // One byte at a time: a larger read waits for the whole buffer.
        std::string line;
        for (char c = 0; line.size() < 300 && service->readProcessOutput (&c, 1) == 1 && c != '\n';)
            line += c;
        std::smatch match;
        if (! std::regex_search (
                line, match, std::regex (R"(listening on (http://127\.0\.0\.1:\d+) \((\d+) tracks\))")))
            return false;
        baseUrl = match[1];
        tracks = std::stoi (match[2]);
        return true;
    }

    std::unique_ptr<juce::ChildProcess> service;
};

//==============================================================================
// The host's side of a session, with what the page probe reports.
class Studio : public testing_support::Studio
{
public:
    explicit Studio (PluginHost& h) : testing_support::Studio (h, hostRate, ::blockSize) {}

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
    // The last filter's figure, read from its own line: a look-ahead over the
    // rest of the log recurses once per character in std::regex.
    studio.waitForLine (R"(E2E measure filter [0-9.]+ ms)");
    const auto log = homeLogText();
    const auto lastFilter = log.rfind ("E2E measure filter ");
    std::smatch filterMs;
    const auto filterLine = lastFilter == std::string::npos
                                ? std::string()
                                : log.substr (lastFilter, log.find ('\n', lastFilter) - lastFilter);
    std::regex_search (filterLine, filterMs, std::regex (R"(E2E measure filter ([0-9.]+) ms)"));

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

//==============================================================================
// The library with no service: a downloaded track and a seeded free track are
// listed by what they kept, preview from their own renders in time with the
// host, and the service coming back is noticed without a click.
namespace
{
std::string fieldOf (const juce::var& meta, const char* name) { return meta[name].toString().toStdString(); }

// Every render of the demo content replaced by clicks on its beats (WAV
// behind the ".ogg" name), so that the host's output shows its beat grid.
void clickRenders (const juce::File& content)
{
    for (const auto& file : content.getChildFile ("tracks").findChildFiles (juce::File::findFiles, true, "*.ogg"))
    {
        testing_support::RenderRecipe recipe;
        recipe.bpm = file.getFileNameWithoutExtension().getIntValue();
        const auto bytes = testing_support::makeRender (recipe);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }
}

// Opens the editor, waits for the page, and answers the welcome if it comes.
std::unique_ptr<testing_support::EditorWindow> openEditor (PluginHost& host, Studio& studio, size_t since)
{
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    EXPECT_TRUE (studio.playUntilLogged ("[UI] T8 splash_dismissed", 20.0, since)) << homeLogText();
    return window;
}

void dismissWelcome (Studio& studio, juce::Component& editor)
{
    const auto welcome = studio.waitForLine (R"(E2E at onboarding done (\d+) (\d+))");
    ASSERT_FALSE (welcome.empty()) << homeLogText();
    clickAt (editor, { std::stoi (welcome[1]), std::stoi (welcome[2]) });
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent completeOnboarding")) << homeLogText();
}

// Clicks the row's play button and checks the preview plays from the track's
// own renders, every click on a host beat. Returns the click → first block
// latency the native side reports.
std::string previewFromLibrary (Studio& studio,
                                juce::Component& editor,
                                const std::string& trackId,
                                size_t since,
                                juce::int64* startedAt = nullptr)
{
    std::optional<juce::Point<int>> play;
    studio.playUntil ([&] { return (play = buttonAt (homeLogText().substr (since), trackId, "play")).has_value(); },
                      10.0);
    EXPECT_TRUE (play.has_value()) << homeLogText();
    if (! play)
        return {};
    const auto clickedMs = juce::Time::getMillisecondCounterHiRes();
    clickAt (editor, *play);
    const auto rendersFolder = "/.config/ZarnuPlugin/track-cache/" + trackId + "/.zarnu/renders/{bpm}.ogg";
    EXPECT_TRUE (studio.playUntilLogged (
        "E2E sent playElement {\"urlTemplate\":\"" + std::string (std::getenv ("HOME")) + rendersFolder, 10.0, since))
        << homeLogText();
    EXPECT_TRUE (studio.playUntilLogged ("E2E event playbackStarted", 10.0, since)) << homeLogText();
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    if (startedAt != nullptr)
        *startedAt = studio.now();
    studio.playUntil ([] { return false; }, 2.5);
    EXPECT_GT (studio.loudest, 0.05f) << "the preview is not heard";
    EXPECT_EQ (homeLogText().find ("[HTTP] start", since), std::string::npos) << "a render was fetched";

    const auto latency = studio.waitForLine (R"(E2E event trackPlayLatency (\{[^\n]*\}))");
    std::cout << "[ FIGURES  ] offline " << trackId << ": click -> playbackStarted at the page "
              << juce::String (startedMs - clickedMs, 0) << " ms, native "
              << (latency.empty() ? std::string ("(none)") : std::string (latency[1])) << "\n";
    return latency.empty() ? std::string() : std::string (latency[1]);
}

void expectClicksOnTheHostGrid (const Studio& studio, juce::int64 from, juce::int64 to)
{
    // Past the crossfade in: every host beat has its click, within a sample.
    const auto beats = studio.hostBeats (from, to);
    const auto clicks = studio.clicks (from, to);
    ASSERT_FALSE (beats.empty());
    ASSERT_EQ (clicks.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_LE (std::abs (clicks[i] - beats[i]), 1) << "beat " << i;
}

// The row's handle held and moved: the native side offers the cached track.
void dragOut (Studio& studio, juce::Component& editor, const std::string& trackId, size_t since)
{
    const auto at = buttonAt (homeLogText().substr (since), trackId, "grip");
    ASSERT_TRUE (at.has_value()) << homeLogText().substr (since);
    const auto grip = editor.getScreenPosition() + *at;
    testing_support::XTestInput hand;
    hand.moveTo (grip.x, grip.y);
    hand.press();
    studio.playUntil ([] { return false; }, 0.2);
    hand.moveBy (-12, 4);
    studio.step();
    hand.moveBy (-30, 8);
    EXPECT_TRUE (studio.playUntilLogged ("[DRAG] startCached: " + trackId, 5.0, since)) << homeLogText();
    hand.release();
    EXPECT_TRUE (studio.playUntilLogged ("E2E event dragEnded", 5.0, since)) << homeLogText();
    EXPECT_EQ (homeLogText().find ("E2E event dragFailed", since), std::string::npos) << homeLogText();
}

void downloadedTrackOfflineScenario (PluginHost& host, DemoCatalogue& catalogue)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);

    auto window = openEditor (host, studio, 0);
    dismissWelcome (studio, window->getEditor());
    const auto firstDownload = studio.waitForLine (R"(E2E at ([A-Za-z0-9_-]+) download (\d+) (\d+))");
    ASSERT_FALSE (firstDownload.empty()) << homeLogText();
    const std::string trackId = firstDownload[1];
    const auto meta =
        juce::JSON::parse (catalogue.content.getChildFile ("tracks/" + trackId + "/meta.json").loadFileAsString());
    clickAt (window->getEditor(), { std::stoi (firstDownload[2]), std::stoi (firstDownload[3]) });
    ASSERT_TRUE (studio.playUntilLogged ("E2E event trackCached {\"trackId\":\"" + trackId + "\"}", 60.0))
        << homeLogText();
    EXPECT_NE (homeLogText().find ("[CACHE] entry kept renders=3/3"), std::string::npos) << homeLogText();
    window.reset();

    // The service goes away; another session's instance opens its window (an
    // instance keeps its own page loaded between openings, so a new page is a
    // new instance).
    catalogue.stop();
    auto later = host.createSibling();
    ASSERT_NE (later, nullptr);
    later->prepare (hostRate, blockSize);
    later->transport().bpm = (double) meta["bpm"];
    later->transport().playing = true;
    Studio offline (*later);
    const auto since = homeLogText().size();
    window = openEditor (*later, offline, since);
    ASSERT_TRUE (offline.playUntilLogged ("E2E banner shown Offline", 20.0, since)) << homeLogText();
    const auto row = "E2E row " + trackId + " " + fieldOf (meta, "title") + "|" + fieldOf (meta, "key") + "|"
                     + fieldOf (meta, "bpm") + " BPM";
    ASSERT_TRUE (offline.playUntilLogged (row, 10.0, since)) << row << "\n" << homeLogText().substr (since);

    // From the start the page heard (a slow build may take longer to load
    // than a fixed lead), past the crossfade in.
    juce::int64 started = 0;
    previewFromLibrary (offline, window->getEditor(), trackId, since, &started);
    expectClicksOnTheHostGrid (offline, started + (juce::int64) (0.5 * hostRate), offline.now());
    dragOut (offline, window->getEditor(), trackId, since);

    // The service comes back: the page notices by itself.
    const auto backMs = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (catalogue.restart());
    EXPECT_TRUE (offline.playUntilLogged ("E2E banner hidden", 40.0, since)) << homeLogText().substr (since);
    std::cout << "[ FIGURES  ] offline page noticed the service back after "
              << juce::String (juce::Time::getMillisecondCounterHiRes() - backMs, 0) << " ms\n";
    std::ofstream (fs::path (ZARNU_E2E_ARTEFACTS_DIR) / "page-offline-e2e.log") << homeLogText();
    window.reset();
}

void freeTrackWithoutServiceScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    host.transport().bpm = 118.0;
    host.transport().playing = true;
    Studio studio (host);

    auto window = openEditor (host, studio, 0);
    ASSERT_TRUE (studio.playUntilLogged ("E2E banner shown Offline", 20.0)) << homeLogText();
    ASSERT_TRUE (studio.playUntilLogged ("E2E row zarnu-free-night-drive Night Drive Bass|Am|118 BPM", 20.0))
        << homeLogText();
    EXPECT_TRUE (studio.playUntilLogged ("E2E row zarnu-free-dust-and-neon Dust & Neon|Cm|100 BPM", 5.0))
        << homeLogText();
    dismissWelcome (studio, window->getEditor());

    studio.loudest = 0.0f;
    previewFromLibrary (studio, window->getEditor(), "zarnu-free-night-drive", 0);
    // The render for the host tempo, from the track's own folder.
    EXPECT_NE (homeLogText().find ("zarnu-free-night-drive/.zarnu/renders/118.ogg"), std::string::npos)
        << homeLogText();
    dragOut (studio, window->getEditor(), "zarnu-free-night-drive", 0);
    window.reset();
}
} // namespace

TEST (PageInHost, ADownloadedTrackListsAndPreviewsOfflineAndTheServiceComingBackIsNoticed)
{
    DemoCatalogue catalogue (clickRenders);
    ASSERT_FALSE (catalogue.baseUrl.empty()) << "the demo catalogue service did not start";
    setenv ("ZARNU_CATALOGUE_URL", catalogue.baseUrl.c_str(), 1);
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session ([&] (PluginHost& host) { downloadedTrackOfflineScenario (host, catalogue); }, 240);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

TEST (PageInHost, ASeededFreeTrackListsAndPreviewsWithNoServiceAtAll)
{
    // A fresh HOME, and nothing listening where the catalogue should be.
    setenv ("ZARNU_CATALOGUE_URL", "http://127.0.0.1:9", 1);
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session ([&] (PluginHost& host) { freeTrackWithoutServiceScenario (host); }, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
namespace
{
// A click on a row's play button until the page hears "playbackStarted",
// timed in the page from the press: for tracks whose render the prefetch
// already holds, and for tracks whose render is downloaded at the click (their
// server refuses them until the test clicks). The click is sent through XTest,
// so the message thread that answers it never waits for it. Figures, printed.
void clickToPlaybackStartedScenario (PluginHost& host)
{
    constexpr int tracksOfEachKind = 4; // eight rows: all in view with room to spare
    TestHttpServer server;
    std::mutex armedLock;
    std::set<std::string> armed; // tracks whose render is served from now on

    std::vector<std::string> warm, cold;
    std::string body = "{\"version\":1,\"tracks\":[";
    for (int i = 0; i < 2 * tracksOfEachKind; ++i)
    {
        const auto id = (i % 2 == 0 ? "warm-" : "cold-") + std::to_string (i / 2);
        (i % 2 == 0 ? warm : cold).push_back (id);
        body += (i > 0 ? "," : "") + std::string ("{\"id\":\"") + id + "\",\"title\":\"Loop " + id
                + "\",\"key\":\"Am\",\"bpm\":120,\"category\":\"drums\",\"renderBpms\":[120],"
                + "\"renderUrlTemplate\":\"" + server.url ("/r/{bpm}.wav?track=" + id) + "\"}";
    }
    body += "]}";
    auto catalogueResponse = TestHttpServer::Response::ok (body, "application/json");
    catalogueResponse.headers.push_back ({ "Access-Control-Allow-Origin", "juce://juce.backend" });
    server.route ("/api/catalogue", catalogueResponse);

    // A 16 s render, as the service sends them.
    const auto render = testing_support::makeRender (testing_support::RenderRecipe {});
    const std::string renderBytes (static_cast<const char*> (render.getData()), render.getSize());
    server.route ("/r/120.wav",
                  [&] (const TestHttpServer::Request& request)
                  {
                      const auto id = request.target.substr (request.target.find ("track=") + 6);
                      const std::lock_guard<std::mutex> guard (armedLock);
                      if (id.rfind ("cold-", 0) == 0 && armed.count (id) == 0)
                          return TestHttpServer::Response { 503, {}, "not yet" };
                      return TestHttpServer::Response::ok (renderBytes, "audio/wav");
                  });
    setenv ("ZARNU_CATALOGUE_URL", server.url ("").c_str(), 1);

    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    auto& editor = window->getEditor();
    ASSERT_TRUE (studio.playUntilLogged ("[UI] T8 splash_dismissed")) << homeLogText();
    const auto welcome = studio.settledPlaceOf ("onboarding done");
    ASSERT_TRUE (welcome.has_value()) << homeLogText();
    clickAt (editor, *welcome);
    ASSERT_TRUE (studio.playUntilLogged ("E2E sent completeOnboarding")) << homeLogText();

    // The rows in view are the working set: the warm renders are fetched ahead.
    for (const auto& id : warm)
        ASSERT_TRUE (studio.playUntilLogged ("[PREFETCH] cached url=" + server.url ("/r/120.wav?track=" + id)))
            << homeLogText();

    std::vector<double> nativeMs;
    const auto clickToStart = [&] (const std::string& id) -> double
    {
        const auto play = studio.settledPlaceOf (id + " play");
        EXPECT_TRUE (play.has_value()) << homeLogText();
        if (! play.has_value())
            return -1.0;
        {
            const std::lock_guard<std::mutex> guard (armedLock);
            armed.insert (id);
        }
        const auto since = homeLogText().size();
        clickAt (editor, *play);
        const std::regex started (R"(E2E playbackStarted ([0-9.]+) ms after the press)");
        std::smatch match;
        std::string tail;
        const bool heard = studio.playUntil (
            [&]
            {
                tail = homeLogText().substr (since);
                return std::regex_search (tail, match, started);
            },
            10.0);
        EXPECT_TRUE (heard) << id << ":\n" << tail;
        if (! heard)
            return -1.0;
        const auto ms = std::stod (match[1]);
        // Which way the render came: ahead of the click or at it.
        const bool hit = tail.find ("[HTTP] prefetch hit") != std::string::npos;
        EXPECT_EQ (hit, id.rfind ("warm-", 0) == 0) << id << ":\n" << tail;
        // Let it play a little, as a user listens before the next click.
        studio.playUntil ([] { return false; }, 0.3);
        // The native side's share: from the request's arrival to the event.
        std::smatch load;
        tail = homeLogText().substr (since);
        if (std::regex_search (tail, load, std::regex (R"(E2E event trackPlayLatency \{[^\n]*"loadMs":(\d+))")))
            nativeMs.push_back (std::stod (load[1]));
        return ms;
    };

    std::vector<double> prefetched, downloaded;
    for (int i = 0; i < tracksOfEachKind; ++i)
    {
        prefetched.push_back (clickToStart (warm[(size_t) i]));
        downloaded.push_back (clickToStart (cold[(size_t) i]));
    }

    const auto shown = [] (std::vector<double> values)
    {
        std::ostringstream text;
        for (const auto v : values)
            text << " " << juce::String (v, 1);
        if (values.empty())
            return std::string (" none");
        std::sort (values.begin(), values.end());
        text << " ms (median " << juce::String (values[values.size() / 2], 1) << " ms)";
        return text.str();
    };
    std::cout << "[ FIGURES  ] click -> \"playbackStarted\" at the page, render prefetched:" << shown (prefetched)
              << "; downloaded at the click:" << shown (downloaded)
              << "; of which from the request's arrival to the event sent (native side, all clicks):"
              << shown (nativeMs) << "\n";
    window.reset();
}
} // namespace

TEST (PageInHost, FiguresForAClickUntilThePageHearsPlaybackStarted)
{
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (clickToPlaybackStartedScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// Keys typed right after a click into the search field, in the same burst of
// input, all land in the field, and none reaches the host, where a letter is
// a command; a click on the field that has the keyboard keeps it.
namespace
{
void typingRightAfterTheClickScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto window = openEditor (host, studio, 0);
    dismissWelcome (studio, window->getEditor());
    const auto search = studio.settledPlaceOf ("search field");
    ASSERT_TRUE (search.has_value()) << homeLogText();
    window->keysReceived.clear();

    std::string typed;
    std::vector<double> firstKeyMs, pageMs;
    bool hostHasTheKeyboard = true;
    for (const auto* word : { "loop", "ed", "rec", "sx" })
    {
        // Every other round starts with the keyboard in the host's window, as
        // after a click there; the others click the field that has it.
        if (hostHasTheKeyboard)
        {
            window->unfocusAllComponents();
            studio.playUntil ([] { return false; }, 0.3);
        }
        hostHasTheKeyboard = ! hostHasTheKeyboard;
        const auto since = homeLogText().size();
        const auto clickedMs = juce::Time::getMillisecondCounterHiRes();
        clickAt (window->getEditor(), *search);
        testing_support::XTestInput keyboard;
        for (const auto* c = word; *c != 0; ++c)
            keyboard.type (*c);

        // Coming back from the host, the engine selects the field's text, as
        // a browser's address bar does: the word then replaces it.
        const auto holds = [&] (const std::string& text)
        {
            for (const auto& candidate : { typed + text, text })
                if (homeLogText().find ("E2E search holds [" + candidate + "]", since) != std::string::npos)
                    return candidate;
            return std::string();
        };
        studio.playUntil ([&] { return ! holds (std::string (1, word[0])).empty(); }, 5.0);
        firstKeyMs.push_back (juce::Time::getMillisecondCounterHiRes() - clickedMs);
        const auto sinceClick = homeLogText().substr (since);
        std::smatch afterPress;
        std::regex_search (
            sinceClick, afterPress, std::regex (R"(E2E search holds \[[^\]]*\] ([0-9.]+) ms after the press)"));
        pageMs.push_back (afterPress.empty() ? -1.0 : std::stod (afterPress[1]));
        EXPECT_TRUE (studio.playUntil ([&] { return ! holds (word).empty(); }, 5.0))
            << "after \"" << word << "\": " << homeLogText().substr (since);
        typed = holds (word);
        EXPECT_TRUE (window->keysReceived.empty())
            << window->keysReceived.size() << " keys reached the host after \"" << word << "\"";
        window->keysReceived.clear();
    }
    EXPECT_EQ (homeLogText().find ("E2E sent forwardKey"), std::string::npos) << homeLogText();

    std::cout << "[ FIGURES  ] click on the search field -> first key in it, seen in the log:";
    for (const auto ms : firstKeyMs)
        std::cout << " " << juce::String (ms, 0) << " ms";
    std::cout << "; at the page, press -> first key:";
    for (const auto ms : pageMs)
        std::cout << " " << juce::String (ms, 1) << " ms";
    std::cout << "\n";
    window.reset();
}
} // namespace

TEST (PageInHost, KeysTypedRightAfterAClickOnTheSearchFieldAllLandInIt)
{
    setenv ("ZARNU_CATALOGUE_URL", "http://127.0.0.1:9", 1);
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (typingRightAfterTheClickScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// Every size the settings offer, in every theme they offer: the window fits
// the screen with room for the host's title bar and toolbar, the page fills
// it with the player and some rows in view and nothing spilling over, a
// return to a size gives exactly the size it had before, and a picture of
// each lands in the test artefacts.
namespace
{
struct TourStep
{
    std::string scale, theme, background;
    int width = 0, height = 0;
    int playerTop = 0, playerBottom = 0, listTop = 0;
    int rows = 0;
    int contentWidth = 0, contentHeight = 0;
};

std::optional<TourStep> tourStep (const std::string& log, int index)
{
    const auto key = "E2E tour step " + std::to_string (index) + " ";
    const auto at = log.find (key);
    if (at == std::string::npos)
        return std::nullopt;
    const auto line = log.substr (at, log.find ('\n', at) - at);
    std::smatch m;
    if (! std::regex_search (line,
                             m,
                             std::regex (R"(scale (\S+) theme (\S+) view (\d+)x(\d+) player (-?\d+) (-?\d+) )"
                                         R"(list (-?\d+) -?\d+ rows (\d+) content (\d+)x(\d+) background (\S+))")))
        return std::nullopt;
    TourStep step;
    step.scale = m[1];
    step.theme = m[2];
    step.width = std::stoi (m[3]);
    step.height = std::stoi (m[4]);
    step.playerTop = std::stoi (m[5]);
    step.playerBottom = std::stoi (m[6]);
    step.listTop = std::stoi (m[7]);
    step.rows = std::stoi (m[8]);
    step.contentWidth = std::stoi (m[9]);
    step.contentHeight = std::stoi (m[10]);
    step.background = m[11];
    return step;
}

void screenshot (const juce::Component& editor, const std::string& name)
{
    fs::create_directories (ZARNU_E2E_ARTEFACTS_DIR);
    const auto area = editor.getScreenBounds();
    run ("import -window root -crop " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
         + juce::String (area.getX()) + "+" + juce::String (area.getY()) + " " + ZARNU_E2E_ARTEFACTS_DIR + "/" + name);
}

// What the editor leaves free below the display's usable height, for the
// host's title bar and toolbar around the plug-in's window.
constexpr int hostChromeMargin = 150;

void sizesAndThemesScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto* volume = host.findParameter ("Volume");
    ASSERT_NE (volume, nullptr);
    auto window = openEditor (host, studio, 0);
    auto& editor = window->getEditor();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto usable = display->userArea;
    std::map<std::string, std::pair<int, int>> sizeAt { { "1", { editor.getWidth(), editor.getHeight() } } };
    dismissWelcome (studio, editor);

    const auto tour = studio.waitForLine (R"(E2E tour of (\d+) steps)");
    ASSERT_FALSE (tour.empty()) << homeLogText();
    const auto steps = std::stoi (tour[1]);
    ASSERT_TRUE (studio.playUntilLogged ("E2E tour ready")) << homeLogText();

    std::map<std::string, std::string> backgroundOf;
    std::ostringstream figures;
    for (int i = 0; i < steps; ++i)
    {
        volume->setValueNotifyingHost (i % 2 == 0 ? 0.55f : 0.65f);
        std::optional<TourStep> step;
        ASSERT_TRUE (studio.playUntil ([&] { return (step = tourStep (homeLogText(), i)).has_value(); }))
            << "step " << i << "\n"
            << homeLogText();
        SCOPED_TRACE ("scale " + step->scale + ", theme " + step->theme);
        screenshot (editor, "page-" + step->theme + "-" + step->scale + "x.png");

        // The window is what the page lays out for, and fits the screen.
        EXPECT_EQ (editor.getWidth(), step->width);
        EXPECT_EQ (editor.getHeight(), step->height);
        EXPECT_LE (step->width, usable.getWidth());
        EXPECT_LE (step->height + hostChromeMargin, usable.getHeight());

        // The page fits the window: the player whole at the bottom, rows
        // above it, nothing to scroll the page itself by.
        EXPECT_GE (step->playerTop, step->listTop);
        EXPECT_LE (step->playerBottom, step->height);
        EXPECT_GE (step->rows, 1);
        EXPECT_LE (step->contentWidth, step->width);
        EXPECT_LE (step->contentHeight, step->height);

        const auto [first, added] = sizeAt.emplace (step->scale, std::make_pair (step->width, step->height));
        if (! added)
        {
            EXPECT_EQ (step->width, first->second.first) << "back at " << step->scale;
            EXPECT_EQ (step->height, first->second.second) << "back at " << step->scale;
        }
        const auto [colour, firstOfTheme] = backgroundOf.emplace (step->theme, step->background);
        if (! firstOfTheme)
        {
            EXPECT_EQ (step->background, colour->second) << "the theme changed with the size";
        }
        if (step->theme == backgroundOf.begin()->first && backgroundOf.size() == 1)
            figures << " " << step->scale << "=" << step->width << "x" << step->height;
    }

    // A size the display cannot hold is applied as the largest it can, and
    // the log says so.
    for (const auto& [scale, size] : sizeAt)
        if (const auto asked = std::stod (scale); size.first < (int) (asked * 410.0))
        {
            EXPECT_NE (homeLogText().find ("[UI-SCALE] factor=" + juce::String (asked, 2).toStdString() + " asked; "),
                       std::string::npos)
                << scale;
        }

    std::set<std::string> backgrounds;
    for (const auto& [theme, colour] : backgroundOf)
        backgrounds.insert (colour);
    EXPECT_EQ (backgrounds.size(), backgroundOf.size()) << "two themes look the same";
    std::cout << "[ FIGURES  ] window per size on a " << usable.getWidth() << "x" << usable.getHeight()
              << " display:" << figures.str() << "\n";
    window.reset();
}
} // namespace

TEST (PageInHost, EverySizeAndThemeFitsTheWindowAndTheScreen)
{
    const DemoCatalogue catalogue;
    ASSERT_FALSE (catalogue.baseUrl.empty()) << "the demo catalogue service did not start";
    setenv ("ZARNU_CATALOGUE_URL", catalogue.baseUrl.c_str(), 1);
    const auto bundle = bundleWithProbe ({ "scale-tour.js" });
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (sizesAndThemesScenario, 240);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// The keyboard in a window of the host's own (its arrangement, say), and the
// page's helper slow to hear of the click: stopped for a moment around it, as
// a busy machine may hold it. Keys typed right after the click still wait for
// it and land in the search field; none reaches the host's window.
namespace
{
struct HostMainWindow final : juce::Component
{
    HostMainWindow()
    {
        setWantsKeyboardFocus (true);
        setBounds (1000, 40, 200, 120);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.push_back (key.getKeyCode());
        return true;
    }

    std::vector<int> keys;
};

// The processes below this one whose name starts with `name`.
std::vector<pid_t> descendantsNamed (const std::string& name)
{
    std::vector<pid_t> found;
    std::map<pid_t, pid_t> parentOf;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
            if (const pid_t pid = std::atoi (entry->d_name); pid > 0)
            {
                std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
                std::string line;
                std::getline (stat, line);
                if (const auto close = line.rfind (')'); close != std::string::npos)
                {
                    std::istringstream rest (line.substr (close + 2));
                    std::string state;
                    pid_t parent = 0;
                    rest >> state >> parent;
                    parentOf[pid] = parent;
                }
            }
        closedir (dir);
    }
    for (const auto& [pid, first] : parentOf)
    {
        std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
        std::string command;
        std::getline (comm, command);
        if (command.rfind (name.substr (0, 15), 0) != 0)
            continue;
        for (auto p = first; p > 1; p = parentOf.count (p) ? parentOf[p] : 0)
            if (p == getpid())
            {
                found.push_back (pid);
                break;
            }
    }
    return found;
}

void slowHelperScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto window = openEditor (host, studio, 0);
    dismissWelcome (studio, window->getEditor());
    const auto search = studio.settledPlaceOf ("search field");
    ASSERT_TRUE (search.has_value()) << homeLogText();
    const auto helpers = descendantsNamed ("zarnu-webview-helper");
    ASSERT_FALSE (helpers.empty());

    HostMainWindow arrangement;
    std::string typed;
    for (const auto* word : { "ab", "cd" })
    {
        // Given again until it holds: a window just put on the screen takes
        // no focus before the server has mapped it.
        ASSERT_TRUE (studio.playUntil (
            [&]
            {
                if (auto* peer = arrangement.getPeer())
                    testing_support::XTestInput().giveKeyboardTo ((unsigned long) peer->getNativeHandle());
                return focusReport (homeLogText()).find ("without") != std::string::npos;
            },
            5.0))
            << "the page kept the keyboard: " << focusReport (homeLogText());
        const auto since = homeLogText().size();

        for (const auto pid : helpers)
            kill (pid, SIGSTOP);
        clickAt (window->getEditor(), *search);
        testing_support::XTestInput keyboard;
        for (const auto* c = word; *c != 0; ++c)
            keyboard.type (*c);
        studio.playUntil ([] { return false; }, 0.2);
        for (const auto pid : helpers)
            kill (pid, SIGCONT);

        // Coming back from the host, the engine selects the field's text: the
        // word then replaces it.
        std::string holds;
        EXPECT_TRUE (studio.playUntil (
            [&]
            {
                for (const auto& candidate : { typed + word, std::string (word) })
                    if (homeLogText().find ("E2E search holds [" + candidate + "]", since) != std::string::npos)
                        holds = candidate;
                return ! holds.empty();
            },
            5.0))
            << "after \"" << word << "\": " << homeLogText().substr (since);
        typed = holds;
        EXPECT_TRUE (arrangement.keys.empty())
            << arrangement.keys.size() << " keys reached the host's window after \"" << word << "\"";
        EXPECT_TRUE (window->keysReceived.empty())
            << window->keysReceived.size() << " keys reached the plug-in's window in the host after \"" << word << "\"";
        arrangement.keys.clear();
        window->keysReceived.clear();
    }
    EXPECT_EQ (homeLogText().find ("E2E sent forwardKey"), std::string::npos) << homeLogText();

    // The wheel's turns over the list are presses too: each lets the pointer
    // go again, and the next click still lands.
    const auto row = buttonAt (homeLogText(), "zarnu-free-night-drive", "play");
    ASSERT_TRUE (row.has_value()) << homeLogText();
    ASSERT_TRUE (studio.playUntil (
        [&]
        {
            if (auto* peer = arrangement.getPeer())
                testing_support::XTestInput().giveKeyboardTo ((unsigned long) peer->getNativeHandle());
            return focusReport (homeLogText()).find ("without") != std::string::npos;
        },
        5.0));
    testing_support::XTestInput wheel;
    const auto over = window->getEditor().getScreenPosition() + *row + juce::Point<int> (60, 0);
    wheel.moveTo (over.x, over.y);
    for (const auto button : { 5u, 5u, 4u, 4u, 5u })
    {
        wheel.press (button);
        wheel.release (button);
    }
    clickAt (window->getEditor(), *search);
    EXPECT_TRUE (studio.playUntil ([] { return focusReport (homeLogText()) == "search with keyboard"; }, 5.0))
        << "the focus: " << focusReport (homeLogText());
    window.reset();
}
} // namespace

TEST (PageInHost, KeysTypedRightAfterAClickWaitForAHelperSlowToHearOfIt)
{
    setenv ("ZARNU_CATALOGUE_URL", "http://127.0.0.1:9", 1);
    const auto bundle = bundleWithProbe();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (slowHelperScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

//==============================================================================
// The demo service's catalogue carries each track's waveform and the day it
// was added, as the content tool measured and dated them; values it cannot
// vouch for are left out of the entry, and the track stays.
namespace
{
juce::var fetchCatalogue (const std::string& baseUrl)
{
    juce::ChildProcess fetch;
    const juce::StringArray args { ZARNU_NODE,
                                   "-e",
                                   "fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t))",
                                   juce::String (baseUrl) + "/api/catalogue" };
    if (! fetch.start (args))
        return {};
    return juce::JSON::parse (fetch.readAllProcessOutput());
}
} // namespace

TEST (DemoCatalogue, ListsEachTracksWaveformAndDateAndLeavesOutWhatItCannotVouchFor)
{
    const std::map<std::string, std::pair<juce::var, juce::var>> spoilt {
        // id -> the peaks and date written over the tool's
        { "zarnu-free-dusty-break", { juce::var (juce::Array<juce::var> { 0.5, 1.5 }), juce::var ("soon") } },
        { "zarnu-free-night-drive", { juce::var ("0.1 0.2"), juce::var ("2026-13-45") } },
    };
    const DemoCatalogue catalogue (
        [&] (const juce::File& content)
        {
            for (const auto& [id, values] : spoilt)
            {
                const auto file = content.getChildFile ("tracks/" + juce::String (id) + "/meta.json");
                auto meta = juce::JSON::parse (file);
                ASSERT_NE (meta.getDynamicObject(), nullptr);
                meta.getDynamicObject()->setProperty ("peaks", values.first);
                meta.getDynamicObject()->setProperty ("added", values.second);
                ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (meta)));
            }
        });
    ASSERT_FALSE (catalogue.baseUrl.empty()) << "the demo catalogue service did not start";

    const auto listed = fetchCatalogue (catalogue.baseUrl);
    const auto* tracks = listed["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    ASSERT_EQ (tracks->size(), catalogue.tracks);
    std::set<std::string> dates;
    for (const auto& track : *tracks)
    {
        const auto id = track["id"].toString().toStdString();
        SCOPED_TRACE (id);
        if (spoilt.count (id) > 0)
        {
            EXPECT_FALSE (track.hasProperty ("peaks"));
            EXPECT_FALSE (track.hasProperty ("added"));
            continue;
        }
        const auto* peaks = track["peaks"].getArray();
        ASSERT_NE (peaks, nullptr);
        EXPECT_EQ (peaks->size(), 128);
        for (const auto& peak : *peaks)
        {
            EXPECT_TRUE (peak.isDouble() || peak.isInt());
            EXPECT_TRUE ((double) peak >= 0.0 && (double) peak <= 1.0) << peak.toString();
            EXPECT_DOUBLE_EQ (std::round ((double) peak * 100.0), (double) peak * 100.0) << peak.toString();
        }
        EXPECT_TRUE (std::regex_match (track["added"].toString().toStdString(), std::regex (R"(\d{4}-\d{2}-\d{2})")));
        dates.insert (track["added"].toString().toStdString());
    }
    EXPECT_EQ (dates.size() + spoilt.size(), (size_t) catalogue.tracks);
}

//==============================================================================
// Figures: a click on a row, sent through XTest, to the row in its selected
// look in the real web view: when the page hears the press, when the row is
// drawn selected, and the frame after. Printed, not checked.
namespace
{
double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (system_clock::now().time_since_epoch()).count();
}

std::string figuresOf (std::vector<double> values)
{
    if (values.empty())
        return "none";
    std::sort (values.begin(), values.end());
    return "median " + juce::String (values[values.size() / 2], 1).toStdString() + " ms, worst "
           + juce::String (values.back(), 1).toStdString() + " ms";
}

void clickReactionScenario (PluginHost& host)
{
    host.prepare (hostRate, blockSize);
    Studio studio (host);
    auto window = openEditor (host, studio, 0);
    dismissWelcome (studio, window->getEditor());

    const std::string rows[] = { "zarnu-free-night-drive", "zarnu-free-dusty-break" };
    constexpr int clicks = 12;
    std::vector<double> heard, selected, painted;
    for (int i = 0; i < clicks; ++i)
    {
        const auto& id = rows[i % 2];
        const auto at = studio.settledPlaceOf (id + " title");
        ASSERT_TRUE (at.has_value()) << homeLogText();
        const auto since = homeLogText().size();
        const auto sent = epochMs();
        clickAt (window->getEditor(), *at);

        const auto key = "E2E reaction " + id + " ";
        std::string line;
        ASSERT_TRUE (studio.playUntil (
            [&]
            {
                const auto log = homeLogText();
                const auto found = log.find (key, since);
                if (found != std::string::npos)
                    line = log.substr (found, log.find ('\n', found) - found);
                return ! line.empty();
            },
            10.0))
            << "click " << i << " on " << id << " showed nothing\n"
            << homeLogText().substr (since);
        std::smatch m;
        ASSERT_TRUE (std::regex_search (
            line, m, std::regex (R"(pressed ([0-9.]+) clicked [0-9.]+ selected ([0-9.]+) painted ([0-9.]+))")))
            << line;
        heard.push_back (std::stod (m[1]) - sent);
        selected.push_back (std::stod (m[2]) - sent);
        painted.push_back (std::stod (m[3]) - sent);
        // Apart enough not to be taken for a double click.
        studio.playUntil ([] { return false; }, 0.5);
    }

    std::ifstream loadavg ("/proc/loadavg");
    std::string load;
    std::getline (loadavg, load);
    std::cout << "[ FIGURES  ] click on a row -> the page hears the press: " << figuresOf (heard)
              << "; -> row drawn selected: " << figuresOf (selected) << "; -> the frame after: " << figuresOf (painted)
              << " (" << clicks << " XTest clicks under Xvfb, load " << load.substr (0, load.find (' ')) << ")\n";
    window.reset();
}
} // namespace

TEST (PageInHost, FiguresOfAClickOnARowToItsSelectedLook)
{
    setenv ("ZARNU_CATALOGUE_URL", "http://127.0.0.1:9", 1);
    const auto bundle = bundleWithProbe ({ "reaction.js" });
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);
    HostSession session (clickReactionScenario, 120);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}
