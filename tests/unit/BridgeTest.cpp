/*
 * Checks both directions of the traffic between the web page and the plug-in without a browser or
 * an audio engine. Page events go in as JSON payloads to the listeners from makePageBindings, and
 * the actions they trigger are written down as text and compared with an expected string. In the
 * other direction, tests set flags on a fake controller and pollProcessorState turns them into
 * page events, which are also compared as text. The poll keeps its memory in a PollState that
 * lives for a whole test, so the order of ticks within a test matters.
 */
#include "bridge/PageBridge.h"
#include "bridge/PagePayload.h"
#include "bridge/ProcessorPoll.h"
#include "diagnostics/DiagnosticLog.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The second argument puts the whole text on one line, the form in which the expected strings are
// written, with a space after each colon and comma.
juce::String json (const juce::var& value) { return juce::JSON::toString (value, true); }

// Text that JUCE cannot parse gives a void var instead of an error, so a typing mistake in a
// payload behaves like a payload without fields.
juce::var parse (const char* text) { return juce::JSON::parse (juce::String (text)); }

// Records what the page's events asked the editor to do.
struct RecordingActions
{
    // One entry per action call. Tests join the entries with "|", so a second call or a changed
    // order alters the compared text.
    juce::StringArray calls;
    // What the waveformPeaks action hands out; a test sets it before it calls the binding.
    std::vector<float> peaks;

    // The lambdas capture this, so the recorder must outlive the bindings made from them and must
    // not be moved or copied in between. The tests therefore declare the recorder first.
    alc::PageActions actions()
    {
        alc::PageActions a;
        a.startDrag = [this] (const juce::String& path) { calls.add ("drag '" + path + "'"); };
        a.startDragCached = [this] (const juce::String& id, const juce::String& file, const juce::var&)
        { calls.add ("drag cached '" + id + "' '" + file + "'"); };
        a.downloadTrackToCache = [this] (const juce::String& url,
                                         const juce::String& file,
                                         const juce::String& id,
                                         juce::int64 bytes,
                                         const juce::String& sha256,
                                         const juce::var& entry)
        {
            // A size of -1 with an empty hash means that the page gave neither, and the text
            // leaves both out. An unusable size arrives as -2 and is therefore printed: a size of
            // 1.5 gives " -2 ''".
            const auto checks =
                bytes != -1 || sha256.isNotEmpty() ? " " + juce::String (bytes) + " '" + sha256 + "'" : "";
            const auto kept = entry.isVoid() ? juce::String() : " entry " + json (entry);
            calls.add ("download '" + url + "' '" + file + "' '" + id + "'" + checks + kept);
        };
        a.playElement = [this] (const alc::PlayRequest& r)
        {
            // Keeps an empty tempo list apart from no list at all: [] is written as "0 tempos",
            // while a value that is not an array, such as the text "120", is written as "no
            // tempos".
            calls.add ("play '" + juce::String (r.urlTemplate) + "' "
                       + (r.hasTempoList ? juce::String (r.tempoCount) : juce::String ("no")) + " tempos '" + r.trackId
                       + "'" + (r.keepPitch ? "" : " without pitch"));
        };
        a.stopPlayback = [this] { calls.add ("stop"); };
        a.setVolume = [this] (double v) { calls.add ("volume " + juce::String (v)); };
        a.beginVolumeGesture = [this] { calls.add ("volume begin"); };
        a.endVolumeGesture = [this] { calls.add ("volume end"); };
        a.saveDisplaySettings = [this] (const juce::String& theme, double scale)
        { calls.add ("display '" + theme + "' " + juce::String (scale)); };
        a.completeOnboarding = [this] { calls.add ("onboarding"); };
        a.saveTokens = [this] (const juce::String& at, const juce::String& rt)
        { calls.add ("tokens '" + at + "' '" + rt + "'"); };
        a.saveFilterState = [this] (const juce::String& s) { calls.add ("filter '" + s + "'"); };
        a.setEditorSize = [this] (float f) { calls.add ("scale " + juce::String (f)); };
        a.uiLog = [this] (const juce::String& m) { calls.add ("log '" + m + "'"); };
        a.openUrl = [this] (const juce::String& u) { calls.add ("url '" + u + "'"); };
        // Only the four numbers go through the format string. The text from the page is appended
        // afterwards, so a percent sign in it cannot be taken for a format specifier.
        a.textInputFocused = [this] (int x, int y, int w, int h, const juce::String& v)
        { calls.add (juce::String::formatted ("text %d %d %d %d '", x, y, w, h) + v + "'"); };
        a.forwardKey = [this] (int key, bool down)
        { calls.add ("key " + juce::String (key) + (down ? " down" : " up")); };
        // Reads peaks at the time of the call and returns a copy, so a test may change them after
        // the bindings have been made.
        a.waveformPeaks = [this] { return peaks; };
        // The completion is left uncalled, so an answer that a test sees can only have come from
        // the binding itself.
        a.testFetch = [this] (const juce::String& url, const juce::String& fetcher, alc::NativeFunctionCompletion)
        { calls.add ("fetch '" + url + "' '" + fetcher + "'"); };
        a.setStandaloneTempo = [this] (int bpm) { calls.add ("tempo " + juce::String (bpm)); };
        a.setWorkingSet = [this] (const std::vector<std::string>& urls, const std::string& current)
        {
            juce::StringArray texts;
            for (const auto& u : urls)
                texts.add (u);
            calls.add ("working set [" + texts.joinIntoString (",") + "] '" + juce::String (current) + "'");
        };
        return a;
    }
};

