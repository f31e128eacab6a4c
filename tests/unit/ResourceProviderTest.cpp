/*
 * Checks how request paths become answers for the plugin's web page: files under a UI folder, the
 * page itself for client-side routes, and data endpoints fed by callbacks. The fixture lays out a
 * real folder tree and track cache on disk, and makeProvider binds a provider to it. Most tests
 * then pass a table of paths to expectAnswers, which calls the provider and compares type and
 * body. The cache, its shared listings and the diagnostics log belong to the process rather than
 * to one test, so tests that use them clear, invalidate or fill them first. The last two tests,
 * and the one for percent decoding, call free functions without the fixture.
 */
#include "core/MimeTypes.h"
#include "diagnostics/DiagnosticLog.h"
#include "editor/KolvaneEditor.h"
#include "library/TrackCache.h"
#include "plugin/KolvaneProcessor.h"
#include "support/LogTail.h"
#include "web/ApiEndpoints.h"
#include "web/CacheListings.h"
#include "web/ContainedFile.h"
#include "web/UiRoot.h"
#include "web/WebResourceProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace
{
// Creates missing parent folders first, so a test can name a deep path in one step. Neither result
// is checked: a write that fails shows up only later, as a wrong answer. The default text serves
// files of which only the name matters, such as cached clips.
juce::File put (const juce::File& file, const juce::String& text = "x")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

// The size is passed explicitly because the data is a plain run of bytes with no terminating zero
// to rely on.
juce::String bodyOf (const WebResourceProvider::Resource& resource)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource.data.data()), (int) resource.data.size());
}

// The properties keep the order they are given in, and the endpoint tests compare whole JSON
// texts, so reordering a source's list changes the expected body too.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    // The returned var takes a counted reference to the new object and frees it with the last
    // copy; nothing else owns it.
    return o;
}

// Works on real folders: base under the user's home, and the track cache root. Both are deleted
// whole before and after each test, so whatever they held is lost, and tests that share them can't
// run at the same time.
class ResourceProvider : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared here as well as in TearDown, since a run that was killed leaves its files behind
        // and the cache listings would count them.
        base.deleteRecursively();
        alc::getTrackCacheRoot().deleteRecursively();
        put (uiRoot.getChildFile ("index.html"), "<html>page</html>");
        put (uiRoot.getChildFile ("app.js"), "app()");
        put (uiRoot.getChildFile ("a b.js"), "spaced()");
        put (uiRoot.getChildFile ("assets/App.CSS"), "body{}");
        put (uiRoot.getChildFile ("notes.htm"), "notes");
        put (base.getChildFile ("secret.txt"), "secret");
        put (base.getChildFile ("outside/secret.txt"), "secret");
        // Where climbing out of the root would land.
        put (uiRoot.getSiblingFile ("secret.txt"), "secret");
        // Gives "/a/../../b" a real file to hit: from the root it climbs to Resources/b. If
        // nothing were there, the path would be not found even with no containment check, and the
        // test would prove nothing.
        put (uiRoot.getSiblingFile ("b"), "secret");
        put (uiRoot.getParentDirectory().getSiblingFile ("secret.txt"), "secret");
        // Called on the target, with the link to create as the argument. Two links lead out of the
        // root, one to a file and one to a folder, and a third stays inside and must still be
        // served. A failed assertion here keeps the test body from running, so a system that can't
        // make links doesn't pass by accident.
        ASSERT_TRUE (base.getChildFile ("secret.txt").createSymbolicLink (uiRoot.getChildFile ("link-out.txt"), true));
        ASSERT_TRUE (base.getChildFile ("outside").createSymbolicLink (uiRoot.getChildFile ("linkdir"), true));
        ASSERT_TRUE (uiRoot.getChildFile ("app.js").createSymbolicLink (uiRoot.getChildFile ("link-in.js"), true));
    }

    void TearDown() override
    {
        base.deleteRecursively();
        alc::getTrackCacheRoot().deleteRecursively();
    }

    // The root is captured by value, but the peaks are read through the fixture at each request,
    // so a test may change them after making the provider. The provider must therefore not outlive
    // the fixture.
    WebResourceProvider makeProvider (juce::File root)
    {
        WebResourceProvider::Sources sources;
        sources.waveformPeaksSource = [this] { return peaks; };
        sources.globalSettingsSource = [] { return object ({ { "theme", "dark" }, { "onboardingCompleted", true } }); };
        sources.hostBpmSource = [] { return 120; };
        sources.systemInfoSource = [] { return object ({ { "os", "Linux" }, { "hostPid", 42 } }); };
        sources.persistedStateSource = [] {
            return object ({ { "at", "" }, { "currentTrackId", "t1" }, { "isPlaying", false } });
        };
        return WebResourceProvider (std::move (sources), [root] { return root; });
    }

    // Must stay declared before uiRoot, whose initialiser reads it. The root sits three folders
    // below base, so climbing one or two levels out of it still lands among files the fixture
    // made.
    const juce::File base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("provider");
    const juce::File uiRoot = base.getChildFile ("bundle/Resources/ui");
    std::vector<float> peaks;
};

