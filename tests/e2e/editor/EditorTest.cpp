// The editor in a host, under X: the real bundle (with a test page in its UI
// folder) is loaded through VST 3 hosting, its editor is put in a window, and
// the page reports what it sees through "uiLog" lines in the diagnostics log.

#include "support/TemporaryHome.h"
#include "support/XTestInput.h"
#include "support/host/BundleCopy.h"
#include "support/host/HostSession.h"
#include "support/host/PluginHost.h"
#include "support/host/XServerEnvironment.h"
#include "support/http/TestHttpServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using testing_support::countOf;
using testing_support::homeLogText;
namespace fs = std::filesystem;
using testing_support::HostSession;
using testing_support::PluginHost;

const auto* const xServer = ::testing::AddGlobalTestEnvironment (new testing_support::XServerEnvironment);

//==============================================================================
// A copy of the built bundle whose UI folder holds one of the test pages.
juce::File bundleWithPage (const char* pageFolder)
{
    const auto copy = testing_support::copyOfBuiltBundle (pageFolder);
    const auto ui = testing_support::uiFolderOf (copy);
    fs::remove_all (ui);
    fs::copy (fs::path (ZARNU_E2E_SOURCE_DIR) / pageFolder, ui, fs::copy_options::recursive);
    return juce::File (copy.string());
}

//==============================================================================
// What a DAW gives the editor: a top-level window holding it, resized with it.
// The key presses that reach this window are recorded.
class HostWindow final : public juce::Component, private juce::KeyListener
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editorToShow) : editor (editorToShow)
    {
        setOpaque (true);
        // JUCE's hosted editor eats keys while it has the focus; a host's own
        // shortcuts see them first, as this listener does.
        editor->addKeyListener (this);
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~HostWindow() override
    {
        editor->removeKeyListener (this);
        editor.reset();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (child->getWidth(), child->getHeight());
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add ("down " + key.getTextDescription());
        return true;
    }

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return keyPressed (key); }

    juce::AudioProcessorEditor& getEditor() { return *editor; }
    juce::StringArray keys;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
// Runs the host's message loop until done() holds; false at the time-out.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

bool waitForLog (const std::string& text, int timeoutMs = 20000)
{
    return pumpUntil ([&] { return homeLogText().find (text) != std::string::npos; }, timeoutMs);
}

std::string run (const juce::String& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    return process.readAllProcessOutput().trim().toStdString();
}

// The height limit at scale 1.25 on this display: its usable height less 150.
int screenCapAt125()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? std::min (display->userArea.getHeight() - 150, 1500) : 1500;
}

std::string focusedWindowName() { return run ("xdotool getwindowfocus getwindowname"); }

// The native text field's windows that are mapped.
std::vector<std::string> visibleTextFields()
{
    std::vector<std::string> windows;
    std::istringstream ids (run ("xdotool search --onlyvisible --name nativeEmailInput"));
    for (std::string id; ids >> id;)
        windows.push_back (id);
    return windows;
}

void setTempo (PluginHost& host, double bpm)
{
    host.transport().bpm = bpm;
    host.process (512);
}

// The "rel_ms" or "c_rel_ms" value of the first log line containing marker.
double relMsOf (const std::string& log, const std::string& marker)
{
    const auto at = log.find (marker);
    if (at == std::string::npos)
        return -1.0;
    const auto line = log.substr (at, log.find ('\n', at) - at);
    std::smatch match;
    if (std::regex_search (line, match, std::regex ("rel_ms=([0-9.]+)")))
        return std::stod (match[1]);
    return -1.0;
}

// Processes below this one: the web view helper and its WebKit processes.
std::vector<std::string> descendantProcesses()
{
    std::map<int, std::pair<int, std::string>> processes; // pid -> (parent, name)
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto open = line.find ('('), close = line.rfind (')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream rest (line.substr (close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (state != "Z")
                processes[pid] = { parent, line.substr (open + 1, close - open - 1) };
        }
        closedir (dir);
    }

    std::vector<std::string> found;
    for (const auto& [pid, info] : processes)
        for (auto parent = info.first; parent > 1; parent = processes.count (parent) ? processes[parent].first : 0)
            if (parent == getpid())
            {
                found.push_back (info.second + " (" + std::to_string (pid) + ")");
                break;
            }
    return found;
}

int openFileCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator ("/proc/self/fd"))
        ++count;
    return count;
}

std::string onlyLinesWith (const std::string& log, const std::string& text)
{
    std::istringstream lines (log);
    std::string kept;
    for (std::string line; std::getline (lines, line);)
        if (line.find (text) != std::string::npos)
            kept += line + "\n";
    return kept;
}