// Returns a reference into the given vector, which must outlive it. An unknown name throws, so a
// renamed binding ends the test with its name in the message instead of a null access.
const alc::PageBinding& binding (const std::vector<alc::PageBinding>& bindings, const char* name)
{
    for (const auto& b : bindings)
        if (b.name.toString() == name)
            return b;
    throw std::runtime_error (std::string ("no binding ") + name);
}

// Sorts the bindings into two lists by kind, each keeping the order of registration, and compares
// each list as one string. Adding, removing or moving a binding means changing the expected text
// here.
TEST (PageBridge, RegistersEventsAndNativeFunctionsInOrder)
{
    RecordingActions recorder;
    const auto bindings = alc::makePageBindings (recorder.actions());

    juce::StringArray names, functions;
    for (const auto& b : bindings)
        (b.isNativeFunction() ? functions : names).add (b.name.toString());

    EXPECT_EQ (names.joinIntoString (","),
               "startDrag,downloadTrackToCache,startDragCached,playElement,stopPlayback,setVolume,completeOnboarding,"
               "saveTokens,saveFilterState,setEditorSize,uiLog,openUrl,textInputFocused,textInputBlurred,setWorkingSet,"
               "forwardKeyDown,forwardKeyUp,setStandaloneTempo,beginVolumeGesture,endVolumeGesture,"
               "saveDisplaySettings");
    EXPECT_EQ (functions.joinIntoString (","), "getWaveformPeaks,posTestFetch");
    // The two separate lists cannot show how events and functions are interleaved, so the
    // positions are checked as well: fourteen events, from startDrag to textInputBlurred, take
    // indices 0 to 13, and setWorkingSet follows the functions.
    EXPECT_EQ (bindings[14].name.toString(), "getWaveformPeaks");
    EXPECT_EQ (bindings[15].name.toString(), "posTestFetch");
}