// Holds borrowed pointers only, so the texts must live until expectAnswers returns. With a null
// mimeType the body is not looked at.
struct Expected
{
    const char* path;
    const char* mimeType; // nullptr: not found
    const char* body;
};

// Asks in the order given, with the path as trace so that a failure names its case. A path that
// should be found but isn't ends this function and skips the remaining cases, while the calling
// test goes on.
void expectAnswers (const WebResourceProvider& provider, std::initializer_list<Expected> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto answer = provider (c.path);
        if (c.mimeType == nullptr)
        {
            EXPECT_FALSE (answer.has_value()) << (answer ? bodyOf (*answer) : juce::String());
            continue;
        }

        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->mimeType, c.mimeType);
        EXPECT_EQ (bodyOf (*answer), c.body);
    }
}
} // namespace

// A path that names no file falls back to the page only if it has no dot: "/library/pack/42" gets
// the page, "/missing.js" gets nothing, so a script request is never answered with HTML. The query
// is dropped before the lookup. Endpoint names are matched by case, which leaves
// "/API/global-settings.json" as just another missing file.
TEST_F (ResourceProvider, ServesThePagesFilesAndItsClientSideRoutes)
{
    expectAnswers (makeProvider (uiRoot),
                   {
                       { "/", "text/html", "<html>page</html>" },
                       { "", "text/html", "<html>page</html>" },
                       { "/index.html", "text/html", "<html>page</html>" },
                       { "/?session=1", "text/html", "<html>page</html>" },
                       { "/library/pack/42", "text/html", "<html>page</html>" },
                       { "/app.js?v=3", "application/javascript", "app()" },
                       { "/assets/App.CSS", "text/css", "body{}" },
                       { "/notes.htm", "application/octet-stream", "notes" },
                       { "/a%20b.js", "application/javascript", "spaced()" },
                       { "/link-in.js", "application/javascript", "app()" },
                       { "/missing.js", nullptr, nullptr },
                       { "/assets", "text/html", "<html>page</html>" }, // a folder is no file
                       { "/API/global-settings.json", nullptr, nullptr },
                   });
}

TEST_F (ResourceProvider, NoPathLeavesTheUiRoot)
{
    // The two paths built from base are temporary strings; they last until the end of this whole
    // call, which is as long as their raw pointers are used. Those cases, and the one with "~",
    // matter because getChildFile takes an absolute path as it is and ignores the folder it is
    // called on. "~/provider/secret.txt" is the fixture's own secret file, so it does exist.
    expectAnswers (
        makeProvider (uiRoot),
        {
            { "/../secret.txt", nullptr, nullptr },
            { "/a/../../b", nullptr, nullptr },
            { "/assets/../../secret.txt", nullptr, nullptr },
            { "/assets\\..\\..\\secret.txt", nullptr, nullptr },
            { "/%2e%2e/secret.txt", nullptr, nullptr },
            { "/..%2F..%2Fsecret.txt", nullptr, nullptr },
            { "/%2e%2e%5c%2e%2e%5csecret.txt", nullptr, nullptr },
            { "/C:/Windows/win.ini", nullptr, nullptr },
            { "/..", nullptr, nullptr },
            { "/%2e%2e", "text/html", "<html>page</html>" }, // no dot in the raw path: a page route
            { (juce::String ("//") + base.getChildFile ("secret.txt").getFullPathName()).toRawUTF8(),
              nullptr,
              nullptr },
            { (juce::String ("/") + base.getChildFile ("secret.txt").getFullPathName()).toRawUTF8(), nullptr, nullptr },
            { "/%2Fetc/hostname.txt", nullptr, nullptr },
            { "/~/provider/secret.txt", nullptr, nullptr },
            { "/link-out.txt", nullptr, nullptr },
            { "/linkdir/secret.txt", nullptr, nullptr },
            { "/app.js%00.png", nullptr, nullptr },
            { "/app%zz.js", nullptr, nullptr },
        });
}