//==============================================================================
// The page (page/scenario.js) runs its part on its own; the host drives it by
// tempo changes and checks the native side meanwhile.
void pageScenario (PluginHost& host)
{
    // Links open through xdg-open; this one only notes them.
    const auto home = juce::File (std::getenv ("HOME"));
    const auto bin = home.getChildFile ("bin");
    bin.createDirectory();
    const auto opened = home.getChildFile ("opened-links");
    bin.getChildFile ("xdg-open")
        .replaceWithText (
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.getFullPathName() + "'\n", false, false, "\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    setenv ("PATH", (bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH"))).toRawUTF8(), 1);

    host.prepare (48000.0, 512);
    setTempo (host, 120.0);

    auto window = std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
    auto& editor = window->getEditor();
    EXPECT_EQ (editor.getWidth(), 410);

    // Hidden: the page's events act, nothing reaches the page. Between the two
    // tempo changes the editor polls several times, so "bpmChanged" 125 goes
    // out while the page is hidden; 126 is the page's cue to show itself.
    ASSERT_TRUE (waitForLog ("E2E hidden_listening")) << homeLogText();
    setTempo (host, 125.0);
    pumpFor (400);
    setTempo (host, 126.0);

    ASSERT_TRUE (waitForLog ("E2E visible_ready")) << homeLogText();
    auto* volume = host.findParameter ("Volume");
    ASSERT_NE (volume, nullptr);
    EXPECT_NEAR (volume->getValue(), 0.3f, 0.011f);

    // Visible: events reach the page; it asks for a scale.
    setTempo (host, 128.0);
    ASSERT_TRUE (waitForLog ("E2E scale_requested"));
    EXPECT_TRUE (pumpUntil ([&] { return editor.getWidth() == 512; }, 5000)) << editor.getWidth();
    // Band M's first height, 875, unless the display (less 150) caps it.
    EXPECT_EQ (editor.getHeight(), std::min (875, screenCapAt125()));

    setTempo (host, 129.0);
    ASSERT_TRUE (waitForLog ("E2E text_requested"));
    EXPECT_TRUE (pumpUntil ([&] { return editor.getWidth() == 410; }, 5000)) << editor.getWidth();

    // The host may change the height only, within the limits.
    editor.setSize (600, 1300);
    pumpFor (200);
    EXPECT_EQ (editor.getWidth(), 410);
    EXPECT_EQ (editor.getHeight(), 1200);
    editor.setSize (410, 700);
    pumpFor (100);
    ASSERT_TRUE (pumpUntil ([] { return focusedWindowName() == "nativeEmailInput"; }, 5000))
        << "the focus is on '" << focusedWindowName() << "'";

    // One letter at a time, so that each change is seen on its own.
    run ("xdotool type a");
    EXPECT_TRUE (waitForLog ("E2E event nativeTextChanged {\"value\":\"a\"}", 5000));
    run ("xdotool type b");
    EXPECT_TRUE (waitForLog ("E2E event nativeTextChanged {\"value\":\"ab\"}", 5000));
    pumpFor (200);
    const auto bounds = window->getScreenBounds();
    const auto screenshot = juce::File (ZARNU_E2E_ARTEFACTS_DIR).getChildFile ("editor-with-page.png");
    screenshot.getParentDirectory().createDirectory();
    run ("import -window root -crop " + juce::String (bounds.getWidth()) + "x" + juce::String (bounds.getHeight()) + "+"
         + juce::String (bounds.getX()) + "+" + juce::String (bounds.getY()) + " +repage "
         + screenshot.getFullPathName());
    run ("xdotool key Return");
    EXPECT_TRUE (waitForLog ("E2E event nativeTextSubmit {\"value\":\"ab\"}", 5000));
    EXPECT_TRUE (pumpUntil ([] { return visibleTextFields().empty(); }, 5000));

    // A second request moves and refills the one field.
    setTempo (host, 130.0);
    ASSERT_TRUE (waitForLog ("E2E second_text_requested"));
    ASSERT_TRUE (pumpUntil ([] { return focusedWindowName() == "nativeEmailInput"; }, 5000));
    EXPECT_EQ (visibleTextFields().size(), 1u);
    EXPECT_NE (run ("xdotool getwindowfocus getwindowgeometry").find ("Geometry: 250x30"), std::string::npos);
    run ("xdotool type x");
    EXPECT_TRUE (waitForLog ("E2E event nativeTextChanged {\"value\":\"prex\"}", 5000));

    // The focus moving elsewhere (to the host's own window here) hides the
    // field without an event.
    run ("xdotool windowfocus " + juce::String ((juce::pointer_sized_uint) window->getPeer()->getNativeHandle()));
    EXPECT_TRUE (pumpUntil ([] { return visibleTextFields().empty(); }, 5000));

    setTempo (host, 131.0);
    ASSERT_TRUE (waitForLog ("E2E keys_and_links_sent"));
    // The key-up arrives too, but JUCE's hosted editor takes key-state changes
    // before any listener could see them.
    EXPECT_TRUE (pumpUntil ([&] { return window->keys.contains ("down spacebar"); }, 5000))
        << window->keys.joinIntoString (", ");
    EXPECT_TRUE (waitForLog ("open_url_cxx_result attempted=false ok=false", 5000));
    EXPECT_TRUE (pumpUntil ([&] { return opened.existsAsFile(); }, 5000));
    EXPECT_EQ (opened.loadFileAsString(), "https://someone:pw@login.example.com/callback?code=NOT-FOR-THE-LOG\n");

    // Clicking into the page's own text field gives the page the keyboard, as
    // a native web view does.
    setTempo (host, 132.0);
    ASSERT_TRUE (waitForLog ("E2E own_field_at "));
    std::smatch at;
    const auto text = homeLogText();
    ASSERT_TRUE (std::regex_search (text, at, std::regex (R"(E2E own_field_at (\d+) (\d+))")));
    const auto click = editor.getScreenPosition() + juce::Point<int> (std::stoi (at[1]), std::stoi (at[2]));
    testing_support::XTestInput().clickAt (click.x, click.y);
    ASSERT_TRUE (waitForLog ("E2E own_field_focused", 5000)) << "the focus is on '" << focusedWindowName() << "'";
    run ("xdotool type q");
    EXPECT_TRUE (waitForLog ("E2E own_field q", 5000)) << "the focus is on '" << focusedWindowName() << "'";
}

TEST (EditorInHost, PageBridgeTextFieldKeysAndLinks)
{
    const auto bundle = bundleWithPage ("page");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (pageScenario);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
    const auto log = session.logText();
    const auto page = onlyLinesWith (log, "[UI] E2E");

    // The initial state was there before the page's first script, with the volume parameter's value.
    EXPECT_NE (
        page.find ("E2E T2 first_script initialState={\"currentHostBpm\":120,\"alsFormat\":false,\"volume\":0.8}"),
        std::string::npos)
        << page;

    // While hidden: the events acted natively, but nothing reached the page.
    EXPECT_EQ (page.find ("\"bpm\":125"), std::string::npos) << page;
    EXPECT_EQ (page.find ("early_peaks_resolved"), std::string::npos) << page;
    const auto settings = juce::JSON::parse (juce::File (session.home() + "/.config/ZarnuPlugin/settings.json"));
    EXPECT_EQ (settings["filterStateJson"].toString(), "{\"e2e\":1}");

    // Visible: native functions resolve and events arrive.
    EXPECT_NE (page.find ("E2E peaks []"), std::string::npos) << page;
    EXPECT_NE (page.find ("E2E event bpmChanged {\"bpm\":128}"), std::string::npos) << page;
    // The bundle's free tracks were seeded: the library is ready once the splash is gone.
    EXPECT_NE (page.find ("E2E event seedingComplete null"), std::string::npos) << page;
    EXPECT_EQ (page.find ("\"value\":\"pre\""), std::string::npos) << page; // refilling is no change
    EXPECT_EQ (page.find ("nativeTextSubmit {\"value\":\"prex\"}"), std::string::npos) << page;

    // The data endpoints through the web view's scheme.
    for (const auto* expected :
         { "api/persisted-state.json 200 {\"at\":\"\",\"rt\":\"\",\"filterState\":\"{\\\"e2e\\\":1}\"",
           "api/global-settings.json 200 {\"onboardingCompleted\":false",
           "api/system-info.json 200 {\"abletonVersion\"",
           // The cache holds the free tracks once seeding has run, or nothing yet.
           "api/cached-track-ids 200 [",
           "api/cached-tracks-tonalities.json 200 {",
           "api/waveform-peaks 200 []",
           "api/nothing-here.json 404" })
        EXPECT_NE (page.find (expected), std::string::npos) << expected << "\n" << page;

    // Scale and links are logged as such; the link itself never is.
    std::smatch scale;
    ASSERT_TRUE (std::regex_search (
        log,
        scale,
        std::regex (
            R"(\[UI-SCALE\] applied factor=1\.25 w=512 h=(\d+) \(range 500-1500, screen-cap (\d+), slots R=\d+ M=875 L=0\))")))
        << onlyLinesWith (log, "[UI-SCALE]");
    EXPECT_EQ (std::stoi (scale[1]), std::min (875, std::stoi (scale[2])));
    EXPECT_NE (log.find ("[LINK] open_url_cxx_recv urlLen=66 siteHost=login.example.com "), std::string::npos)
        << onlyLinesWith (log, "[LINK]");
    EXPECT_EQ (log.find ("NOT-FOR-THE-LOG"), std::string::npos);

    // Start-up marks in order.
    double previous = -1.0;
    for (const auto* mark : { "T0 editor_ctor",
                              "T0.5 peer_ready",
                              "T1 createWebView_start",
                              "T1.5 webview_attached",
                              "E2E T2 first_script",
                              "E2E T8 splash_dismissed" })
    {
        const auto at = relMsOf (log, mark);
        EXPECT_GE (at, previous) << mark;
        previous = at;
    }
    EXPECT_NE (log.find ("[STARTUP] overlay (win): removed"), std::string::npos);
}