// Covers, event by event, what a missing, mistyped or out-of-range field turns into: a default, a
// clamped value, or no action at all.
TEST (PageBridge, EventsReadTheirPayloadsWithDefaults)
{
    // One payload sent to one event. An event may have many rows, and rows do not affect each
    // other.
    struct Case
    {
        const char* event;
        juce::var payload;
        const char* expected; // empty: nothing happens
    };

    // The rows fix the edges of the accepted ranges. An editor size of 0.5 or 3 passes, while 0.4
    // and 3.5 are dropped. A display scale of 3.5 becomes 0 but the theme is still saved; without
    // a theme, an unusable scale saves nothing. A volume that is missing falls back to 0.8,
    // whereas one that reads as infinite or not a number is ignored. Text field positions lose
    // their fraction, 10.9 giving 10, and are clamped to the range of int, 1e12 giving 2147483647.
    const Case cases[] = {
        { "startDrag", parse ("{}"), "drag ''" },
        { "startDrag", parse ("{\"alcPath\": \"/m/A b.alc\"}"), "drag '/m/A b.alc'" },
        { "startDragCached", parse ("{}"), "drag cached '' ''" },
        { "startDragCached", parse ("{\"trackId\": 7, \"fileName\": \"x.alc\"}"), "drag cached '7' 'x.alc'" },
        { "downloadTrackToCache", parse ("{}"), "download '' 'track.alc' ''" },
        { "downloadTrackToCache",
          parse ("{\"url\": \"https://x/p.zip?a=1\", \"fileName\": \"Pack.ZIP\", \"trackId\": 42}"),
          "download 'https://x/p.zip?a=1' 'Pack.ZIP' '42'" },
        { "downloadTrackToCache",
          parse ("{\"url\": \"u\", \"trackId\": \"t\", \"size\": 5000000000, \"sha256\": \"ab\"}"),
          "download 'u' 'track.alc' 't' 5000000000 'ab'" },
        { "downloadTrackToCache", parse ("{\"url\": \"u\", \"size\": 1.5}"), "download 'u' 'track.alc' '' -2 ''" },
        { "downloadTrackToCache", parse ("{\"url\": \"u\", \"size\": -7}"), "download 'u' 'track.alc' '' -2 ''" },
        { "downloadTrackToCache",
          parse ("{\"url\": \"u\", \"trackId\": \"t\", \"entry\": {\"title\": \"T\"}}"),
          "download 'u' 'track.alc' 't' entry {\"title\": \"T\"}" },
        { "playElement",
          parse ("{\"urlTemplate\": \"https://x/{bpm}.ogg\", \"availableBpms\": [120]}"),
          "play 'https://x/{bpm}.ogg' 1 tempos ''" },
        { "playElement",
          parse ("{\"urlTemplate\": \"https://x/{bpm}.ogg\", \"availableBpms\": [], \"keepPitch\": false}"),
          "play 'https://x/{bpm}.ogg' 0 tempos '' without pitch" },
        // A file on disk is played only when it is a render kept with the track.
        { "playElement", parse ("{\"urlTemplate\": \"u{bpm}\", \"availableBpms\": [120]}"), "play '' 1 tempos ''" },
        { "playElement",
          parse ("{\"urlTemplate\": \"/etc/{bpm}.wav\", \"availableBpms\": [120], \"trackId\": \"t\"}"),
          "play '' 1 tempos 't'" },
        { "playElement",
          parse ("{\"urlTemplate\": \"https://x/{bpm}.ogg\", \"availableBpms\": \"120\"}"),
          "play 'https://x/{bpm}.ogg' no tempos ''" },
        { "playElement", juce::var (3), "play '' no tempos ''" },
        { "stopPlayback", {}, "stop" },
        { "setVolume", parse ("{}"), "volume 0.8" },
        { "setVolume", parse ("{\"volume\": 0.25}"), "volume 0.25" },
        { "setVolume", parse ("{\"volume\": \"0.5\"}"), "volume 0.5" },
        { "setVolume", juce::var (7), "volume 0.8" }, // not an object
        { "setVolume", parse ("{\"volume\": \"nan\"}"), "" },
        { "setVolume", parse ("{\"volume\": \"inf\"}"), "" },
        { "setVolume", parse ("{\"volume\": \"-1e999\"}"), "" },
        { "setVolume", parse ("{\"volume\": \"05e1333333333333333333333333333e12299\"}"), "" },
        { "setVolume", parse ("{\"volume\": \" +0.5e0 dB\"}"), "volume 0.5" },
        { "beginVolumeGesture", {}, "volume begin" },
        { "endVolumeGesture", parse ("{\"volume\": 0.5}"), "volume end" },
        { "saveDisplaySettings", parse ("{\"theme\": \"midnight\", \"uiScale\": 1.5}"), "display 'midnight' 1.5" },
        { "saveDisplaySettings", parse ("{\"theme\": \"light\"}"), "display 'light' 0" },
        { "saveDisplaySettings", parse ("{\"uiScale\": 3}"), "display '' 3" },
        { "saveDisplaySettings", parse ("{\"theme\": \"light\", \"uiScale\": 3.5}"), "display 'light' 0" },
        { "saveDisplaySettings", parse ("{\"uiScale\": \"nan\"}"), "" },
        { "saveDisplaySettings", parse ("{}"), "" },
        { "saveDisplaySettings", juce::var ("x"), "" },
        { "completeOnboarding", {}, "onboarding" },
        { "saveTokens", parse ("{}"), "tokens '' ''" },
        { "saveTokens", parse ("{\"at\": \"A1\", \"rt\": 7}"), "tokens 'A1' '7'" },
        { "saveFilterState", parse ("{\"state\": \"{\\\"genre\\\":[1,2]}\"}"), "filter '{\"genre\":[1,2]}'" },
        { "setEditorSize", parse ("{\"factor\": 0.4}"), "" },
        { "setEditorSize", parse ("{\"factor\": 3.5}"), "" },
        { "setEditorSize", parse ("{\"factor\": 0.5}"), "scale 0.5" },
        { "setEditorSize", parse ("{\"factor\": 3}"), "scale 3" },
        { "setEditorSize", parse ("{}"), "scale 1" },
        { "setEditorSize", parse ("{\"factor\": 1e300}"), "" },
        { "setEditorSize", parse ("{\"factor\": \"2.5\"}"), "scale 2.5" },
        { "uiLog", parse ("{\"msg\": \"T4 x\"}"), "log 'T4 x'" },
        { "uiLog", juce::var ("a string"), "log ''" },
        { "openUrl", parse ("{}"), "url ''" },
        { "textInputFocused", parse ("{}"), "text 0 0 200 36 ''" },
        { "textInputFocused",
          parse ("{\"x\": 10.9, \"y\": \"20\", \"width\": 300, \"height\": 40, \"value\": \"me@x\"}"),
          "text 10 20 300 40 'me@x'" },
        { "textInputFocused", parse ("{\"x\": 1e12, \"y\": -1e12}"), "text 2147483647 -2147483648 200 36 ''" },
        { "textInputFocused",
          parse ("{\"x\": \"99999999999999999999\", \"y\": 4294967296, \"width\": \"-1e999\", \"height\": true}"),
          "text 2147483647 2147483647 -2147483648 1 ''" },
        { "textInputBlurred", parse ("{}"), "" },
        { "forwardKeyDown", parse ("{}"), "" },
        { "forwardKeyDown", parse ("{\"key\": 0}"), "" },
        { "forwardKeyDown", parse ("{\"key\": 32}"), "key 32 down" },
        { "forwardKeyUp", parse ("{\"key\": 32}"), "key 32 up" },
        { "setWorkingSet", parse ("{\"urls\": [\"a\", \"\", \"b\"]}"), "working set [a,b] ''" },
        { "setWorkingSet", parse ("{}"), "working set [] ''" },
        { "setWorkingSet", parse ("{\"urls\": \"a\", \"currentUrl\": \"c\"}"), "working set [] 'c'" },
        { "setWorkingSet", parse ("{\"urls\": [7, \"x\"], \"currentUrl\": 5}"), "working set [7,x] '5'" },
    };

    for (const auto& c : cases)
    {
        // Many rows share an event name, so a failure report needs the payload too in order to
        // point at one row.
        SCOPED_TRACE (juce::String (c.event) + " " + json (c.payload));
        // A new recorder and new bindings for each row keep the calls of one row out of the next.
        RecordingActions recorder;
        const auto bindings = alc::makePageBindings (recorder.actions());
        binding (bindings, c.event).listener (c.payload);
        // With no calls the joined text is empty, which is how a row with an empty expectation
        // checks that nothing happened.
        EXPECT_EQ (recorder.calls.joinIntoString ("|"), juce::String (c.expected));
    }
}