// Escapes are turned into bytes first and the bytes must then form strict UTF-8; one bad sequence
// refuses the whole path.
TEST (PercentDecodePath, DecodesWellFormedUtf8AndRefusesEverythingElse)
{
    struct Case
    {
        const char* encoded;
        const char* decoded; // nullptr: refused
    };

    // The refused cases sit right beside the limits. %E0%9F%BF would give U+07FF, which fits in
    // two bytes, and %F0%8F%BF%BF U+FFFF, which fits in three. %ED%A0%80 gives U+D800, the first
    // surrogate. %F4%8F%BF%BF adds up as 0x100000 + 0xF000 + 0xFC0 + 0x3F = 0x10FFFF, while
    // %F4%90%80%80 gives 0x110000, one too many.
    const Case cases[] = {
        { "plain/path.js", "plain/path.js" },
        { "a%20b.js", "a b.js" },
        { "caf%C3%A9.js", "caf\xC3\xA9.js" },
        { "%E2%82%AC", "\xE2\x82\xAC" },
        { "%F0%9F%98%80.png", "\xF0\x9F\x98\x80.png" },
        { "%EF%BF%BF", "\xEF\xBF\xBF" },
        { "%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF" }, // U+10FFFF, the last code point
        { "%00", nullptr },
        { "%C0%80", nullptr }, // overlong forms
        { "%C1%BF", nullptr },
        { "%E0%80%80", nullptr },
        { "%E0%9F%BF", nullptr },
        { "%F0%80%80%80", nullptr },
        { "%F0%8F%BF%BF", nullptr },
        { "%ED%A0%80", nullptr }, // surrogates
        { "%ED%BF%BF", nullptr },
        { "%ED%A0%BD%ED%B8%80", nullptr },
        { "%F4%90%80%80", nullptr }, // beyond U+10FFFF
        { "%F8%88%80%80%80", nullptr },
        { "%C3", nullptr }, // cut short
        { "%E2%82", nullptr },
        { "%80", nullptr }, // a lone continuation byte
        { "%C3%28", nullptr },
        { "%zz", nullptr },
        { "%4", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.encoded);
        juce::String decoded;
        const bool accepted = alc::percentDecodePath (c.encoded, decoded);
        EXPECT_EQ (accepted, c.decoded != nullptr);

        // Both are tested because the check above doesn't stop the loop: a path accepted by
        // mistake has a null expectation, from which no std::string may be built.
        if (accepted && c.decoded != nullptr)
        {
            // Compared as std::string, byte for byte, since a juce::String made from a plain char
            // pointer doesn't read it as UTF-8.
            EXPECT_EQ (decoded.toStdString(), std::string (c.decoded));
        }
    }
}

TEST_F (ResourceProvider, WithoutAUiFolderServesTheFallbackPage)
{
    const auto provider = makeProvider (base.getChildFile ("nowhere/Resources/ui"));
    for (const auto* path : { "/", "/index.html", "/library/pack/42" })
    {
        SCOPED_TRACE (path);
        const auto answer = provider (path);
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (answer->mimeType, "text/html");
        const auto page = bodyOf (*answer);
        EXPECT_TRUE (page.startsWith ("<!DOCTYPE html>"));
        EXPECT_TRUE (page.contains ("<h1>Kolvane</h1>"));
        EXPECT_TRUE (
            page.contains (juce::CharPointer_UTF8 ("Angular UI not built yet \xe2\x80\x94 showing library index")));
        EXPECT_TRUE (page.contains ("fetch(\"/api/global-settings.json\")"));
    }

    // The fallback stands in for the page only. A file with an extension stays not found, through
    // a request and through serveUiFile alike.
    EXPECT_FALSE (provider ("/app.js").has_value());
    EXPECT_FALSE (provider.serveUiFile ("app.js").has_value());
}