// Medians over the editors that got as far as showing their page.
void printStartupFigures (const std::string& log)
{
    const char* marks[] = { "T0.5 peer_ready",     "T1 createWebView_start", "T1.5 webview_attached",
                            "E2E T2 first_script", "E2E T5 load_event",      "E2E T8 splash_dismissed",
                            "roundtrip_mean_ms=",  "roundtrip_median_ms=" };
    std::map<std::string, std::vector<double>> values;

    std::vector<std::string> editors;
    for (size_t at = log.find ("T0 editor_ctor"); at != std::string::npos;)
    {
        const auto next = log.find ("T0 editor_ctor", at + 1);
        editors.push_back (log.substr (at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }

    for (const auto& editor : editors)
    {
        if (editor.find ("roundtrip_median_ms=") == std::string::npos)
            continue;
        for (const auto* mark : marks)
        {
            const auto at = editor.find (mark);
            if (at == std::string::npos)
                continue;
            if (std::string (mark).rfind ("roundtrip_", 0) == 0)
                values[mark].push_back (std::stod (editor.substr (at + std::strlen (mark))));
            else
                values[mark].push_back (relMsOf (editor, mark));
        }
    }

    for (const auto* mark : marks)
    {
        auto& v = values[mark];
        if (v.empty())
            continue;
        std::sort (v.begin(), v.end());
        std::cout << "[ FIGURES  ] " << mark << " median " << v[v.size() / 2] << " ms over " << v.size()
                  << " editors\n";
    }
}

// how 0: closed at once; 1: while its helper starts; 2: once its page shows
// (loaded anew, or kept from an earlier window).
void openAndClose (PluginHost& host, int how)
{
    const auto shownCount = []
    { return countOf (homeLogText(), "roundtrip_median_ms=") + countOf (homeLogText(), "T8 kept_page_shown"); };
    const auto shown = shownCount();
    auto window = std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
    if (how == 1)
        pumpFor (150);
    if (how == 2)
    {
        EXPECT_TRUE (pumpUntil ([&] { return shownCount() > shown; }));
    }
}

// One engine serves every window of the instance: the processes started for
// the first window are the ones still there after twenty more, and they go
// with the instance.
void openingAndClosing (PluginHost& host)
{
    host.prepare (48000.0, 512);

    // The first editor opens the X connection, loads fonts and so on.
    openAndClose (host, 2);
    pumpFor (200);
    const auto engine = descendantProcesses();
    ASSERT_FALSE (engine.empty());
    const auto filesBefore = openFileCount();

    for (int i = 0; i < 20; ++i)
        openAndClose (host, i % 3);

    pumpFor (200);
    EXPECT_EQ (descendantProcesses(), engine);
    EXPECT_EQ (openFileCount(), filesBefore);

    host.destroyInstance();
    EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 10000))
        << ::testing::PrintToString (descendantProcesses());
}

TEST (EditorInHost, OpeningAndClosingKeepsOneEngineAndLeavesNothingBehind)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (openingAndClosing);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    // The page was loaded once; every later window took it up as it was.
    const auto log = session.logText();
    EXPECT_EQ (countOf (log, "T1 createWebView_start"), 1) << onlyLinesWith (log, "[STARTUP] T1");
    EXPECT_EQ (countOf (log, "kept=1"), 20);
    EXPECT_EQ (countOf (log, "[STARTUP] overlay (win): attached"), countOf (log, "[STARTUP] overlay (win): removed"));

    printStartupFigures (log);
}
//==============================================================================
// A gzip-compressed clip that refers to its sample by a stale location.
std::string clipReferringTo (const std::string& relativePath)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document><FileRef>"
                            "<RelativePathType Value=\"3\" /><RelativePath Value=\""
                            + relativePath + "\" /><Path Value=\"C:/author/kick.wav\" /></FileRef></Document>\n";
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream gzip (compressed, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (xml.data(), xml.size());
    }
    return { static_cast<const char*> (compressed.getData()), compressed.getDataSize() };
}

// Clips of the pack whose references lead out of the track's folder, or name
// their sample with a wildcard: they must come out of patching as they went in.
const std::pair<const char*, std::string> hostileClips[] = {
    { "Pack/Climb.alc",
      []
      {
          std::string climb;
          for (int i = 0; i < 30; ++i)
              climb += "../";
          return climb + "etc/passwd";
      }() },
    { "Pack/Home.alc", "~/.ssh/id_rsa" },
    { "Pack/Star.alc", "Samples/*.wav" },
};

// A pack of a clip and its sample (and the hostile clips); a damaged one's sample
// fails its CRC check.
std::string packArchive (bool damaged = false)
{
    juce::ZipFile::Builder builder;
    const auto clip = clipReferringTo ("Samples/kick.wav");
    builder.addEntry (new juce::MemoryInputStream (clip.data(), clip.size(), true), 0, "Pack/Groove.alc", {});
    for (const auto& [name, reference] : hostileClips)
    {
        const auto hostile = clipReferringTo (reference);
        builder.addEntry (new juce::MemoryInputStream (hostile.data(), hostile.size(), true), 0, name, {});
    }
    builder.addEntry (new juce::MemoryInputStream ("RIFF", 4, true), 0, "Pack/Samples/kick.wav", {});
    juce::MemoryOutputStream zip;
    builder.writeToStream (zip, nullptr);
    std::string bytes (static_cast<const char*> (zip.getData()), zip.getDataSize());
    if (damaged)
        bytes[bytes.find ("RIFF")] = 'W';
    return bytes;
}

std::string gunzippedFile (const std::string& path)
{
    juce::FileInputStream file (juce::File (path.c_str()));
    juce::GZIPDecompressorInputStream gunzip (&file, false, juce::GZIPDecompressorInputStream::gzipFormat);
    return gunzip.readEntireStreamAsString().toStdString();
}

// The page downloads tracks from this server; the window and an instance go
// away while the last download hangs, and the last instance stops it.
void downloadScenario (PluginHost& host)
{
    // Alive until the process exits, so that the last download still hangs
    // when the last instance goes.
    using testing_support::TestHttpServer;
    static TestHttpServer server;
    server.route ("/clip", TestHttpServer::Response::ok (clipReferringTo ("kick.wav")));
    server.route ("/pack", TestHttpServer::Response::ok (packArchive()));
    server.route ("/bad-pack", TestHttpServer::Response::ok (packArchive (true)));
    server.route ("/stall", TestHttpServer::Response::stalling (std::string (100000, 's'), 1000));

    const auto ui = juce::File (std::getenv ("ZARNU_VST3_BUNDLE")).getChildFile ("Contents/Resources/ui");
    // A file only its owner may read, which a file:// download would copy into the cache.
    const auto privateFile =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("private.key");
    privateFile.replaceWithText ("secret");
    fs::permissions (privateFile.getFullPathName().toStdString(), fs::perms::owner_read | fs::perms::owner_write);
    ui.getChildFile ("server.json")
        .replaceWithText ("{\"base\": \"" + juce::String (server.url ("")) + "\", \"privateFile\": \""
                          + privateFile.getFullPathName() + "\"}");

    // A key of the user's that a pack's clip names.
    juce::File (std::getenv ("HOME")).getChildFile (".ssh/id_rsa").create();

    host.prepare (48000.0, 512);
    auto sibling = host.createSibling();
    sibling->prepare (48000.0, 512);

    auto window = std::make_unique<HostWindow> (sibling->getInstance().createEditorIfNeeded());
    ASSERT_TRUE (waitForLog ("E2E downloads_done", 60000)) << homeLogText();
    ASSERT_TRUE (pumpUntil ([] { return ! server.requestsTo ("/stall").empty(); }));

    // Mid-download: the window closes, then its instance is deleted.
    window.reset();
    pumpFor (200);
    sibling.reset();
    pumpFor (200);
}

