// Drags out of the editor, as a user makes them: the real bundle in a host
// under X, the page asking for the drag when the pointer moves over its grip
// with the button held (XTest is the hand), and an XDND drop target of the
// test's own standing in for the host's arrangement.

#include "XdndDropTarget.h"
#include "library/TrackCache.h"
#include "support/LoopMeasures.h"
#include "support/RenderGenerator.h"
#include "support/XTestInput.h"
#include "support/host/BundleCopy.h"
#include "support/host/EditorWindow.h"
#include "support/host/HostSession.h"
#include "support/host/PluginHost.h"
#include "support/host/XServerEnvironment.h"
#include "support/http/TestHttpServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace
{
using testing_support::countOf;
using testing_support::homeLogText;
namespace fs = std::filesystem;
using testing_support::HostSession;
using testing_support::PluginHost;
using testing_support::TestHttpServer;
using Response = TestHttpServer::Response;

// Registered during static initialisation, so the server is up before the first test; googletest
// owns and deletes the object.
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new testing_support::XServerEnvironment);

// Works on a copy, so the built bundle keeps its own page. The ui folder is removed first because
// the copy has no overwrite option and would throw on a file that already exists.
juce::File bundleWithDragPage()
{
    const auto copy = testing_support::copyOfBuiltBundle ("drag-page");
    const auto ui = testing_support::uiFolderOf (copy);
    fs::remove_all (ui);
    fs::copy (fs::path (ZARNU_E2E_DRAG_DIR) / "page", ui, fs::copy_options::recursive);
    return juce::File (copy.string());
}

// Builds one entry of the page's command list, such as {"name":"playElement","payload":{...}}. The
// var takes a counted reference to the new object and frees it with the last copy.
juce::var event (const char* name, const juce::var& payload)
{
    auto* e = new juce::DynamicObject();
    e->setProperty ("name", name);
    e->setProperty ("payload", payload);
    return juce::var (e);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// The host's side: audio blocks at about the real pace with the message loop
// running between them, and the page's commands.
class Studio
{
public:
    // Keeps only a reference, so the host must outlive the Studio.
    explicit Studio (PluginHost& h) : host (h) {}

    void runFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            step();
    }

    // Until the log holds `text` at least `count` times; false at the time-out.
    bool runUntilLogged (const std::string& text, int count = 1, int timeoutMs = 20000)
    {
        // The count covers the whole log, not just what was added since the call. Later steps of a
        // scenario therefore wait for a 2nd, 3rd or 4th occurrence; adding or removing a step
        // shifts those numbers.
        return runUntil ([&] { return countOf (homeLogText(), text) >= count; }, timeoutMs);
    }

    // Checks done() before the deadline, so a condition met during the last step still succeeds.
    // Blocks keep flowing while it waits, so the plug-in never sees the host's audio stop.
    bool runUntil (const std::function<bool()>& done, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            step();
        }
        return true;
    }

    // Each call replaces the previous command file, so it waits for the page's acknowledgement
    // before returning; otherwise the next call could overwrite commands not yet read.
    void sendFromPage (const juce::Array<juce::var>& events)
    {
        const auto commands = object ({ { "seq", ++seq }, { "events", events } });
        const auto file = PluginHost::builtBundle().getChildFile ("Contents/Resources/ui/commands.json");
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (commands)));
        // The trailing space ends the number: without it, waiting for batch 1 would also accept
        // "E2E ran 12".
        ASSERT_TRUE (runUntilLogged ("E2E ran " + std::to_string (seq) + " ")) << "the page did not take it";
    }

private:
    // At 48 kHz, 512 frames are about 10.7 ms of sound; the 8 ms of message loop plus the
    // processing come near that.
    void step()
    {
        host.process (512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (8);
    }

    PluginHost& host;
    int seq = 0;
};