// A working set of ten thousand addresses reaches the prefetcher as its first 256.
TEST (PageBridge, WorkingSetIsCutToItsFirst256Addresses)
{
    std::vector<std::string> passed;
    alc::PageActions actions;
    // Only this action is set, because the test sends no other event through these bindings.
    actions.setWorkingSet = [&] (const std::vector<std::string>& urls, const std::string&) { passed = urls; };
    const auto bindings = alc::makePageBindings (actions);

    juce::Array<juce::var> urls;
    for (int i = 0; i < 10000; ++i)
        urls.add ("u" + juce::String (i));
    // A DynamicObject is reference counted: the var made from the pointer below takes ownership
    // and frees it, so there is no delete here.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("urls", urls);
    binding (bindings, "setWorkingSet").listener (juce::var (payload));

    // Has to be an ASSERT, since front() and back() on an empty vector are undefined. The ends u0
    // and u255 then show that the list was cut at its tail and kept its order.
    ASSERT_EQ (passed.size(), 256u);
    EXPECT_EQ (passed.front(), "u0");
    EXPECT_EQ (passed.back(), "u255");
}

// A play request reaches the controller with at most 256 tempos, and an
// address longer than any real one is no address.
TEST (PageBridge, PlayRequestsAreKeptToTheirLimits)
{
    // Holds the latest request only; each send overwrites it, so the checks must come directly
    // after the send they belong to.
    alc::PlayRequest passed;
    alc::PageActions actions;
    actions.playElement = [&] (const alc::PlayRequest& request) { passed = request; };
    const auto bindings = alc::makePageBindings (actions);
    const auto send = [&] (int tempos, int addressLength)
    {
        juce::Array<juce::var> bpms;
        for (int i = 0; i < tempos; ++i)
            bpms.add (60 + i);
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("urlTemplate", "https://" + juce::String::repeatedString ("a", addressLength - 8));
        payload->setProperty ("availableBpms", bpms);
        payload->setProperty ("trackId", "t");
        binding (bindings, "playElement").listener (juce::var (payload));
    };

    send (100000, 100);
    EXPECT_EQ (passed.tempoCount, 256);
    ASSERT_EQ (passed.renders.size(), 256u);
    // The tempos start at 60 and the first 256 are kept, so the last one is 60 + 255 = 315.
    EXPECT_EQ (passed.renders.rbegin()->first, 315);
    EXPECT_EQ (passed.urlTemplate.size(), 100u);
    EXPECT_EQ (passed.trackId, "t");

    // One character over the limit empties the address but leaves the rest of the request alone:
    // the three tempos still arrive.
    send (3, 8193);
    EXPECT_EQ (passed.tempoCount, 3);
    EXPECT_TRUE (passed.urlTemplate.empty());

    // The longest address that is still accepted; together with the case above it fixes the limit
    // at 8192 characters.
    send (3, 8192);
    EXPECT_EQ (passed.urlTemplate.size(), 8192u);
}