TEST (EditorInHost, TrackDownloadsReachThePageAndOutliveItsWindowButNotTheLastInstance)
{
    const auto bundle = bundleWithPage ("page-downloads");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (downloadScenario);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
    const auto log = session.logText();
    const auto page = onlyLinesWith (log, "[UI] E2E");

    for (const auto* expected : { "E2E event trackCached {\"trackId\":\"e2e-loose\"}",
                                  "E2E event trackCached {\"trackId\":\"e2e-pack\"}",
                                  "E2E event trackCacheFailed {\"trackId\":\"e2e-missing\"}",
                                  "E2E event trackCacheFailed {\"trackId\":\"e2e-bad-pack\"}",
                                  "E2E cached [\"e2e-loose\",\"e2e-pack\",\"e2e-ping\"]" })
        EXPECT_NE (page.find (expected), std::string::npos) << expected << "\n" << page;
    for (const auto* never : { "e2e-no-url", "e2e-outside", "e2e-bad-name", "e2e-stall", "\"~\"", "e2e-file" })
        EXPECT_EQ (page.find (never), std::string::npos) << never << "\n" << page;

    // Refused requests leave only their first line.
    const auto cache = onlyLinesWith (log, "[CACHE]");
    EXPECT_NE (cache.find ("[CACHE] download start: ../e2e-outside"), std::string::npos) << cache;
    EXPECT_EQ (cache.find ("e2e-bad-name\n"), cache.rfind ("e2e-bad-name\n")) << cache;
    EXPECT_EQ (cache.find ("[CACHE] download ok: e2e-no-url"), std::string::npos) << cache;

    // The pack was unpacked and its clip now points at its sample; a loose
    // clip is stored as it came.
    const auto trackCache = session.home() + "/.config/ZarnuPlugin/track-cache/";
    const auto patched = gunzippedFile (trackCache + "e2e-pack/Pack/Groove.alc");
    EXPECT_NE (patched.find ("<RelativePathType Value=\"0\" /><RelativePath Value=\"Samples/kick.wav\" />"),
               std::string::npos)
        << patched;
    EXPECT_FALSE (fs::exists (trackCache + "e2e-pack/Pack.ZIP"));
    for (const auto& [name, reference] : hostileClips)
    {
        const auto kept = gunzippedFile (trackCache + "e2e-pack/" + name);
        EXPECT_NE (kept.find ("<RelativePathType Value=\"3\" /><RelativePath Value=\"" + reference
                              + "\" /><Path Value=\"C:/author/kick.wav\" />"),
                   std::string::npos)
            << name << ": " << kept;
    }
    const auto patcher = onlyLinesWith (log, "[PATCH]");
    EXPECT_NE (patcher.find ("[PATCH] skip (outside track folder): ../../../"), std::string::npos) << patcher;
    EXPECT_NE (gunzippedFile (trackCache + "e2e-loose/track.alc").find ("<RelativePathType Value=\"3\" />"),
               std::string::npos);
    EXPECT_FALSE (fs::exists (trackCache + "e2e-missing/track.alc"));

    // "~" is no home folder, file:// no download, and a pack that fails its
    // checks leaves nothing that counts as cached.
    EXPECT_FALSE (fs::exists (session.home() + "/.bashrc"));
    EXPECT_FALSE (fs::exists (trackCache + "e2e-file/track.alc"));
    EXPECT_FALSE (fs::exists (trackCache + "e2e-bad-pack/Pack/Groove.alc"));

    // The hanging download lived through the window and its instance, and was
    // stopped when the last instance went.
    EXPECT_NE (cache.find ("[CACHE] download stopped: e2e-stall"), std::string::npos) << cache;
    EXPECT_EQ (cache.find ("still running at shutdown"), std::string::npos) << cache;
    EXPECT_TRUE (fs::is_empty (trackCache + "e2e-stall"));
}

//==============================================================================
// The page hands the editor a working set whose renders mostly sit on servers
// that stopped sending or never answered; the editor is closed while all four
// prefetch workers wait on them. Closing must be prompt, the next editor gets a
// fresh manager, and the module unloads cleanly with the workers ending late.
std::string smallWav()
{
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> audio (2, 4410);
        audio.clear();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return std::string ((const char*) bytes.getData(), bytes.getSize());
}

void closingWhilePrefetchWaits (PluginHost& host)
{
    using Response = testing_support::TestHttpServer::Response;
    testing_support::TestHttpServer server;
    server.route ("/missing.wav", Response::notFound ("<html><body>gone</body></html>"));
    server.route ("/r/ok.wav", Response::ok (smallWav(), "audio/wav"));
    for (const char* name : { "/r/stalled-1.wav", "/r/stalled-2.wav" })
        server.route (name, Response::stalling (smallWav(), 100));
    for (const char* name : { "/r/silent-1.wav", "/r/silent-2.wav" })
        server.route (name, Response::silent());

    const auto ui = juce::File (std::getenv ("ZARNU_VST3_BUNDLE")).getChildFile ("Contents/Resources/ui");
    ASSERT_TRUE (ui.getChildFile ("server.js")
                     .replaceWithText ("window.E2E_SERVER = \"" + juce::String (server.url ("")) + "\";\n"));

    host.prepare (48000.0, 512);
    auto window = std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (waitForLog ("E2E working_set_sent")) << homeLogText();
    ASSERT_TRUE (waitForLog ("[PREFETCH] cached url=" + server.url ("/r/ok.wav"))) << homeLogText();
    const auto blocked = [&]
    {
        int n = 0;
        for (const auto& request : server.requests())
            n += request.path.find ("/r/s") == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (pumpUntil ([&] { return blocked() == 4; }, 10000)) << blocked();
    pumpFor (300);

    const double start = juce::Time::getMillisecondCounterHiRes();
    window.reset();
    std::cout << "[ FIGURES  ] editor closed with 4 prefetch workers blocked in "
              << juce::Time::getMillisecondCounterHiRes() - start << " ms\n";

    // The next editor starts a manager of its own.
    window = std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
    EXPECT_TRUE (pumpUntil ([] { return countOf (homeLogText(), "[PREFETCH] init workers=4 cap=16") == 2; }, 10000))
        << homeLogText();
    EXPECT_EQ (countOf (homeLogText(), "[PREFETCH] shutdown"), 1);
    window.reset();
}

TEST (EditorInHost, ClosingWhilePrefetchWaitsOnSilentServersIsPrompt)
{
    const auto bundle = bundleWithPage ("page-prefetch");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (closingWhilePrefetchWaits);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    const auto log = session.logText();
    // The test fetch went through the page's bridge; an error page is a body.
    EXPECT_NE (log.find ("E2E test_fetch {\"ok\":true,\"fetcher\":\"juce\",\"connectMs\":"), std::string::npos)
        << onlyLinesWith (log, "E2E");
    EXPECT_NE (log.find (",\"bytes\":30}"), std::string::npos) << onlyLinesWith (log, "E2E test_fetch");

    // The blocked workers of the first editor ended (cancelled) before the module
    // was unloaded: their lines reached the log's last flush.
    std::istringstream cancelled (onlyLinesWith (log, "[PREFETCH] cancelled url="));
    int lines = 0;
    for (std::string line; std::getline (cancelled, line);)
        ++lines;
    EXPECT_EQ (lines, 4) << onlyLinesWith (log, "[PREFETCH]");
}
} // namespace