// The web view helper this process started (its name as the kernel keeps it).
pid_t findWebViewHelper()
{
    for (const auto& entry : fs::directory_iterator ("/proc"))
    {
        std::ifstream stat (entry.path() / "stat");
        std::string pid, name, state;
        pid_t parent = 0;
        // Splitting at spaces is enough here, because the wanted name has none: "812
        // (zarnu-webview-h) S 700" yields the name with its parentheses and 700 as parent. Only
        // direct children of this process match.
        if (stat >> pid >> name >> state >> parent && parent == getpid() && name == "(zarnu-webview-h)")
            return static_cast<pid_t> (std::stoi (pid));
    }
    return -1;
}

// Takes the largest absolute sample over all channels of one fresh block, so each call also moves
// the host on by 512 frames.
float outputPeak (PluginHost& host)
{
    const auto block = host.process (512);
    return block.getMagnitude (0, block.getNumSamples());
}

std::vector<std::string> filesBelow (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.push_back (entry.getFile().getFullPathName().toStdString());
    // Directory order is not defined, so the names are sorted to make two listings comparable.
    // Only paths are compared, not contents.
    std::sort (names.begin(), names.end());
    return names;
}

// Runs every case against one host, one editor and one log, so the order is fixed: refused drags
// first, while no drag has yet been logged, and the killed web view last, since the page is gone
// afterwards. It returns void because ASSERT_* needs a void function.
void dragScenario (PluginHost& host)
{
    // Tracks laid out with the cache's own lookups: a loose clip whose name
    // needs escaping in a URI, and a pack whose Samples folder is empty.
    const auto looseFolder = alc::getTrackCacheFolder ("drag-me");
    ASSERT_TRUE (looseFolder.createDirectory());
    // The space, the two-byte letter and the "#" must each be escaped in a file URI; an unescaped
    // "#" would start a fragment.
    const auto clip = looseFolder.getChildFile (juce::String::fromUTF8 ("My Clip \xc3\xa9 #1.alc"));
    ASSERT_TRUE (clip.replaceWithText ("clip"));
    // Cached once, and being downloaded again: its folder is being rewritten.
    const auto arriving = alc::getTrackCacheFolder ("arriving");
    ASSERT_TRUE (arriving.createDirectory());
    ASSERT_TRUE (arriving.getChildFile ("track.alc").replaceWithText ("clip"));
    const auto brokenPack = alc::getTrackCacheFolder ("broken-pack");
    // Creates the parents too and leaves Samples empty, which is what the integrity check is
    // expected to report.
    ASSERT_TRUE (brokenPack.getChildFile ("Pack/Samples").createDirectory());
    ASSERT_TRUE (brokenPack.getChildFile ("Pack/A.als").replaceWithText ("set"));
    // A pack with its own samples, each dragged as its own file.
    const auto stemPack = alc::getTrackCacheFolder ("stem-pack");
    ASSERT_TRUE (stemPack.getChildFile ("Pack/Samples/Drums").createDirectory());
    ASSERT_TRUE (stemPack.getChildFile ("Pack/B.als").replaceWithText ("set"));
    const auto stem = stemPack.getChildFile ("Pack/Samples/Drums/Kick.wav");
    ASSERT_TRUE (stem.replaceWithText ("RIFF"));
    // Seeding fills the rest of the cache meanwhile: only these two are watched.
    const auto tracksNow = [&]
    {
        auto names = filesBelow (looseFolder);
        const auto more = filesBelow (brokenPack);
        names.insert (names.end(), more.begin(), more.end());
        return names;
    };
    // The baseline for the checks after each later drag: dragging must neither add nor remove a
    // file in these two folders.
    const auto cacheBefore = tracksNow();

    TestHttpServer server;
    testing_support::RenderRecipe recipe;
    const auto renderBytes = testing_support::makeRender (recipe);
    server.route ("/r/120.wav",
                  Response::ok (std::string (static_cast<const char*> (renderBytes.getData()), renderBytes.getSize()),
                                "audio/wav"));
    // Sent anew for each case that needs a running preview. With 120 in place of {bpm}, the
    // template leads to the /r/120.wav route above.
    const auto play = event ("playElement",
                             object ({ { "urlTemplate", juce::String (server.url ("/r/{bpm}.wav")) },
                                       { "availableBpms", juce::Array<juce::var> { 120 } },
                                       { "trackId", "drag-me" } }));
    // This download must still be running when the drag for "arriving" is asked for below; once
    // finished, it would no longer be a reason to refuse.
    server.route ("/arriving.zip", Response::stalling (std::string (4096, 'z'), 1024));

    // The block size matches the 512 frames that Studio and outputPeak process.
    host.prepare (48000.0, 512);
    host.transport().bpm = 120.0;
    Studio studio (host);
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.runUntilLogged ("E2E ready")) << homeLogText();
    studio.runFor (300);

    std::smatch at;
    // Kept in a named variable because the match results point into this string.
    const auto text = homeLogText();
    ASSERT_TRUE (std::regex_search (text, at, std::regex (R"(E2E grip_at (\d+) (\d+))")));
    // The page logs the grip in its own coordinates, so the editor's screen position is added: an
    // editor at (100, 100) and "grip_at 40 30" give (140, 130).
    const auto grip = window->getEditor().getScreenPosition() + juce::Point<int> (std::stoi (at[1]), std::stoi (at[2]));
    const auto editorRight = window->getScreenBounds().getRight();
    // Starts 60 pixels to the right of the editor window, so that the two do not overlap and a
    // drop there can only be the target's.
    XdndDropTarget target (editorRight + 60, 120, 240, 240);
    ASSERT_TRUE (studio.runUntil ([&] { return target.isReady(); }, 5000));

    // The user's hand: press on the grip and move away with the button held;
    // the page asks for the drag on that move.
    testing_support::XTestInput hand;
    // The press waits until the page has seen the pointer come onto the grip:
    // pressed earlier (the embedded window still on its way), it goes elsewhere.
    const auto pressAndPull = [&]
    {
        // Taken before the move, so that the wait below needs a new entry and is not satisfied by
        // one from an earlier drag.
        const auto entered = countOf (homeLogText(), "E2E pointer_on_grip");
        // Goes above the grip first. If the pointer were already on it, the next move would not
        // count as coming onto it.
        hand.moveTo (grip.x, grip.y - 60);
        studio.runFor (50);
        hand.moveTo (grip.x, grip.y);
        ASSERT_TRUE (studio.runUntilLogged ("E2E pointer_on_grip", entered + 1, 5000)) << homeLogText();
        hand.press();
        studio.runFor (150);
        hand.moveTo (grip.x + 12, grip.y + 6);
        studio.runFor (100);
        hand.moveTo (grip.x + 30, grip.y + 12);
    };

    // A pack without its samples: the page hears why, and nothing is dragged.
    studio.sendFromPage ({ event (
        "E2E_setDrag", object ({ { "trackId", "broken-pack" }, { "fileName", "" }, { "content", "clip" } })) });
    pressAndPull();
    // The first dragFailed in the log; the refused download below waits for the second.
    ASSERT_TRUE (studio.runUntilLogged ("E2E event dragFailed null")) << homeLogText();
    // Lets go although no drag began, so that the button is not still down when the next press
    // comes.
    hand.release();
    studio.runFor (200);
    {
        const auto log = homeLogText();
        const auto integrity = log.find ("[INTEGRITY] missing/empty Samples/ for broken-pack");
        const auto failEvent = log.find (
            R"(E2E event packIntegrityFail {"trackId":"broken-pack","packId":"","missingCount":1,"missingSamples":"Samples"})");
        ASSERT_NE (integrity, std::string::npos) << log;
        ASSERT_NE (failEvent, std::string::npos) << log;
        // The detailed reason has to reach the page before the plain failure does.
        EXPECT_LT (failEvent, log.find ("E2E event dragFailed null"));
        EXPECT_EQ (countOf (log, "[DRAG] ended"), 0);
    }

    // A track whose download runs: its folder may hold half a pack, so it is
    // not offered, though a clip lies there. (Refused before any drag could
    // begin, so the page asks without the hand.)
    studio.sendFromPage ({ event ("downloadTrackToCache",
                                  object ({ { "url", juce::String (server.url ("/arriving.zip")) },
                                            { "fileName", "arriving.zip" },
                                            { "trackId", "arriving" } })) });
    // A request seen by the server proves that the download has begun before the drag is asked
    // for.
    ASSERT_TRUE (studio.runUntil ([&] { return server.requestsTo ("/arriving.zip").size() == 1; }, 5000));
    studio.sendFromPage ({ event ("startDragCached", object ({ { "trackId", "arriving" }, { "fileName", "" } })) });
    ASSERT_TRUE (studio.runUntilLogged ("E2E event dragFailed null", 2)) << homeLogText();
    {
        const auto log = homeLogText();
        EXPECT_NE (log.find ("[DRAG] not offered while it downloads: arriving"), std::string::npos) << log;
        // Still none after both refusals, so the first accepted drag below can wait for occurrence
        // 1.
        EXPECT_EQ (countOf (log, "[PERF] drag handleStartDragCached"), 0);
        EXPECT_EQ (countOf (log, "[DRAG] ended"), 0);
    }

    // Dropped on the target: it receives the clip's file URI; the preview stops.
    studio.sendFromPage (
        { play,
          event ("E2E_setDrag", object ({ { "trackId", "drag-me" }, { "fileName", "" }, { "content", "clip" } })) });
    ASSERT_TRUE (studio.runUntilLogged ("E2E event playbackStarted")) << homeLogText();
    pressAndPull();
    ASSERT_TRUE (studio.runUntilLogged ("[PERF] drag handleStartDragCached")) << homeLogText();
    EXPECT_NE (homeLogText().find ("[DRAG] loose file: " + clip.getFullPathName().toStdString()), std::string::npos);
    studio.runFor (300);
    // Moves in quarters with pauses, so that source and target can exchange their messages on the
    // way. Multiplying before dividing makes the last step exact: from 140 to 600 the stops are
    // 255, 370, 485 and 600.
    for (int step = 1; step <= 4; ++step)
    {
        const auto x = grip.x + (target.centreX() - grip.x) * step / 4;
        const auto y = grip.y + (target.centreY() - grip.y) * step / 4;
        hand.moveTo (x, y);
        studio.runFor (150);
    }
    // One more movement inside the target, with time to answer it, before the button is let go.
    hand.moveTo (target.centreX() + 5, target.centreY() + 5);
    studio.runFor (300);
    hand.release();
    ASSERT_TRUE (studio.runUntil ([&] { return ! target.drops().empty(); }, 5000))
        << "nothing was dropped; drags seen by the target: " << target.dragsSeen() << "\n"
        << homeLogText();
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] ended: dropped", 1, 5000)) << homeLogText();
    EXPECT_TRUE (studio.runUntilLogged ("E2E event playbackStopped", 1, 5000)) << "the preview plays on";
    EXPECT_TRUE (studio.runUntilLogged ("E2E event dragEnded null", 1, 5000));

    const auto dropped = target.drops();
    ASSERT_EQ (dropped.size(), 1u);
    // The space becomes %20, the letter's two bytes %C3%A9 and "#" %23; the line ends in CR LF, as
    // in a URI list.
    EXPECT_EQ (dropped[0],
               "file://" + looseFolder.getFullPathName().toStdString() + "/My%20Clip%20%C3%A9%20%231.alc\r\n");
    // Goes the other way as well: with the scheme and the line end removed and the escapes
    // decoded, the text must name the very clip on disk.
    const auto path = juce::URL::removeEscapeChars (
        juce::String::fromUTF8 (dropped[0].c_str()).fromFirstOccurrenceOf ("file://", false, false).trimEnd());
    EXPECT_EQ (juce::File (path), clip);
    EXPECT_EQ (tracksNow(), cacheBefore);

    // One of a pack's own samples, dropped on the target as its own file.
    studio.sendFromPage ({ event ("E2E_setDrag",
                                  object ({ { "trackId", "stem-pack" },
                                            { "fileName", "" },
                                            { "content", "stem" },
                                            { "stem", "Drums/Kick.wav" } })) });
    pressAndPull();
    // The second accepted drag in the log, after the clip's.
    ASSERT_TRUE (studio.runUntilLogged ("[PERF] drag handleStartDragCached", 2)) << homeLogText();
    studio.runFor (300);
    for (int step = 1; step <= 4; ++step)
    {
        hand.moveTo (grip.x + (target.centreX() - grip.x) * step / 4, grip.y + (target.centreY() - grip.y) * step / 4);
        studio.runFor (150);
    }
    hand.moveTo (target.centreX() + 5, target.centreY() + 5);
    studio.runFor (300);
    hand.release();
    // Drops add up over the scenario: the clip was the first and this stem is the second.
    ASSERT_TRUE (studio.runUntil ([&] { return target.drops().size() == 2u; }, 5000)) << homeLogText();
    EXPECT_EQ (target.drops()[1], "file://" + stem.getFullPathName().toStdString() + "\r\n");
    EXPECT_NE (homeLogText().find ("[DRAG] offered: stem " + stem.getFullPathName().toStdString()), std::string::npos);
    ASSERT_TRUE (studio.runUntilLogged ("E2E event dragEnded null", 2, 5000));
    // Sets the page back to the clip; the remaining cases send only the play command and rely on
    // this choice.
    studio.sendFromPage (
        { event ("E2E_setDrag", object ({ { "trackId", "drag-me" }, { "fileName", "" }, { "content", "clip" } })) });

    // Abandoned, released over no target while the preview plays again: it
    // stops, and nothing more reaches the target or the cache.
    studio.sendFromPage ({ play });
    ASSERT_TRUE (studio.runUntilLogged ("E2E event playbackStarted", 2)) << homeLogText();
    pressAndPull();
    ASSERT_TRUE (studio.runUntilLogged ("[PERF] drag handleStartDragCached", 3)) << homeLogText();
    studio.runFor (300);
    // Below the target, clear of every window (the host's own accepts drops).
    const auto bare = juce::Point<int> (target.centreX(), target.centreY() + 300);
    for (int step = 1; step <= 4; ++step)
    {
        hand.moveTo (grip.x + (bare.x - grip.x) * step / 4, grip.y + (bare.y - grip.y) * step / 4);
        studio.runFor (150);
    }
    hand.moveTo (bare.x + 10, bare.y + 10);
    studio.runFor (200);
    hand.release();
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] ended: abandoned", 1, 5000)) << homeLogText();
    EXPECT_TRUE (studio.runUntilLogged ("E2E event dragNotTaken null", 1, 5000)) << "the page was not told";
    EXPECT_TRUE (studio.runUntilLogged ("E2E event dragEnded null", 3, 5000));
    EXPECT_TRUE (studio.runUntilLogged ("E2E event playbackStopped", 2, 5000)) << "the preview plays on";
    // Still the two earlier drops, so the abandoned drag delivered nothing.
    EXPECT_EQ (target.drops().size(), 2u);
    EXPECT_EQ (tracksNow(), cacheBefore);

    // Abandoned with Escape over the target, the button still held: the
    // preview stops, and the target is left without a drop.
    studio.sendFromPage ({ play });
    ASSERT_TRUE (studio.runUntilLogged ("E2E event playbackStarted", 3)) << homeLogText();
    // Compared with the value read just before Escape, to prove that the drag had reached the
    // target and was not cancelled on the way.
    const auto entersBefore = target.dragsSeen();
    pressAndPull();
    ASSERT_TRUE (studio.runUntilLogged ("[PERF] drag handleStartDragCached", 4)) << homeLogText();
    studio.runFor (300);
    for (int step = 1; step <= 4; ++step)
    {
        hand.moveTo (grip.x + (target.centreX() - grip.x) * step / 4, grip.y + (target.centreY() - grip.y) * step / 4);
        studio.runFor (150);
    }
    const auto dragsBeforeEscape = target.dragsSeen();
    // The end of the drag is awaited before the button is released, so it is the key that ended it
    // and not the release.
    hand.key ("Escape");
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] ended: abandoned", 2, 5000)) << homeLogText();
    hand.release();
    EXPECT_TRUE (studio.runUntilLogged ("E2E event dragEnded null", 4, 5000));
    EXPECT_TRUE (studio.runUntilLogged ("E2E event playbackStopped", 3, 5000)) << "the preview plays on";
    // Leaves time for a late drop to arrive before the count is checked.
    studio.runFor (300);
    EXPECT_EQ (target.drops().size(), 2u);
    EXPECT_GT (dragsBeforeEscape, entersBefore) << "the drag never reached the target";
    EXPECT_EQ (tracksNow(), cacheBefore);

    // The web view's process dies while the drag is held: the host plays on
    // its blocks, the preview stops, and nothing is dropped.
    studio.sendFromPage ({ play });
    ASSERT_TRUE (studio.runUntilLogged ("E2E event playbackStarted", 4)) << homeLogText();
    pressAndPull();
    ASSERT_TRUE (studio.runUntilLogged ("[PERF] drag handleStartDragCached", 5)) << homeLogText();
    hand.moveTo (target.centreX(), target.centreY());
    studio.runFor (300);
    // The counterpart to the silence checked below: without sound here, a zero afterwards would
    // prove nothing.
    EXPECT_GT (outputPeak (host), 0.0f) << "the preview was not playing";
    const auto helper = findWebViewHelper();
    // This must stop the scenario: findWebViewHelper gives -1 when nothing matches, and kill(-1)
    // would signal every process this user may signal.
    ASSERT_GT (helper, 0);
    ASSERT_EQ (kill (helper, SIGKILL), 0);
    // From here on only the native log, the sound and the target are checked, since the page that
    // reported events is gone.
    ASSERT_TRUE (studio.runUntilLogged ("[WEBVIEW] helper process", 1, 5000)) << homeLogText();
    studio.runFor (500);
    // Exactly zero is expected, not merely quiet, about half a second after the loss of the helper
    // was logged.
    EXPECT_EQ (outputPeak (host), 0.0f) << "the preview plays on";
    hand.release();
    studio.runFor (200);
    EXPECT_EQ (target.drops().size(), 2u);
    EXPECT_EQ (tracksNow(), cacheBefore);

    // Closes the editor while the host, the server and the target still exist.
    window.reset();
}