// Calls the native function directly with a completion that collects its answers, first without
// peaks and then with values that JSON cannot express.
TEST (PageBridge, WaveformPeaksCompleteOnceWithFiniteNumbers)
{
    RecordingActions recorder;
    const auto bindings = alc::makePageBindings (recorder.actions());
    const auto& peaks = binding (bindings, "getWaveformPeaks").function;

    const auto call = [&] (const juce::Array<juce::var>& args)
    {
        juce::StringArray results;
        peaks (args, [&] (juce::var result) { results.add (json (result)); });
        return results.joinIntoString ("|"); // one entry per completion
    };

    // The recorder has no peaks yet, and the page still gets an answer: an empty array rather than
    // nothing.
    EXPECT_EQ (call ({}), "[]");

    // NaN and infinity each become 0.0 in their own place, so the array keeps its length and the
    // neighbouring values their positions. The two arguments passed below have no influence on the
    // result.
    recorder.peaks = { 0.25f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f };
    EXPECT_EQ (call ({ juce::var ("ignored"), juce::var (3) }), "[0.25, 0.0, 0.0, -1.0]");
}

TEST (PageBridge, TestFetchAnswersAnEmptyUrlAtOnceAndPassesTheRestOn)
{
    // In each row exactly one of the two expectations is filled: a request is either answered by
    // the binding or handed to the action, not both.
    struct Case
    {
        juce::Array<juce::var> args;
        const char* answered; // at once, or empty
        const char* passedOn; // to the fetch action, or empty
    };
    // A missing address and an empty one give the same error. When the second argument is missing,
    // the fetcher name passed on is "juce".
    const Case cases[] = {
        { {}, "{\"ok\": false, \"error\": \"empty_url\"}", "" },
        { { juce::var ("") }, "{\"ok\": false, \"error\": \"empty_url\"}", "" },
        { { juce::var ("http://h/r.wav") }, "", "fetch 'http://h/r.wav' 'juce'" },
        { { juce::var ("http://h/r.wav"), juce::var ("curl") }, "", "fetch 'http://h/r.wav' 'curl'" },
    };

    for (const auto& c : cases)
    {
        RecordingActions recorder;
        const auto bindings = alc::makePageBindings (recorder.actions());
        juce::StringArray answers;
        binding (bindings, "posTestFetch").function (c.args, [&] (juce::var result) { answers.add (json (result)); });
        EXPECT_EQ (answers.joinIntoString ("|"), juce::String (c.answered));
        EXPECT_EQ (recorder.calls.joinIntoString ("|"), juce::String (c.passedOn));
    }
}