namespace
{
//==============================================================================
// A server that never answers: it listens, and the kernel completes every
// connection, but nothing is ever accepted or sent. No thread of the test's.
class SilentServer
{
public:
    SilentServer()
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (fd, 4096) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            throw std::runtime_error ("no listening socket");
        port = ntohs (address.sin_port);
    }
    ~SilentServer() { ::close (fd); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string (port); }

private:
    int fd = -1;
    int port = 0;
};

int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// The page (page-hostile) runs its phases by itself; the host keeps its
// message loop going in 20 ms slices and notes, per phase, the longest the
// loop was held up and the most threads the process had.
struct PhaseFigures
{
    double worstStallMs = 0;
    int mostThreads = 0;
};

void hostilePage (PluginHost& host, std::map<std::string, PhaseFigures>& phases)
{
    static SilentServer silent; // until the process ends: fetches may still wait on it

    // A cache the listings must walk: 2,000 tracks of ten files, a pack of
    // 20,000 samples, and one track whose clip lies 1,500 folders deep.
    const auto cache = fs::path (std::getenv ("HOME")) / ".config/ZarnuPlugin/track-cache";
    for (int track = 0; track < 2000; ++track)
    {
        const auto folder = cache / ("bulk-" + std::to_string (track));
        fs::create_directories (folder);
        for (int file = 0; file < 10; ++file)
            std::ofstream (folder / (file == 0 ? "clip_Am.alc" : "sample-" + std::to_string (file) + ".wav")) << "x";
    }
    const auto wide = cache / "wide" / "Pack" / "Samples";
    fs::create_directories (wide);
    std::ofstream (cache / "wide" / "Pack" / "Groove_Dm.alc") << "x";
    for (int file = 0; file < 20000; ++file)
        std::ofstream (wide / ("s-" + std::to_string (file) + ".wav")) << "x";
    auto deep = cache / "deep";
    for (int level = 0; level < 1500; ++level)
        deep /= "d";
    // Below PATH_MAX for the folder itself, created a level at a time.
    std::error_code ignored;
    fs::create_directories (deep, ignored);
    std::ofstream (deep / "clip_Em.alc") << "x";
    const auto ui = juce::File (std::getenv ("ZARNU_VST3_BUNDLE")).getChildFile ("Contents/Resources/ui");
    ASSERT_TRUE (ui.getChildFile ("server.js").replaceWithText ("window.E2E_SERVER = \"" + silent.url() + "\";\n"));

    host.prepare (48000.0, 512);
    auto window = std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (waitForLog ("E2E T8 splash_dismissed", 60000)) << homeLogText();
    pumpFor (300);
    phases["before"].mostThreads = threadCount();

    const std::regex phaseMark (R"(E2E phase (\w+))");
    std::string phase = "before";
    const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (phase != "done" && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        const auto stall = juce::Time::getMillisecondCounterHiRes() - start - 20.0;

        auto& figures = phases[phase];
        figures.worstStallMs = std::max (figures.worstStallMs, stall);
        figures.mostThreads = std::max (figures.mostThreads, threadCount());

        // The native field, wherever the page asked for it, stays inside the window.
        for (const auto& id : visibleTextFields())
        {
            const auto geometry = run ("xdotool getwindowgeometry " + juce::String (id));
            std::smatch size;
            if (std::regex_search (geometry, size, std::regex (R"(Geometry: (\d+)x(\d+))")))
            {
                EXPECT_LE (std::stoi (size[1]), window->getWidth()) << geometry;
                EXPECT_LE (std::stoi (size[2]), window->getHeight()) << geometry;
            }
        }

        const auto log = homeLogText();
        for (auto it = std::sregex_iterator (log.begin(), log.end(), phaseMark); it != std::sregex_iterator(); ++it)
            phase = (*it)[1];
    }
    EXPECT_EQ (phase, "done");
    window.reset();
    pumpFor (200);
}
} // namespace

TEST (EditorInHost, AHostilePageCannotCrashForgeLogLinesOrFloodTheHost)
{
    const auto bundle = bundleWithPage ("page-hostile");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    std::map<std::string, PhaseFigures> phases;
    HostSession session (
        [&] (PluginHost& host)
        {
            hostilePage (host, phases);
            for (const auto& [name, figures] : phases)
                std::cout << "[ FIGURES  ] phase " << name << ": longest message-thread stall " << figures.worstStallMs
                          << " ms, most threads " << figures.mostThreads << "\n";
            // A whole order of magnitude above a small pool, below a thread per call.
            EXPECT_LT (phases["flood"].mostThreads, phases["before"].mostThreads + 100);
        });
    ASSERT_TRUE (session.succeeded()) << session.outcome().description << "\n"
                                      << onlyLinesWith (session.logText(), "E2E");

    // Every line written is one line: nothing the page sent starts a line.
    const auto log = session.logText();
    std::istringstream lines (log);
    for (std::string line; std::getline (lines, line);)
    {
        if (line.find ("forged-by") != std::string::npos || line.find ("[CACHE] y") != std::string::npos)
        {
            EXPECT_TRUE (line.find ("[UI] E2E forged\\n[CACHE]") != std::string::npos
                         || line.find ("[CACHE] download start: t\\n[CACHE]") != std::string::npos)
                << line;
        }
    }
    EXPECT_NE (log.find ("[UI] E2E forged\\n[CACHE] download ok: forged-by-page\\r\\n[UI] x\\u2028[CACHE] y"),
               std::string::npos)
        << onlyLinesWith (log, "forged");

    // The flood's excess was refused at once, with the fetch's failure answer.
    std::smatch flood;
    ASSERT_TRUE (std::regex_search (log, flood, std::regex (R"(E2E flood_answered (\d+) failed (\d+))")))
        << onlyLinesWith (log, "E2E");
    EXPECT_GE (std::stoi (flood[1]), 900) << flood[0];

    // What the drag requests cost the message thread, as the editor timed them.
    std::istringstream drags (onlyLinesWith (log, "[PERF] drag handleStartDragCached"));
    for (std::string line; std::getline (drags, line);)
        std::cout << "[ FIGURES  ] " << line.substr (line.find ("[PERF]")) << "\n";

    // The message of 120 MiB was dropped before the host read it.
    EXPECT_NE (log.find ("[WEBVIEW] page message of 125829"), std::string::npos) << onlyLinesWith (log, "[WEBVIEW]");
    EXPECT_EQ (log.find ("[UI] E2E big "), std::string::npos);

    // The listings saw the whole cache, walked off the message thread.
    std::smatch listed;
    ASSERT_TRUE (std::regex_search (log, listed, std::regex (R"(/api/cached-track-ids hit .* returned (\d+) ids)")))
        << onlyLinesWith (log, "[CACHE-DIAG]");
    EXPECT_GE (std::stoi (listed[1]), 2001);
    EXPECT_NE (log.find ("[CACHE-DIAG] /api/cached-tracks-tonalities returned "), std::string::npos);
}