TEST_F (ResourceProvider, DataEndpointsAnswerJsonFromTheirSources)
{
    // JSON has no way to write NaN or infinity, so those become 0 and keep their place: four peaks
    // in, four numbers out. Finite values carry six decimals.
    peaks = { 0.25f, std::numeric_limits<float>::quiet_NaN(), 1.0f, -std::numeric_limits<float>::infinity() };
    const auto provider = makeProvider (uiRoot);

    expectAnswers (provider,
                   {
                       { "/api/global-settings.json?t=123",
                         "application/json",
                         R"({"theme": "dark", "onboardingCompleted": true})" },
                       { "/api/system-info.json", "application/json", R"({"os": "Linux", "hostPid": 42})" },
                       { "/api/persisted-state.json",
                         "application/json",
                         R"({"at": "", "currentTrackId": "t1", "isPlaying": false})" },
                       { "/api/waveform-peaks", "application/json", "[0.250000,0,1.000000,0]" },
                       { "/api/cached-track-ids", "application/json", "[]" },
                       { "/api/cached-tracks-tonalities.json", "application/json", "{}" },
                   });

    // The same provider is asked again, which shows that the source is called for each request and
    // not once at construction.
    peaks.clear();
    expectAnswers (provider, { { "/api/waveform-peaks", "application/json", "[]" } });

    // Sources the editor leaves unset answer as empty.
    const WebResourceProvider bare ({}, [this] { return uiRoot; });
    expectAnswers (bare,
                   { { "/api/global-settings.json", "application/json", "{}" },
                     { "/api/waveform-peaks", "application/json", "[]" } });
}

// Each folder in the cache root is one track id. A clip directly in it counts, and so does a set
// inside a subfolder, as in c, but a loose set, as in f, does not. Keys come from the ends of the
// file names: a has two clips and lists two numbers, while b and e name no key and are left out of
// the second listing, hence 5 ids but 3 tonal tracks.
TEST_F (ResourceProvider, CacheEndpointsListTheCacheAndLogWhatTheyReturn)
{
    const auto cache = alc::getTrackCacheRoot();
    put (cache.getChildFile ("a/Lead_Cm.alc"));
    put (cache.getChildFile ("a/Pack/Bass_Am.alc"));
    put (cache.getChildFile ("b/track.alc"));
    put (cache.getChildFile ("c/Pack/Song_F#m.als"));
    put (cache.getChildFile ("d/Clip_G#m.alc"));
    put (cache.getChildFile ("e/x.alc"));
    put (cache.getChildFile ("f/Loose_Am.als")); // not cached
    put (cache.getChildFile (".seed-version"));

    expectAnswers (
        makeProvider (uiRoot),
        {
            { "/api/cached-track-ids", "application/json", R"(["a", "b", "c", "d", "e"])" },
            { "/api/cached-tracks-tonalities.json", "application/json", R"({"a": [1, 4], "c": [10], "d": [12]})" },
        });

    const auto log = testing_support::LogTail::sinceStartOfFile().text();
    EXPECT_TRUE (log.contains (
        juce::CharPointer_UTF8 ("[CACHE-DIAG] /api/cached-track-ids hit \xe2\x80\x94 returned 5 ids; sample: a,b,c\n")))
        << log;
    EXPECT_TRUE (log.contains ("[CACHE-DIAG] /api/cached-tracks-tonalities returned 3 tonal tracks\n")) << log;
}