// When the file is not readable as WAV, gives an empty buffer and leaves rate and bits as they
// were, so callers should set them beforehand. The flag makes createReaderFor delete the stream on
// failure; otherwise the reader owns it.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate, int& bits)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    bits = static_cast<int> (reader->bitsPerSample);
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Follows one audio drag from the page's request to the WAV on disk, then repeats it to show that
// the file is reused, and last asks at a tempo that is refused. The log counts build on each
// other, so the three parts must keep their order.
void audioDragScenario (PluginHost& host)
{
    // A cached track whose only render is at 100 BPM (a steady tone, so its
    // pitch is plain), under a host at 48 kHz and 120 BPM.
    const auto folder = alc::getTrackCacheFolder ("groove");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("groove.alc").replaceWithText ("clip"));

    TestHttpServer server;
    testing_support::RenderRecipe recipe;
    recipe.bpm = 100;
    // With the clicks silent and only the tone left, the spectrum has one clear peak to compare
    // before and after the stretch.
    recipe.clickLevel = 0.0f;
    recipe.toneLevel = 0.5f;
    const auto renderBytes = testing_support::makeRender (recipe);
    server.route ("/g/100.wav",
                  Response::ok (std::string (static_cast<const char*> (renderBytes.getData()), renderBytes.getSize()),
                                "audio/wav"));

    host.prepare (48000.0, 512);
    host.transport().bpm = 120.0;
    Studio studio (host);
    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    ASSERT_TRUE (studio.runUntilLogged ("E2E ready")) << homeLogText();
    studio.runFor (300);

    std::smatch at;
    const auto text = homeLogText();
    ASSERT_TRUE (std::regex_search (text, at, std::regex (R"(E2E grip_at (\d+) (\d+))")));
    const auto grip = window->getEditor().getScreenPosition() + juce::Point<int> (std::stoi (at[1]), std::stoi (at[2]));
    XdndDropTarget target (window->getScreenBounds().getRight() + 60, 120, 240, 240);
    ASSERT_TRUE (studio.runUntil ([&] { return target.isReady(); }, 5000));

    testing_support::XTestInput hand;
    const auto pressAndPull = [&]
    {
        const auto entered = countOf (homeLogText(), "E2E pointer_on_grip");
        hand.moveTo (grip.x, grip.y - 60);
        studio.runFor (50);
        hand.moveTo (grip.x, grip.y);
        ASSERT_TRUE (studio.runUntilLogged ("E2E pointer_on_grip", entered + 1, 5000)) << homeLogText();
        hand.press();
        studio.runFor (150);
        hand.moveTo (grip.x + 12, grip.y + 6);
        studio.runFor (100);
        hand.moveTo (grip.x + 30, grip.y + 12);
    };
    const auto carryTo = [&] (juce::Point<int> place)
    {
        // Carries the drag there in quarters and releases the button at the end, so each call
        // needs a pressAndPull before it.
        for (int step = 1; step <= 4; ++step)
        {
            hand.moveTo (grip.x + (place.x - grip.x) * step / 4, grip.y + (place.y - grip.y) * step / 4);
            studio.runFor (150);
        }
        hand.moveTo (place.x + 5, place.y + 5);
        studio.runFor (300);
        hand.release();
    };

    // "Audio at host tempo", as the page's menu asks for it.
    studio.sendFromPage ({ event ("E2E_setDrag",
                                  object ({ { "trackId", "groove" },
                                            { "fileName", "" },
                                            { "content", "audio" },
                                            { "title", "Deep Groove" },
                                            { "key", "Am" },
                                            { "urlTemplate", juce::String (server.url ("/g/{bpm}.wav")) },
                                            { "availableBpms", juce::Array<juce::var> { 100, 200 } } })) });
    pressAndPull();
    // Read after the pull, so the printed time covers the download and the stretch but not the
    // pauses of the hand. It is a figure only; no limit is checked.
    const auto pulledAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (studio.runUntilLogged ("E2E event dragPreparing")) << homeLogText();
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] offered: audio")) << homeLogText();
    std::printf ("[FIGURE] drag request to audio offered (render downloaded and stretched 100 -> 120): %.0f ms\n",
                 juce::Time::getMillisecondCounterHiRes() - pulledAt);
    {
        const auto log = homeLogText();
        const auto made = log.find ("[PERF] drag audio made");
        ASSERT_NE (made, std::string::npos) << log;
        // Prints from the marker to the end of its line.
        std::printf ("[FIGURE] %s\n", log.substr (made, log.find ('\n', made) - made).c_str());
    }
    studio.runFor (300);
    carryTo ({ target.centreX(), target.centreY() });
    ASSERT_TRUE (studio.runUntil ([&] { return ! target.drops().empty(); }, 5000))
        << "nothing was dropped; drags seen by the target: " << target.dragsSeen() << "\n"
        << homeLogText();
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] ended: dropped", 1, 5000)) << homeLogText();

    // Title, key and the host's tempo form the name; the render's own 100 BPM does not appear in
    // it.
    const auto wavFile = folder.getChildFile ("Deep Groove Am 120 BPM.wav");
    ASSERT_EQ (target.drops().size(), 1u);
    EXPECT_EQ (target.drops()[0],
               "file://" + folder.getFullPathName().toStdString() + "/Deep%20Groove%20Am%20120%20BPM.wav\r\n");
    double rate = 0.0;
    int bits = 0;
    const auto audio = readWav (wavFile, rate, bits);
    // 32 beats at 120 BPM last 16 s, which is 768000 frames at 48 kHz. Unstretched at 100 BPM they
    // would last 19.2 s, or 921600 frames.
    const auto exactFrames = std::llround (32.0 * 60.0 / 120.0 * 48000.0);
    std::printf (
        "[FIGURE] dragged WAV: %d frames, exact figure %lld\n", audio.getNumSamples(), (long long) exactFrames);
    EXPECT_EQ (audio.getNumSamples(), exactFrames);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (bits, 24);
    // Playing the render faster instead of stretching it would raise the tone by the tempo ratio,
    // 120/100, or 20 percent; the tolerance is 1 percent.
    const auto peakHz = testing_support::spectralPeakHz (audio, rate, 150.0, 300.0);
    EXPECT_NEAR (peakHz, recipe.toneHz, recipe.toneHz * 0.01) << "the pitch moved";
    EXPECT_LT (testing_support::wrapStepRatio (audio), 2.0) << "the loop clicks at its wrap";
    EXPECT_EQ (server.requestsTo ("/g/100.wav").size(), 1u);

    // Made once per tempo: the next drag offers the same file at once, and a
    // drop the host does not take is said so.
    pressAndPull();
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] offered: audio", 2)) << homeLogText();
    // Released 300 pixels below the target's centre, away from it, so that nobody takes the drop.
    carryTo ({ target.centreX(), target.centreY() + 300 });
    ASSERT_TRUE (studio.runUntilLogged ("[DRAG] ended: abandoned", 1, 5000)) << homeLogText();
    EXPECT_TRUE (studio.runUntilLogged ("E2E event dragNotTaken null", 1, 5000)) << "the page was not told";
    // The count stays at the first drag's single preparation, and the server below has still seen
    // one request, so both the file and its source were reused.
    EXPECT_EQ (countOf (homeLogText(), "E2E event dragPreparing"), 1) << "the audio was made again";
    EXPECT_EQ (server.requestsTo ("/g/100.wav").size(), 1u);

    // Audio at a host tempo outside 60..180 is refused with its reason.
    host.transport().bpm = 200.0;
    // Lets the plug-in process blocks at the new tempo before the drag is asked for.
    studio.runFor (300);
    pressAndPull();
    EXPECT_TRUE (studio.runUntilLogged (R"(E2E event dragAudioFailed {"trackId":"groove","reason":"tempo"})"))
        << homeLogText();
    // No drag was started, so the button only has to be brought back up.
    hand.release();
    studio.runFor (200);

    window.reset();
}

TEST (DragOutInHost, AudioAtHostTempoIsMadeOnceAndDroppedAsAWavOfExactLengthAndTheRendersPitch)
{
    const auto bundle = bundleWithDragPage();
    // Set before the session is created, so that the scenario already finds the copy's path; the
    // last argument replaces a value left by an earlier test.
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (audioDragScenario, 180);
    // On failure the message carries the outcome and the session's log, since the scenario's own
    // checks are reported through the session.
    ASSERT_TRUE (session.succeeded()) << session.outcome().description << "\n" << session.logText();
}

TEST (DragOutInHost, DroppedAbandonedOrCutOffTheDragStopsThePreviewAndOnlyASettledCachedClipIsOffered)
{
    // Takes its own copy of the bundle again, so commands.json written during the other test does
    // not reach this page.
    const auto bundle = bundleWithDragPage();
    setenv ("ZARNU_VST3_BUNDLE", bundle.getFullPathName().toRawUTF8(), 1);

    HostSession session (dragScenario, 180);
    ASSERT_TRUE (session.succeeded()) << session.outcome().description << "\n" << session.logText();
}
} // namespace