namespace
{
//==============================================================================
pid_t descendantNamed (const std::string& namePrefix)
{
    for (const auto& process : descendantProcesses())
        if (process.rfind (namePrefix, 0) == 0)
            return std::stoi (process.substr (process.rfind ('(') + 1));
    return -1;
}

std::unique_ptr<HostWindow> openWindow (PluginHost& host)
{
    return std::make_unique<HostWindow> (host.getInstance().createEditorIfNeeded());
}

// Process names as /proc shows them: cut to 15 characters.
constexpr const char* helperProcess = "zarnu-webview-h";
constexpr const char* webProcess = "WebKitWebProces";
constexpr const char* networkProcess = "WebKitNetworkPr";

int processesNamed (const std::string& namePrefix)
{
    int count = 0;
    for (const auto& process : descendantProcesses())
        count += process.rfind (namePrefix, 0) == 0 ? 1 : 0;
    return count;
}

// The page's processes are killed under open editors (one instance's, or two
// instances' sharing them): each time every window goes back behind the
// overlay with a sentence for the user, and shows its page again once it has
// loaded anew.
void pageProcessesKilled (PluginHost& host, int instances)
{
    host.prepare (48000.0, 512);
    std::vector<std::unique_ptr<PluginHost>> siblings;
    for (int i = 1; i < instances; ++i)
    {
        siblings.push_back (host.createSibling());
        siblings.back()->prepare (48000.0, 512);
        setTempo (*siblings.back(), 120.0);
    }
    setTempo (host, 120.0);
    const auto shown = [] { return countOf (homeLogText(), "E2E T8 splash_dismissed"); };
    std::vector<std::unique_ptr<HostWindow>> windows;
    windows.push_back (openWindow (host));
    ASSERT_TRUE (pumpUntil ([&] { return shown() == 1; }, 60000)) << homeLogText();
    for (auto& sibling : siblings)
        windows.push_back (openWindow (*sibling));
    ASSERT_TRUE (pumpUntil ([&] { return shown() == instances; }, 60000)) << homeLogText();

    for (const auto* process : { helperProcess, webProcess })
    {
        const auto before = shown();
        const auto pid = descendantNamed (process);
        ASSERT_GT (pid, 0) << process << ": " << ::testing::PrintToString (descendantProcesses());
        ASSERT_EQ (kill (pid, SIGKILL), 0);
        EXPECT_TRUE (pumpUntil ([&] { return shown() >= before + instances; }, 30000)) << process << "\n"
                                                                                       << homeLogText();
    }
    pumpFor (300);
    // Brought back, the pages still share one engine.
    for (const auto* process : { helperProcess, webProcess })
        EXPECT_EQ (processesNamed (process), 1) << process << ": " << ::testing::PrintToString (descendantProcesses());
}
} // namespace

// One instance, or two sharing the engine; each case in a host process of its own.
class KilledPageProcesses : public ::testing::TestWithParam<int>
{
};

TEST_P (KilledPageProcesses, AreBroughtBackBehindTheOverlay)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    const auto instances = GetParam();
    HostSession session ([instances] (PluginHost& host) { pageProcessesKilled (host, instances); });
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    const auto log = session.logText();
    EXPECT_EQ (countOf (log, "[WEBVIEW] overlay shown: The plug-in's window stopped working and is starting again."),
               2 * instances)
        << onlyLinesWith (log, "[WEBVIEW]");
    EXPECT_EQ (countOf (log, "[STARTUP] overlay (win): attached"), countOf (log, "[STARTUP] overlay (win): removed"));
    EXPECT_EQ (countOf (log, "E2E T8 splash_dismissed"), 3 * instances);
}

INSTANTIATE_TEST_SUITE_P (EditorInHost, KilledPageProcesses, ::testing::Values (1, 2));

namespace
{
//==============================================================================
float volumeOf (PluginHost& host) { return host.findParameter ("Volume")->getValue(); }

// "E2E pair <tag> ..." lines of the page named <tag> (page-pair/index.html).
int pairLines (const std::string& text) { return countOf (homeLogText(), "E2E pair " + text); }

bool waitForPair (const std::string& text)
{
    return pumpUntil ([&] { return pairLines (text) > 0; }, 60000);
}

// Two instances of the module, their windows opened one after the other, then
// both at once, then one of them again: each tempo reaches only its own
// instance's page, and what a page does (the volume, native calls and their
// answers) only its own instance and page.
void twoInstances (PluginHost& first)
{
    first.prepare (48000.0, 512);
    auto second = first.createSibling();
    second->prepare (48000.0, 512);
    setTempo (first, 100.0);
    setTempo (*second, 140.0);

    {
        const auto a = openWindow (first);
        ASSERT_TRUE (waitForPair ("100 answered 100")) << homeLogText();
    }
    {
        const auto b = openWindow (*second);
        ASSERT_TRUE (waitForPair ("140 answered 140")) << homeLogText();
    }
    EXPECT_NEAR (volumeOf (first), 0.5f, 0.011f);
    EXPECT_NEAR (volumeOf (*second), 0.7f, 0.011f);

    auto a = openWindow (first);
    auto b = openWindow (*second);
    setTempo (first, 111.0);
    setTempo (*second, 151.0);
    ASSERT_TRUE (waitForPair ("100 answered 111")) << homeLogText();
    ASSERT_TRUE (waitForPair ("140 answered 151")) << homeLogText();
    EXPECT_NEAR (volumeOf (first), 0.555f, 0.011f);
    EXPECT_NEAR (volumeOf (*second), 0.755f, 0.011f);
    // Both pages run in one engine: one helper, one web process, one network process.
    for (const auto* process : { helperProcess, webProcess, networkProcess })
        EXPECT_EQ (processesNamed (process), 1) << process << ": " << ::testing::PrintToString (descendantProcesses());

    // A closed window's page hears nothing until the window is back.
    b.reset();
    setTempo (first, 122.0);
    setTempo (*second, 162.0);
    ASSERT_TRUE (waitForPair ("100 answered 122")) << homeLogText();
    pumpFor (300);
    EXPECT_EQ (pairLines ("140 bpm 162"), 0);
    b = openWindow (*second);
    ASSERT_TRUE (waitForPair ("140 answered 162")) << homeLogText();
    EXPECT_NEAR (volumeOf (first), 0.61f, 0.011f);
    EXPECT_NEAR (volumeOf (*second), 0.81f, 0.011f);
}
} // namespace

TEST (EditorInHost, TwoInstancesPagesEachReachOnlyTheirOwnProcessor)
{
    const auto bundle = bundleWithPage ("page-pair");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (twoInstances);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;

    const auto log = session.logText();
    const auto page = onlyLinesWith (log, "E2E pair");
    for (const auto* crossed : { "pair 100 bpm 140",
                                 "pair 100 bpm 151",
                                 "pair 100 bpm 162",
                                 "pair 140 bpm 100",
                                 "pair 140 bpm 111",
                                 "pair 140 bpm 122" })
        EXPECT_EQ (countOf (log, crossed), 0) << crossed << "\n" << page;

    // Each page was loaded once and kept across its window's openings.
    EXPECT_EQ (countOf (log, "E2E pair 100 shown"), 1) << page;
    EXPECT_EQ (countOf (log, "E2E pair 140 shown"), 1) << page;
    EXPECT_EQ (countOf (log, "T1 createWebView_start"), 2);
}