// All five payloads go through one recorder, so a payload wrongly let through would appear as an
// extra entry. 99.7 is cut to 99, not rounded; the missing tempo, the text and the payload that is
// no object are skipped.
TEST (PageBridge, StandaloneTempoPassesAnyTempoButNone)
{
    RecordingActions recorder;
    const auto bindings = alc::makePageBindings (recorder.actions());
    for (const auto* payload : { "{\"bpm\": 140}", "{\"bpm\": 99.7}", "{}", "{\"bpm\": \"fast\"}", "7" })
        binding (bindings, "setStandaloneTempo").listener (parse (payload));
    EXPECT_EQ (recorder.calls.joinIntoString ("|"), "tempo 140|tempo 99");
}

TEST (PageBridge, InitialState)
{
    // The volume is a float, and 0.8f widened directly to double is about 0.800000012. The
    // expected text requires that it reaches the page as 0.8.
    EXPECT_EQ (json (alc::makeInitialState (120, 0.8f)),
               "{\"currentHostBpm\": 120, \"alsFormat\": false, \"volume\": 0.8}");
    EXPECT_EQ (json (alc::makeInitialState (128, 0.3f)),
               "{\"currentHostBpm\": 128, \"alsFormat\": false, \"volume\": 0.3}");
    EXPECT_STREQ (alc::page::initialState, "__zarnu__initialState");
}

// Empty strings are dropped and the others keep their order. A value that is not an array, a
// missing key and a void payload all give an empty list, so a caller need not tell these cases
// apart.
TEST (PagePayload, NonEmptyTexts)
{
    EXPECT_EQ (alc::payload::nonEmptyTexts (parse ("{\"urls\": [\"a\", \"\", \"b\"]}"), "urls"),
               juce::StringArray ("a", "b"));
    EXPECT_TRUE (alc::payload::nonEmptyTexts (parse ("{\"urls\": \"a\"}"), "urls").isEmpty());
    EXPECT_TRUE (alc::payload::nonEmptyTexts (parse ("{}"), "urls").isEmpty());
    EXPECT_TRUE (alc::payload::nonEmptyTexts (juce::var(), "urls").isEmpty());
}

//==============================================================================
// The controller's side of the poll, with its flags set by hand.
struct FakeController
{
    // Counts the calls, because the poll is expected to release once per tick whether or not it
    // has anything to report.
    int releases = 0;
    bool playing = false;
    double progress = 0.0;
    // The first two are one-shot flags, cleared when the poll takes them; the two hit values are
    // plain readings and stay as the test set them.
    bool stopped = false, started = false, cacheHit = false, prefetchHit = false;
    bool loadFailed = false;
    // This and the reason are handed over only together with loadFailed; setting them alone has no
    // effect.
    juce::String failedTrack;
    alc::LoadFailure failedReason = alc::LoadFailure::stalled;
    bool bpmChanged = false, bpmOutOfRange = false, reload = false;
    int changedBpm = 0, reloadBpm = 0;
    // True by default, so a test that does not deal with the audio output never has its preview
    // stopped by the poll.
    bool processing = true;

    // The struct has no base class and is passed to pollProcessorState as it is, so the names and
    // signatures here must fit the calls made there.
    void releaseRetiredRender() { ++releases; }
    bool isAudioProcessing() const { return processing; }
    // As the engine does: without blocks a playing preview stops, and says so.
    bool stopIfNotProcessing()
    {
        // Acts only on a preview that is playing without processing, so a second call returns
        // false and raises no second stop.
        if (processing || ! playing)
            return false;
        playing = false;
        stopped = true;
        return true;
    }
    bool isPlaying() const { return playing; }
    double getProgress() const { return progress; }
    // std::exchange returns the old value and clears the flag in one step, so one raised flag
    // gives one event however many ticks follow.
    bool takePlaybackStopped() { return std::exchange (stopped, false); }
    bool takePlaybackStarted() { return std::exchange (started, false); }
    bool lastLoadWasCacheHit() const { return cacheHit; }
    bool lastLoadWasPrefetchHit() const { return prefetchHit; }
    bool takeLoadFailed (juce::String& id, alc::LoadFailure& reason)
    {
        // The output arguments are written only when the result is true; otherwise the caller's
        // values stay as they were.
        if (! std::exchange (loadFailed, false))
            return false;
        id = failedTrack;
        reason = failedReason;
        return true;
    }
    bool takeBpmChanged (int& bpm)
    {
        if (! std::exchange (bpmChanged, false))
            return false;
        bpm = changedBpm;
        return true;
    }
    bool takeBpmOutOfRange() { return std::exchange (bpmOutOfRange, false); }
    bool takeReloadRequest (int& bpm)
    {
        if (! std::exchange (reload, false))
            return false;
        bpm = reloadBpm;
        return true;
    }
};