// The page's cache listings take a walk of the whole cache: it runs on a
// worker, and its result serves later requests at once until the cache
// changes (a change told, or a folder added to the cache root).
TEST_F (ResourceProvider, CacheListingsAreWalkedOffTheCallersThreadAndKeptUntilTheCacheChanges)
{
    const auto cache = alc::getTrackCacheRoot();
    put (cache.getChildFile ("a/Lead_Cm.alc"));
    // The listings are shared by the whole process, so a result kept from another test could
    // answer the first request here, and on the caller's thread.
    alc::CacheListings::shared().invalidate();
    const auto provider = makeProvider (uiRoot);

    struct Answered
    {
        juce::String body;
        bool onCallersThread = false;
    };
    // Turns the callback into a plain return value. The callback refers to locals of this lambda,
    // so get() must hold it back until the answer has come. The caller only waits after
    // answerLater returns, so an answer on its own thread must have been given inside that call;
    // the promise keeps the value until the future is taken.
    const auto ask = [&] (const juce::String& path)
    {
        std::promise<Answered> promise;
        const auto caller = std::this_thread::get_id();
        EXPECT_TRUE (provider.answerLater (
            path,
            [&] (std::optional<WebResourceProvider::Resource> resource) {
                promise.set_value ({ resource ? bodyOf (*resource) : "<none>", std::this_thread::get_id() == caller });
            }));
        auto future = promise.get_future();
        EXPECT_EQ (future.wait_for (std::chrono::seconds (10)), std::future_status::ready) << path;
        return future.get();
    };

    const auto first = ask ("/api/cached-track-ids?t=1");
    EXPECT_EQ (first.body, R"(["a"])");
    EXPECT_FALSE (first.onCallersThread);

    // A different endpoint from the first, yet already answered at once: one walk yields both
    // listings.
    const auto kept = ask ("/api/cached-tracks-tonalities.json");
    EXPECT_EQ (kept.body, R"({"a": [4]})");
    EXPECT_TRUE (kept.onCallersThread);

    // A clip that lands in a track folder changes nothing the root shows: told.
    put (cache.getChildFile ("a/Pack/Bass_Am.alc"));
    EXPECT_EQ (ask ("/api/cached-tracks-tonalities.json").body, R"({"a": [4]})");
    alc::CacheListings::shared().invalidate();
    EXPECT_EQ (ask ("/api/cached-tracks-tonalities.json").body, R"({"a": [1, 4]})");

    // A new track folder changes the root's time.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // The pause before this keeps the root's new modification time apart from the one the kept
    // listing was made at; with equal times the new folder would go unnoticed. No invalidate()
    // here, as the time alone has to bring on the new walk.
    put (cache.getChildFile ("b/track.alc"));
    const auto added = ask ("/api/cached-track-ids");
    EXPECT_EQ (added.body, R"(["a", "b"])");
    EXPECT_FALSE (added.onCallersThread);

    // For these answerLater returns false and must leave the callback alone, so the caller has to
    // ask the provider directly. The last path differs from a listing endpoint only by its
    // extension.
    for (const auto* other : { "/api/global-settings.json", "/index.html", "/api/cached-track-ids.json" })
        EXPECT_FALSE (provider.answerLater (other, [] (auto) { FAIL() << "answered"; })) << other;
}

TEST_F (ResourceProvider, DiagnosticsLogIsFlushedAndServedAsText)
{
    alc::diagLog ("[TEST] marker %d", 7);
    const auto answer = makeProvider (uiRoot) ("/api/diagnostics-log");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->mimeType, "text/plain");
    EXPECT_TRUE (bodyOf (*answer).contains ("[TEST] marker 7"));

    // A log grown past the limit is served from its end, whole lines only.
    const auto file = alc::DiagnosticLog::instance().getLogFile();
    {
        // Opens at the end of the existing log and adds 50000 lines of 100 bytes, 5,000,000 in
        // all. The enclosing block closes the stream before the next diagLog, so the buffered
        // lines reach the file ahead of the last one.
        juce::FileOutputStream out (file);
        const std::string line (99, 'x');
        for (int i = 0; i < 50000; ++i)
            out << line.c_str() << "\n";
    }
    alc::diagLog ("[TEST] last line");
    const auto tail = makeProvider (uiRoot) ("/api/diagnostics-log");
    ASSERT_TRUE (tail.has_value());
    EXPECT_LE ((juce::int64) tail->data.size(), alc::diagnosticsLogMaxBytes);
    // Starting at a whole line drops at most the 99 bytes left of a cut one, so an answer 200
    // bytes short of the limit has lost more than that.
    EXPECT_GT ((juce::int64) tail->data.size(), alc::diagnosticsLogMaxBytes - 200);
    const auto text = bodyOf (*tail);
    // A cut line would show: one entered after 40 characters has only 59 left before its line end.
    EXPECT_TRUE (text.startsWith (juce::String::repeatedString ("x", 99) + "\n"));
    EXPECT_TRUE (text.trimEnd().endsWith ("[TEST] last line"));
}