//==============================================================================
// Figures only, never pass or fail; run by hand:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/default/tests/e2e/editor/e2e_EditorTest
//       --gtest_also_run_disabled_tests --gtest_filter='*OpeningFigures*'
// The editor's openings, cold (a new host process) and warm (the instance's
// kept page), and the memory of its page processes, beside the minimal
// GTK + WebKit program (bench/minimal-webkit) loading the same page in the
// same run.
namespace
{
double median (std::vector<double> values)
{
    if (values.empty())
        return -1.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// A field of the process's smaps_rollup, in kB.
long rollupKilobytes (const std::string& process, const std::string& field)
{
    const auto pid = std::stoi (process.substr (process.rfind ('(') + 1));
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;)
    {
        if (key == field)
        {
            long value = 0;
            rollup >> value;
            return value;
        }
        rollup.ignore (1 << 16, '\n');
    }
    return 0;
}

long pssKilobytes (const std::string& process) { return rollupKilobytes (process, "Pss:"); }

// The helper, WebKit's processes and whatever else runs below this process.
double descendantsPssMiB()
{
    long kilobytes = 0;
    for (const auto& process : descendantProcesses())
        kilobytes += pssKilobytes (process);
    return (double) kilobytes / 1024.0;
}

// "name (pid) x MiB (private y, anonymous z)" for each of them: what is
// private does not depend on other programs sharing the libraries.
std::string pssOfEach()
{
    std::ostringstream out;
    for (const auto& process : descendantProcesses())
        out << " " << process << " " << (double) pssKilobytes (process) / 1024.0 << " MiB (private "
            << (double) (rollupKilobytes (process, "Private_Clean:") + rollupKilobytes (process, "Private_Dirty:"))
                   / 1024.0
            << ", anonymous " << (double) rollupKilobytes (process, "Anonymous:") / 1024.0 << ")";
    return out.str();
}

// The log from each editor's "T0 editor_ctor" to the next one's.
std::vector<std::string> editorSegments (const std::string& log)
{
    std::vector<std::string> segments;
    for (auto at = log.find ("T0 editor_ctor"); at != std::string::npos;)
    {
        const auto next = log.find ("T0 editor_ctor", at + 1);
        segments.push_back (log.substr (at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return segments;
}

void printOpenings (const char* label, const std::vector<std::string>& segments)
{
    const char* marks[] = { "T0.5 peer_ready",
                            "T1.5 webview_attached",
                            "E2E T2 first_script",
                            "E2E T8 splash_dismissed",
                            "T8 kept_page_shown" };
    std::cout << "[ FIGURES  ] " << label << " (" << segments.size() << " openings, medians, ms from the constructor):";
    for (const auto* mark : marks)
    {
        std::vector<double> values;
        for (const auto& segment : segments)
            if (const auto at = relMsOf (segment, mark); at >= 0.0)
                values.push_back (at);
        if (! values.empty())
            std::cout << " " << mark << "=" << median (values);
    }
    std::cout << "\n";
}

bool waitForCount (const std::string& text, int count)
{
    return pumpUntil ([&] { return countOf (homeLogText(), text) >= count; }, 60000);
}

// One host process: a cold opening, twenty warm ones, a second instance's
// first opening, then both windows open together over fifty cycles. With
// instancesWait, each instance lives a few seconds before its first window
// (as in a project that was loaded before the user opens a window), so the
// engine started ahead of it is running.
void openingFigures (PluginHost& host, bool instancesWait)
{
    const auto waitMs = instancesWait ? 3000 : 0;
    host.prepare (48000.0, 512);
    pumpFor (waitMs);
    {
        const auto window = openWindow (host);
        ASSERT_TRUE (waitForCount ("E2E T8 splash_dismissed", 1)) << homeLogText();
    }
    for (int i = 1; i <= 20; ++i)
    {
        const auto window = openWindow (host);
        ASSERT_TRUE (waitForCount ("T8 kept_page_shown", i)) << homeLogText();
    }

    auto second = host.createSibling();
    second->prepare (48000.0, 512);
    pumpFor (waitMs);
    auto b = openWindow (*second);
    ASSERT_TRUE (waitForCount ("E2E T8 splash_dismissed", 2)) << homeLogText();
    auto a = openWindow (host);
    ASSERT_TRUE (waitForCount ("T8 kept_page_shown", 21)) << homeLogText();
    pumpFor (500);
    std::cout << "[ FIGURES  ] two instances' windows open: " << descendantProcesses().size() << " processes, PSS "
              << descendantsPssMiB() << " MiB:" << pssOfEach() << "\n";

    std::cout << "[ FIGURES  ] PSS over cycles of both windows closed and opened again (MiB):";
    for (int cycle = 1; cycle <= 50; ++cycle)
    {
        a.reset();
        b.reset();
        a = openWindow (host);
        b = openWindow (*second);
        ASSERT_TRUE (waitForCount ("T8 kept_page_shown", 21 + 2 * cycle)) << homeLogText();
        if (cycle % 10 == 0)
        {
            pumpFor (300);
            std::cout << " " << cycle << ":" << descendantsPssMiB();
        }
    }
    std::cout << " (" << descendantProcesses().size() << " processes)\n";

    const auto log = homeLogText();
    if (const auto at = log.find ("[WEBVIEW] engine started"); at != std::string::npos)
        std::cout << "[ FIGURES  ] " << log.substr (at, log.find ('\n', at) - at) << "\n";
    const auto segments = editorSegments (log);
    printOpenings ("cold, the first window of the host", { segments.front() });
    printOpenings ("warm, the instance's page kept", { segments.begin() + 1, segments.begin() + 21 });
    printOpenings ("a second instance's first window", { segments[21] });
}

// The minimal program's lines "open <n> t8_ms=<x> main_ms=<y>", and how long
// it took from its start to its first one.
struct MinimalRun
{
    std::vector<double> openMs;
    double firstFromSpawnMs = -1.0;
};

juce::String minimalProgramCommand (int opens, int together)
{
    const auto page = fs::path (ZARNU_E2E_SOURCE_DIR) / "page-fast" / "index.html";
    return juce::String (ZARNU_MINIMAL_WEBKIT) + " --page=" + page.string() + " --opens=" + juce::String (opens)
           + " --together=" + juce::String (together);
}

// Read line by line as they come (a pipe that JUCE reads waits for its buffer to fill).
MinimalRun runMinimalProgram (int opens)
{
    MinimalRun run;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto* output = popen (("exec " + minimalProgramCommand (opens, 0)).toRawUTF8(), "r");
    if (output == nullptr)
        return run;

    for (char line[512]; std::fgets (line, sizeof (line), output) != nullptr;)
    {
        std::cmatch match;
        if (! std::regex_search (line, match, std::regex ("t8_ms=([0-9.]+)")))
            continue;
        if (run.firstFromSpawnMs < 0.0)
            run.firstFromSpawnMs = juce::Time::getMillisecondCounterHiRes() - start;
        run.openMs.push_back (std::stod (match[1]));
    }
    pclose (output);
    return run;
}

double minimalProgramPssWithTwoViews()
{
    auto* output = popen (("exec " + minimalProgramCommand (2, 2)).toRawUTF8(), "r");
    if (output == nullptr)
        return -1.0;

    double pss = -1.0;
    for (char line[256]; std::fgets (line, sizeof (line), output) != nullptr;)
    {
        if (std::strncmp (line, "shown 2", 7) != 0)
            continue;
        juce::Thread::sleep (500);
        pss = descendantsPssMiB();
        kill (descendantNamed ("bench_minimal_w"), SIGTERM);
    }
    pclose (output);
    return pss;
}
} // namespace

TEST (EditorInHost, DISABLED_OpeningFigures)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    std::vector<double> coldEditor, coldAfterWait, warmEditor;
    for (int run = 0; run < 6; ++run)
    {
        const auto instancesWait = run % 2 == 1;
        std::cout << "[ FIGURES  ] host process " << run + 1
                  << (instancesWait ? ": instances live 3 s before their first window\n"
                                    : ": windows opened as soon as their instance is made\n");
        HostSession session ([=] (PluginHost& host) { openingFigures (host, instancesWait); }, 300);
        ASSERT_TRUE (session.succeeded()) << session.outcome().description;
        const auto segments = editorSegments (session.logText());
        (instancesWait ? coldAfterWait : coldEditor).push_back (relMsOf (segments.front(), "E2E T8 splash_dismissed"));
        for (size_t i = 1; i <= 20 && i < segments.size(); ++i)
            warmEditor.push_back (relMsOf (segments[i], "T8 kept_page_shown"));
    }

    std::vector<double> coldMinimal, warmMinimal;
    for (int run = 0; run < 5; ++run)
    {
        const auto minimal = runMinimalProgram (21);
        ASSERT_EQ (minimal.openMs.size(), 21u);
        coldMinimal.push_back (minimal.firstFromSpawnMs);
        warmMinimal.insert (warmMinimal.end(), minimal.openMs.begin() + 1, minimal.openMs.end());
    }
    std::cout << "[ FIGURES  ] minimal program: cold (start to T8) " << median (coldMinimal)
              << " ms, warm (a new view, " << warmMinimal.size() << " openings) " << median (warmMinimal)
              << " ms, PSS with two views " << minimalProgramPssWithTwoViews() << " MiB\n";
    std::cout << "[ FIGURES  ] editor cold (constructor to T8), median of " << coldEditor.size()
              << " host processes: " << median (coldEditor) << " ms = " << median (coldEditor) / median (coldMinimal)
              << " of the minimal program's cold start; with the instance made 3 s before: " << median (coldAfterWait)
              << " ms = " << median (coldAfterWait) / median (coldMinimal) << "\n";
    std::cout << "[ FIGURES  ] editor warm (constructor to T8), median of " << warmEditor.size()
              << " openings: " << median (warmEditor) << " ms = " << median (warmEditor) / median (warmMinimal)
              << " of the minimal program's warm opening\n";
}

namespace
{
//==============================================================================
int helpersBelow() { return processesNamed (helperProcess); }

// The first instance starts the engine as it is made; instances made and
// deleted at once beside it (as a scanner does) start no other. Its first
// window takes the engine up, which goes with the instance.
void engineStartedAhead (PluginHost& host)
{
    host.prepare (48000.0, 512);
    // A few: the log holds 255 lines until a window starts writing it out.
    for (int i = 0; i < 5; ++i)
        host.createSibling().reset();

    ASSERT_TRUE (pumpUntil ([] { return helpersBelow() > 0; }, 10000));
    pumpFor (500);
    EXPECT_EQ (helpersBelow(), 1) << ::testing::PrintToString (descendantProcesses());
    const auto helper = descendantNamed ("zarnu-webview-h");

    {
        const auto window = openWindow (host);
        ASSERT_TRUE (waitForLog ("E2E roundtrip_median_ms=", 60000)) << homeLogText();
        EXPECT_EQ (helpersBelow(), 1) << ::testing::PrintToString (descendantProcesses());
        EXPECT_EQ (descendantNamed ("zarnu-webview-h"), helper);
    }

    host.destroyInstance();
    EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 10000))
        << ::testing::PrintToString (descendantProcesses());
}
} // namespace