// GoogleTest builds a new fixture for each test, so state, flags and volume begin at their
// defaults, and then carry over from one tick to the next within that test.
class Poll : public ::testing::Test
{
protected:
    // Runs one poll and returns the events it sent, in order. An event without a payload is
    // written as its bare name, any other as the name, a space and its JSON.
    juce::StringArray tick (double nowMs = 5000.0, bool seedingComplete = false)
    {
        juce::StringArray sent;
        // The fixed 1000.0 is the start from which the logged rel_ms is reckoned: a tick at 1100
        // logs 100.0.
        alc::pollProcessorState (
            state,
            controller,
            { seedingComplete, nowMs, 1000.0, volumeChanges, volume },
            [&] (const juce::Identifier& name, const juce::var& payload)
            { sent.add (name.toString() + (payload.isVoid() ? juce::String() : " " + json (payload))); },
            [&] (int bpm) { reloads.add (bpm); });
        return sent;
    }

    alc::PollState state;
    FakeController controller;
    // Counts changes and is raised together with volume. At 0 there is nothing to report, even to
    // a page that is shown.
    juce::uint32 volumeChanges = 0;
    float volume = 0.8f;
    // Reload requests reach a callback of their own, so they are collected here and do not appear
    // in what tick returns.
    juce::Array<int> reloads;
};

// Raises everything at once to fix the order of the events, then ticks again to show that the
// flags were used up.
TEST_F (Poll, EveryFlagGivesOneEventInOrder)
{
    controller.playing = true;
    controller.progress = 0.5;
    controller.stopped = controller.started = true;
    controller.loadFailed = true;
    controller.failedTrack = "t9";
    controller.bpmChanged = true;
    controller.changedBpm = 128;
    controller.bpmOutOfRange = true;
    controller.reload = true;
    controller.reloadBpm = 128;

    EXPECT_EQ (tick(),
               juce::StringArray ({ "playbackProgress {\"progress\": 0.5}",
                                    "playbackStopped",
                                    "playbackStarted",
                                    "audioLoadFailed {\"trackId\": \"t9\", \"reason\": \"stalled\"}",
                                    "bpmChanged {\"bpm\": 128}",
                                    "bpmMismatch" }));
    EXPECT_EQ (reloads, juce::Array<int> (128));
    EXPECT_EQ (controller.releases, 1);

    // Progress follows the playing state and is not a one-shot flag, so it has to be switched off
    // for the second tick to be silent.
    controller.playing = false;
    EXPECT_TRUE (tick().isEmpty());
    EXPECT_EQ (reloads.size(), 1);
    EXPECT_EQ (controller.releases, 2);
}

TEST_F (Poll, LatencyFollowsOnlyTheFirstStartAfterAPlayRequest)
{
    // Stands in for a play request made at 1000 ms. At the tick below, 2234.4 - 1000 = 1234.4 ms
    // have passed, reported as the whole number 1234.
    state.playRequestMs = 1000.0;
    state.pendingTrackId = "track-7";
    controller.started = true;
    controller.cacheHit = true;

    EXPECT_EQ (
        tick (2234.4),
        juce::StringArray (
            { "playbackStarted",
              "trackPlayLatency {\"trackId\": \"track-7\", \"loadMs\": 1234, \"cacheHit\": true, \"prefetchHit\": false}" }));
    // Zero marks that no request is pending. That is why the second start, further down, sends
    // playbackStarted without a latency.
    EXPECT_EQ (state.playRequestMs, 0.0);
    EXPECT_TRUE (state.pendingTrackId.isEmpty());

    controller.started = true;
    EXPECT_EQ (tick (3000.0), juce::StringArray ("playbackStarted"));
}