TEST_F (ResourceProvider, ProcessorSourcesAreReadAfreshOnEveryRequest)
{
    // Declared before the processor so that JUCE's message handling is up while it is built and is
    // taken down after it. The provider comes last, since its sources read from the processor.
    juce::ScopedJuceInitialiser_GUI gui;
    KolvaneProcessor processor;
    const WebResourceProvider provider (alc::makeResourceSources (processor), [this] { return uiRoot; });

    const auto fetchJson = [&] (const char* path)
    {
        const auto answer = provider (path);
        EXPECT_TRUE (answer.has_value() && answer->mimeType == "application/json") << path;
        return answer ? juce::JSON::parse (bodyOf (*answer)) : juce::var();
    };
    // Keeps the object's own order, so the comparison below fixes both the names and their order.
    // Anything but an object gives an empty list.
    const auto keysOf = [] (const juce::var& value)
    {
        juce::StringArray keys;
        if (auto* o = value.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());
        return keys;
    };

    EXPECT_EQ (keysOf (fetchJson ("/api/persisted-state.json")),
               juce::StringArray ({ "at", "rt", "filterState", "currentTrackId", "isPlaying", "currentHostBpm" }));
    EXPECT_TRUE (keysOf (fetchJson ("/api/system-info.json")).contains ("pluginInstallId"));
    EXPECT_EQ (fetchJson ("/api/waveform-peaks"), juce::var (juce::Array<juce::var>()));

    // Set to one theme and then the other, so whichever is the default, a value kept from an
    // earlier request would fail one of the two checks.
    processor.getSettings().theme = "light";
    EXPECT_EQ (fetchJson ("/api/global-settings.json")["theme"], juce::var ("light"));
    processor.getSettings().theme = "dark";
    EXPECT_EQ (fetchJson ("/api/global-settings.json")["theme"], juce::var ("dark"));
}

// Only the last dot counts, even one in a folder name: "ui.v2/LICENSE" yields "v2/license", which
// matches no type and falls to the default, as "a.js.map" does with "map".
TEST (MimeTypes, ByTheLowerCasedTextFromTheLastDot)
{
    const std::pair<const char*, const char*> cases[] = {
        { "ui/index.html", "text/html" },
        { "a.css", "text/css" },
        { "a.js", "application/javascript" },
        { "a.json", "application/json" },
        { "a.svg", "image/svg+xml" },
        { "a.png", "image/png" },
        { "a.JPG", "image/jpeg" },
        { "a.jpeg", "image/jpeg" },
        { "a.gif", "image/gif" },
        { "a.woff", "font/woff" },
        { "a.woff2", "font/woff2" },
        { "a.ttf", "font/ttf" },
        { "a.ico", "image/x-icon" },
        { "a.webp", "image/webp" },
        { "a.mp4", "video/mp4" },
        { "a.ogg", "audio/ogg" },
        { "a.mp3", "audio/mpeg" },
        { "a.htm", "application/octet-stream" },
        { "archive.tar.gz", "application/octet-stream" },
        { "LICENSE", "application/octet-stream" },
        { "ui.v2/LICENSE", "application/octet-stream" },
        { "a.js.map", "application/octet-stream" },
    };

    for (const auto& [path, type] : cases)
        EXPECT_EQ (alc::mimeTypeForPath (path), type) << path;
}

// Counting up from the module file, x86_64-linux is the first folder, Contents the second, l3 the
// fourth and l2 the fifth, which gives the three candidate places.
TEST (UiRoot, PrefersTheBundleFolderThenFiveThenFourLevelsUp)
{
    const auto top = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("uiroot");
    const auto module = top.getChildFile ("l1/l2/l3/Zarnu Plugin.vst3/Contents/x86_64-linux/Zarnu Plugin.so");
    const auto inBundle = top.getChildFile ("l1/l2/l3/Zarnu Plugin.vst3/Contents/Resources/ui");
    const auto fiveUp = top.getChildFile ("l1/l2/Resources/ui");
    const auto fourUp = top.getChildFile ("l1/l2/l3/Resources/ui");

    struct Case
    {
        std::vector<juce::File> folders;
        juce::File expected;
    };

    // Each case drops the candidate that won before it. With none present the bundle folder is
    // still the answer, so callers can get a folder that doesn't exist.
    const Case cases[] = {
        { { inBundle, fiveUp, fourUp }, inBundle },
        { { fiveUp, fourUp }, fiveUp },
        { { fourUp }, fourUp },
        { {}, inBundle },
    };

    for (const auto& c : cases)
    {
        // Without this the folders of the case before would still be there and win again.
        top.deleteRecursively();
        put (module);
        for (const auto& folder : c.folders)
            folder.createDirectory();

        EXPECT_EQ (alc::findUiRoot (module), c.expected) << c.folders.size();
    }

    // A file named like the folder is not the folder.
    top.deleteRecursively();
    put (module);
    // Puts a plain file at the bundle folder's path. The folder five levels up went with the
    // clearing above, so the search has to pass both places to reach the last.
    put (inBundle);
    fourUp.createDirectory();
    EXPECT_EQ (alc::findUiRoot (module), fourUp);
    top.deleteRecursively();
}