TEST (EditorInHost, TheFirstInstanceStartsTheOneEngineAndItsFirstWindowTakesItUp)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (engineStartedAhead);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
    const auto log = session.logText();
    EXPECT_EQ (countOf (log, "[WEBVIEW] taking up the helper started ahead"), 1) << onlyLinesWith (log, "[WEBVIEW]");
}

namespace
{
// Processes of any parent whose HOME is this one: a session's helper and its
// WebKit processes outlive the session's own process when they are left behind.
std::vector<std::string> processesWithHome (const std::string& home)
{
    std::vector<std::string> found;
    const auto wanted = "HOME=" + home;
    for (const auto& entry : fs::directory_iterator ("/proc"))
    {
        std::ifstream environ (entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline (environ, variable, '\0');)
            if (variable == wanted)
            {
                std::ifstream comm (entry.path() / "comm");
                std::string name;
                std::getline (comm, name);
                found.push_back (name + " (" + entry.path().filename().string() + ")");
                break;
            }
    }
    return found;
}
} // namespace

// A scanner's visit: the instance starts the engine as it is made, and the
// host exits while the engine is still starting. Nothing of it may outlive
// the host's process.
TEST (EditorInHost, AHostThatMakesAnInstanceAndExitsAtOnceLeavesNoProcess)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    for (int run = 0; run < 40; ++run)
    {
        const HostSession session ([] (PluginHost&) {}, 60);
        ASSERT_TRUE (session.succeeded()) << session.outcome().description;
        ASSERT_EQ (processesWithHome (session.home()), std::vector<std::string>()) << "session " << run;
    }
}

// The same visit in a host that runs on: the engine the instance started is
// stopped with it, mid-start, and nothing of it is left a moment later.
TEST (EditorInHost, AnInstanceDeletedAtOnceInAHostThatRunsOnLeavesNoProcess)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    const HostSession session (
        [] (PluginHost& host)
        {
            ASSERT_TRUE (pumpUntil ([] { return helpersBelow() > 0; }, 10000));
            host.destroyInstance();
            EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 10000))
                << ::testing::PrintToString (descendantProcesses());
        },
        60);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description;
}

// Figures only; run by hand like the opening figures. What a scanner's visit
// costs: a host process that loads the bundle, makes an instance, deletes it
// and exits, timed from the fork to the end of the process, and what it
// leaves running just after, and a second later.
TEST (EditorInHost, DISABLED_CreateAndExitFigures)
{
    const auto bundle = bundleWithPage ("page-fast");
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    std::vector<double> sessionMs;
    size_t leftAtOnce = 0, leftAfterASecond = 0;
    for (int run = 0; run < 20; ++run)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const HostSession session ([] (PluginHost&) {}, 60);
        sessionMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        ASSERT_TRUE (session.succeeded()) << session.outcome().description;
        leftAtOnce += processesWithHome (session.home()).size();
        juce::Thread::sleep (1000);
        leftAfterASecond += processesWithHome (session.home()).size();
    }
    std::cout << "[ FIGURES  ] create and exit, median of " << sessionMs.size()
              << " host processes: " << median (sessionMs) << " ms; processes left: " << leftAtOnce << " at its end, "
              << leftAfterASecond << " a second later\n";
}