TEST_F (Poll, WithoutProcessingThePreviewStopsBeforeAnyProgressAndThePageIsToldOnce)
{
    // Playing while nothing is processed makes the poll stop the preview first, so the tick below
    // reports the stop and no progress.
    controller.playing = true;
    controller.processing = false;

    // Before the splash goes the page hears nothing, the preview stops all the same.
    EXPECT_EQ (tick(), juce::StringArray ("playbackStopped"));
    // The inactive output was not reported while the splash was up. It is sent on the first tick
    // after the splash goes, and then only when it changes.
    state.splashDismissed = true;
    EXPECT_EQ (tick(), juce::StringArray ("audioOutputChanged {\"active\": false}"));
    EXPECT_TRUE (tick().isEmpty());

    // When processing returns, the page hears of it once; no playbackStarted comes with it, as the
    // stopped preview stays stopped.
    controller.processing = true;
    EXPECT_EQ (tick(), juce::StringArray ("audioOutputChanged {\"active\": true}"));
    EXPECT_TRUE (tick().isEmpty());
}

TEST_F (Poll, SeedingCompleteWaitsForTheSplashAndIsSentOnce)
{
    const testing_support::LogTail log;

    // With the splash up, a complete library is only logged. The second tick checks that waiting
    // does not send the event early.
    EXPECT_TRUE (tick (1100.0, true).isEmpty());
    EXPECT_TRUE (tick (1150.0, true).isEmpty());
    EXPECT_TRUE (state.libraryReadyLogged);

    // The event goes out on the next tick, not at the moment the flag changes, so its logged time
    // is 1250 - 1000 = 250.
    state.splashDismissed = true;
    EXPECT_EQ (tick (1250.0, true), juce::StringArray ("seedingComplete"));
    EXPECT_TRUE (tick (1300.0, true).isEmpty());

    EXPECT_EQ (log.count ("[STARTUP] libraryReady_emitted rel_ms=100.0"), 1);
    // The search for the bare name catches a repeat with another time: a second line from the tick
    // at 1150 would read 150.0 and slip past the exact search above.
    EXPECT_EQ (log.count ("libraryReady_emitted"), 1);
    EXPECT_EQ (log.count ("[STARTUP] seedingComplete_emitted rel_ms=250.0"), 1);
    EXPECT_EQ (log.count ("seedingComplete_emitted"), 1);
}

TEST_F (Poll, NoSeedingEventWhileTheLibraryIsNotReady)
{
    state.splashDismissed = true;
    EXPECT_TRUE (tick (1100.0, false).isEmpty());
    // Both marks must stay false, or the log line and the event would be missing once the library
    // does become ready.
    EXPECT_FALSE (state.libraryReadyLogged);
    EXPECT_FALSE (state.seedingCompleteEmitted);
}
// The slider follows the parameter: each change the page has not seen, once
// it shows itself; a page that starts over hears the volume again.
TEST_F (Poll, VolumeChangesReachTheShownPageOnceEach)
{
    // Three changes before the page is shown lead to a single event later, carrying the volume as
    // it is at that time.
    volumeChanges = 3;
    volume = 0.3f;
    EXPECT_TRUE (tick().isEmpty()); // hidden: kept for later

    state.splashDismissed = true;
    EXPECT_EQ (tick(), juce::StringArray ("volumeChanged {\"volume\": 0.3}"));
    EXPECT_TRUE (tick().isEmpty());

    // The counter moves on by two between ticks, and again one event with the latest volume is
    // enough.
    volumeChanges = 5;
    volume = 0.45f;
    EXPECT_EQ (tick(), juce::StringArray ("volumeChanged {\"volume\": 0.45}"));
    EXPECT_TRUE (tick().isEmpty());

    // The page died and starts from its old initial state.
    state.splashDismissed = false;
    // This hidden tick is needed: it is where the poll forgets what the page had already been
    // told. The counter remains at 5, yet the volume is sent again once the page is shown.
    EXPECT_TRUE (tick().isEmpty());
    state.splashDismissed = true;
    EXPECT_EQ (tick(), juce::StringArray ("volumeChanged {\"volume\": 0.45}"));
    EXPECT_TRUE (tick().isEmpty());
}
} // namespace
