// The web view layer in a real window under Xvfb: the helper process, WebKit,
// XEmbed and the page-side bridge, driven through alc::WebBrowserComponent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WebViewTestSupport.h"
#include "support/XTestInput.h"
#include "webview/HelperProcess.h"
#include "webview/WireFormat.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using alc::WebBrowserComponent;
using namespace webview_test;

// Each test gets a fresh fixture: a real top-level window, a recorder that the browser's callbacks
// write into, and a browser that the test opens itself. Members are destroyed in reverse order, so
// the browser goes before the recorder and the window even if a test has put a new one in place.
class WebViewTest : public testing::Test
{
protected:
    void SetUp() override { window.show(); }

    void TearDown() override
    {
        // makeOptions makes its callbacks count calls that arrive on another thread instead of
        // failing there, so the verdict falls here, once for the whole test.
        EXPECT_EQ (recorder->callsOffMessageThread.load(), 0);
        // The browser has to go while its parent window still has a native window; taking the
        // window off the desktop first would pull the parent away from under the embedded page.
        browser.reset();
        window.removeFromDesktop();
    }

    // Starts a load and returns at once; nothing has run in the page yet, so callers pump the
    // message loop before they look at it. The reference is good until browser is reset or
    // replaced.
    TestBrowser& open (bool visible = true, bool keepPageLoadedWhenHidden = true)
    {
        browser = std::make_unique<TestBrowser> (makeOptions (recorder, keepPageLoadedWhenHidden));
        // addChildComponent leaves the child invisible, so bounds and visibility are both settled
        // before goToURL. That is what lets a test start a load in a component that has never been
        // shown.
        window.addChildComponent (*browser);
        browser->setBounds (window.getLocalBounds());
        browser->setVisible (visible);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
        return *browser;
    }

    // Returns void because the ASSERT macros return from the function they stand in. It waits for
    // two signals: the page's own script has reported pageStarted, and the browser has noted a
    // finished URL. The first may come while the document is still loading.
    void openAndWaitForPage()
    {
        open();
        ASSERT_TRUE (
            pumpUntil ([&] { return recorder->count ("pageStarted") > 0 && ! browser->finishedUrls.isEmpty(); }))
            << "the page did not load";
    }

    WebBrowserComponent::EvaluationResult evaluate (const juce::String& script)
    {
        return evaluateIn (*browser, script);
    }

    // An evaluation error becomes a string such as "<error: boom>" instead of a void value. A
    // failed comparison then prints the reason, and waitForPageValue stops polling on a script
    // error because a string is not void.
    juce::var valueOf (const juce::String& script)
    {
        const auto result = evaluate (script);
        return result.getResult() != nullptr ? *result.getResult()
                                             : juce::var ("<error: " + result.getError()->message + ">");
    }

    // Polls an expression of the page until it is defined.
    juce::var waitForPageValue (const juce::String& expression)
    {
        juce::var value;
        // Each round is a full evaluation, which itself runs the message loop, so events and
        // completions get through between polls. An undefined expression is mapped to null and
        // arrives as void, meaning "not yet". On a timeout the void value is returned, which reads
        // as 0 when cast to int and so fails a check against 5.
        pumpUntil (
            [&]
            {
                value =
                    valueOf ("(function () { const v = " + expression + "; return v === undefined ? null : v; })()");
                return ! value.isVoid();
            });
        return value;
    }

    TestWindow window;
    // Shared, because the callbacks stored in the browser's options hold their own references. A
    // test may therefore swap in a new recorder while an old callback still has its own to write
    // to.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<TestBrowser> browser;
};

TEST_F (WebViewTest, PageGetsTheBridgeBeforeItsFirstScript)
{
    openAndWaitForPage();
    // The engine's own empty start-up document is never reported as the page.
    pumpFor (200);
    EXPECT_EQ (browser->finishedUrls.joinIntoString (" "), WebBrowserComponent::getResourceProviderRoot());

    const auto init = recorder->last ("pageStarted").getProperty ("init", {});
    ASSERT_TRUE (init.isObject()) << "window.__JUCE__.initialisationData missing at the first script";

    const auto state = init.getProperty ("__zarnu__initialState", {});
    ASSERT_TRUE (state.isArray());
    ASSERT_EQ (state.size(), 1);
    EXPECT_EQ (static_cast<int> (state[0].getProperty ("currentHostBpm", 0)), 120);
    EXPECT_FALSE (static_cast<bool> (state[0].getProperty ("alsFormat", true)));

    // Several values under one name stay an array, in the order they were given.
    EXPECT_EQ (juce::JSON::toString (init.getProperty ("twice", {}), true), "[1, \"two\"]");
    EXPECT_EQ (juce::JSON::toString (init.getProperty ("__juce__platform", {}), true), "[\"linux\"]");
    EXPECT_EQ (juce::JSON::toString (init.getProperty ("__juce__functions", {}), true), "[\"add\", \"addLater\"]");
    EXPECT_TRUE (init.getProperty ("__juce__registeredGlobalEventIds", {}).indexOf ("pong") >= 0);

    EXPECT_EQ (recorder->last ("pageStarted").getProperty ("text", {}).toString(),
               juce::String (juce::CharPointer_UTF8 ("gr\xc3\xbc\xc3\x9f"
                                                     "e")));

    // The web view's storage is the user's own, not a shared temporary folder.
    const auto dataFolder = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
                                .getChildFile ("ZarnuPlugin/webview");
    struct stat info
    {
    };
    ASSERT_EQ (stat (dataFolder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    saveScreenshot ("webview-page.png");
}

TEST_F (WebViewTest, EventsAndNativeFunctionsRoundTrip)
{
    openAndWaitForPage();

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("seq", 1);
    // Quotes, a backslash, a closing script tag and a newline are the characters that would end a
    // string or a script early if the payload were pasted into source unescaped. The page sends
    // the value back in pong, so both directions are covered.
    payload->setProperty ("quote", "it's \"quoted\" \\ </script>\n");
    // juce::var takes over the reference-counted object, hence the release from the unique_ptr.
    browser->emitEventIfBrowserIsVisible ("ping", juce::var (payload.release()));
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pong") == 1; }));
    EXPECT_EQ (recorder->last ("pong").getProperty ("quote", {}).toString(), "it's \"quoted\" \\ </script>\n");

    // A void payload reaches the page as null; a removed listener hears nothing.
    browser->emitEventIfBrowserIsVisible ("ping", {});
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pong") == 2; }));
    // Index 1 is the second ping. JSON.stringify gives the text "null" for null but no string at
    // all for undefined, so the check tells the two apart.
    EXPECT_EQ (valueOf ("JSON.stringify(testState.received[1])").toString(), "null");
    EXPECT_EQ (static_cast<int> (valueOf ("testState.removedCalls")), 0);

    // Completions from the message thread and from a worker thread both resolve.
    evaluate (
        "callNative('add', 2, 3).then(r => testState.results.add = r); callNative('addLater', 20, 1).then(r => testState.results.later = r); true");
    // The promise settles after evaluate has returned, so the result is polled for. add completes
    // inside its own callback (2 + 3), addLater from a thread of its own (20 + 1).
    EXPECT_EQ (static_cast<int> (waitForPageValue ("testState.results.add")), 5);
    EXPECT_EQ (static_cast<int> (waitForPageValue ("testState.results.later")), 21);

    // Unknown functions and malformed calls are ignored, not answered.
    evaluate ("window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'nope', params: [], resultId: 99});"
              "window.__JUCE__.backend.emitEvent('__juce__invoke', {name: 'add', params: 'x', resultId: 98}); true");
    evaluate ("callNative('add', 1, 1).then(r => testState.results.after = r); true");
    // This call was sent after the two bad ones, so its answer shows that the bridge still works
    // behind them.
    EXPECT_EQ (static_cast<int> (waitForPageValue ("testState.results.after")), 2);
    // Only add raises this counter: once for 2 + 3 and once for 1 + 1. Had the call with the
    // malformed params run as well, it would stand at 3.
    EXPECT_EQ (recorder->addCalls.load(), 2);
}

TEST_F (WebViewTest, HiddenComponentDropsEventsAndResults)
{
    openAndWaitForPage();
    EXPECT_TRUE (hasViewableChildWindow (window));
    browser->setVisible (false);
    // Nothing JUCE paints can cover an X window: hidden means off the window.
    EXPECT_FALSE (hasViewableChildWindow (window));

    auto hidden = std::make_unique<juce::DynamicObject>();
    hidden->setProperty ("seq", "while hidden");
    // Sent while hidden, this ping must be lost and not queued. The checks after the component is
    // shown again rely on its seq differing from the later one.
    browser->emitEventIfBrowserIsVisible ("ping", juce::var (hidden.release()));

    // The page keeps running and calling in; the answer is dropped.
    evaluate ("callNative('add', 1, 2).then(r => testState.results.hiddenAdd = r); true");
    // The counter rises in the host's add callback, so this proves that the hidden page ran its
    // script and got through to the host. Only the way back is closed.
    ASSERT_TRUE (pumpUntil ([&] { return recorder->addCalls.load() == 1; }));

    browser->setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return hasViewableChildWindow (window); }));
    auto shown = std::make_unique<juce::DynamicObject>();
    shown->setProperty ("seq", "shown");
    browser->emitEventIfBrowserIsVisible ("ping", juce::var (shown.release()));
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pong") == 1; }));

    EXPECT_EQ (recorder->last ("pong").getProperty ("seq", {}).toString(), "shown");
    // One entry, the "shown" one, means the earlier ping was neither delivered late nor replayed.
    // A queued ping would have made it two.
    EXPECT_EQ (static_cast<int> (valueOf ("testState.received.length")), 1);
    EXPECT_TRUE (valueOf ("testState.results.hiddenAdd === undefined"));
}

TEST_F (WebViewTest, WithoutKeepLoadedTheHiddenPageIsUnloadedAndComesBack)
{
    open (false, false);
    // Something that must not happen cannot be waited for, so the loop runs for half a second to
    // give a wrongly started page time to report itself.
    pumpFor (500);
    EXPECT_EQ (recorder->count ("pageStarted"), 0) << "a page hidden from the start must not run";

    browser->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pageStarted") == 1; }));

    browser->setVisible (false);
    // Evaluation still gets an answer while the component is hidden, which is how the unloading
    // can be seen from here.
    EXPECT_TRUE (pumpUntil ([&] { return valueOf ("location.href").toString() == "about:blank"; }));

    browser->setVisible (true);
    // A second pageStarted means the page was loaded anew, so state held in the page's script does
    // not outlive hiding in this mode. The next line checks that it came back to the root and not
    // to the blank page.
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pageStarted") == 2; }));
    EXPECT_EQ (valueOf ("location.href").toString(), WebBrowserComponent::getResourceProviderRoot());
}

TEST_F (WebViewTest, ResourceProviderAnswersAndRefusesLikeAServer)
{
    openAndWaitForPage();

    // The three fetches run side by side and each leaves its outcome in testState.results. The
    // script ends in a plain true because a promise as its last value would make the evaluation
    // return an error.
    evaluate (R"JS(
        fetch("missing.txt").then(r => testState.results.missing = r.status);
        fetch("data.json?x=1&y=%20z").then(r => r.json().then(body => testState.results.data =
            { status: r.status, type: r.headers.get("content-type"), cors: r.headers.get("access-control-allow-origin"), answer: body.answer }));
        fetch("big.bin").then(r => r.arrayBuffer()).then(b => {
            const bytes = new Uint8Array(b);
            let sum = 0;
            for (let i = 0; i < bytes.length; ++i) sum = (sum + bytes[i] * (i % 7 + 1)) % 1000000007;
            testState.results.big = bytes.length + ":" + sum;
        });
        true)JS");

    // fetch resolves on an HTTP error too, so the status can be read. The provider returned no
    // resource for this name, and the page sees that as 404.
    EXPECT_EQ (static_cast<int> (waitForPageValue ("testState.results.missing")), 404);

    const auto data = waitForPageValue ("testState.results.data");
    EXPECT_EQ (static_cast<int> (data.getProperty ("status", 0)), 200);
    EXPECT_EQ (data.getProperty ("type", {}).toString(), "application/json");
    // headers.get gives null for an absent header, accepted here as a void value or as the text
    // "null". The fallback "set" makes the check fail if the property itself did not arrive.
    EXPECT_TRUE (data.getProperty ("cors", "set").isVoid() || data.getProperty ("cors", "set").toString() == "null");
    EXPECT_EQ (static_cast<int> (data.getProperty ("answer", 0)), 42);

    // Several megabytes go through the socket intact (the write queue path).
    EXPECT_EQ (waitForPageValue ("testState.results.big").toString(), bigResourceFingerprint());

    // The provider sees the path as the page wrote it: query kept, not decoded.
    EXPECT_TRUE (recorder->requests.contains ("/"));
    EXPECT_TRUE (recorder->requests.contains ("/app.js"));
    // The provider callback records the path before it cuts off the query, so the list shows
    // exactly what it was handed.
    EXPECT_TRUE (recorder->requests.contains ("/data.json?x=1&y=%20z"));
}

TEST_F (WebViewTest, OtherOriginsAndNavigationsCannotLeaveTheRoot)
{
    openAndWaitForPage();
    const auto root = WebBrowserComponent::getResourceProviderRoot();

    // A frame of another origin has no bridge, cannot reach ours and cannot
    // read the provider's answers.
    evaluate (R"JS(addForeignFrame(`<script>
        const report = { juce: typeof window.__JUCE__, webkit: typeof window.webkit };
        try { window.parent.__JUCE__.backend.emitEvent("fromFrame", {}); report.parent = "reached"; }
        catch (e) { report.parent = "blocked"; }
        fetch("juce://juce.backend/data.json").then(r => r.text()).then(t => { report.fetch = t; parent.postMessage(report, "*"); },
                                                                       () => { report.fetch = "blocked"; parent.postMessage(report, "*"); });
    </script>`); true)JS");
    // The frame posts its report only after its fetch has settled either way, so once entry 0
    // exists the whole report is there.
    const auto report = waitForPageValue ("testState.frameReports[0]");
    // typeof yields a string, so "undefined" is ordinary text here and means that the frame has no
    // such object.
    EXPECT_EQ (report.getProperty ("juce", {}).toString(), "undefined");
    EXPECT_EQ (report.getProperty ("webkit", {}).toString(), "undefined");
    EXPECT_EQ (report.getProperty ("parent", {}).toString(), "blocked");
    EXPECT_EQ (report.getProperty ("fetch", {}).toString(), "blocked");
    // makeOptions registers a listener for fromFrame, so an event that did get through would have
    // been counted.
    EXPECT_EQ (recorder->count ("fromFrame"), 0);

    // Scripted navigations out of the root are refused, and open nothing
    // (pop-ups without a click do not even get that far).
    evaluate ("window.open('https://example.invalid/popup'); location.href = 'http://127.0.0.1:8080/elsewhere'; true");
    // The refusal is logged when the navigation is decided, some time after the script has
    // returned, so the location is compared only once that line is there.
    EXPECT_TRUE (
        pumpUntil ([&] { return countLogLines ("[WEBVIEW] navigation refused: http://127.0.0.1:8080") == 1; }));
    EXPECT_EQ (valueOf ("location.href").toString(), root);
    EXPECT_TRUE (browser->externalLinks.isEmpty());

    // A link the user clicks goes to the system browser; the page stays.
    const auto link = valueOf (
        "(() => { const r = document.getElementById('external').getBoundingClientRect(); return [r.left + 10, r.top + r.height / 2]; })()");
    ASSERT_TRUE (link.isArray());
    // The page gives a point relative to its viewport, and the component's screen position turns
    // it into a screen point. With the component at (100, 100), a link with left 8, top 50 and
    // height 20 gives (18, 60) and is clicked at (118, 160).
    const auto target =
        browser->getScreenPosition() + juce::Point<int> (static_cast<int> (link[0]), static_cast<int> (link[1]));
    ASSERT_TRUE (clickOnScreen (target));
    ASSERT_TRUE (pumpUntil ([&] { return browser->externalLinks.size() == 1; }));
    EXPECT_EQ (browser->externalLinks[0], "https://example.invalid/page?token=secret");
    EXPECT_EQ (valueOf ("location.href").toString(), root);
    // Logged by site only: the query may hold a token.
    EXPECT_EQ (countLogLines ("token=secret"), 0);
}

// The web engine's own menu (Back, Forward, Stop, Reload) never opens, and
// nothing the user presses goes back in the page's history or reloads it: in a
// host that would drop what the page holds.
TEST_F (WebViewTest, NoEngineMenuAndNoHistoryNavigationFromTheUser)
{
    openAndWaitForPage();
    const auto root = WebBrowserComponent::getResourceProviderRoot();
    // A history entry to go back from, and a mark that a reload would wipe.
    evaluate ("testState.contextMenus = 0; document.addEventListener('contextmenu', () => testState.contextMenus++);"
              "location.hash = 'second'; window.stillThisDocument = true; true");
    ASSERT_TRUE (pumpUntil ([&] { return valueOf ("location.hash").toString() == "#second"; }));
    const auto windowsBefore = countTopLevelWindows (window).foreign;

    const auto centre = browser->getScreenBounds().getCentre();
    testing_support::XTestInput hand;
    hand.clickAt (centre.x, centre.y, 3);
    ASSERT_TRUE (pumpUntil ([&] { return (int) valueOf ("testState.contextMenus") == 1; }))
        << "the right-click did not reach the page";
    pumpFor (500);
    EXPECT_EQ (countTopLevelWindows (window).foreign, windowsBefore) << "a menu opened";
    hand.key ("Escape");

    // The pointer's back button and the browsers' keys for back and reload.
    hand.clickAt (centre.x, centre.y, 8);
    hand.key ("F5");
    hand.key ("BackSpace");
    pumpFor (800);
    EXPECT_EQ (valueOf ("location.hash").toString(), "#second");
    EXPECT_EQ (valueOf ("window.stillThisDocument === true"), juce::var (true));
    EXPECT_EQ (valueOf ("location.href").toString(), root + "#second");
}

TEST_F (WebViewTest, LinkWithShellSyntaxReachesTheBrowserAsOneArgumentAndRunsNothing)
{
    const juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto received = dir.getChildFile ("received");
    const auto injected = dir.getChildFile ("injected");
    const auto fakeBrowser = dir.getChildFile ("xdg-open");
    // The script writes its first argument to a side file and then renames it, so "received"
    // appears complete; the wait below polls for its existence and might otherwise read half of
    // it. printf '%s' adds no newline, which keeps the later comparison exact.
    ASSERT_TRUE (fakeBrowser.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + received.getFullPathName()
                                                  + ".tmp\"\nmv \"" + received.getFullPathName() + ".tmp\" \""
                                                  + received.getFullPathName() + "\"\n",
                                              false,
                                              false,
                                              "\n"));
    ASSERT_TRUE (fakeBrowser.setExecutePermission (true));
    // Copied into a String before setenv runs, because the pointer from getenv need not stay valid
    // once the variable changes.
    const juce::String oldPath (getenv ("PATH"));
    // Put in front of the old value so that the fake opener wins while sh and mv are still found.
    // It is set before the browser is opened, so processes started from there on inherit it.
    setenv ("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    openAndWaitForPage();
    browser->opensLinks = true;
    const auto touch = "touch " + injected.getFullPathName();
    // The address carries both forms of command substitution, $(...) and backticks, along with
    // quotes and an ampersand. If a shell ever parsed it, touch would create the "injected" file.
    evaluate ("document.getElementById('external').href = 'https://example.invalid/a?q=\"$(" + touch + ")\"&b=\\'x\\';`"
              + touch + "`'; true");

    const auto link = valueOf (
        "(() => { const r = document.getElementById('external').getBoundingClientRect(); return [r.left + 10, r.top + r.height / 2]; })()");
    ASSERT_TRUE (link.isArray());
    ASSERT_TRUE (clickOnScreen (browser->getScreenPosition()
                                + juce::Point<int> (static_cast<int> (link[0]), static_cast<int> (link[1]))));
    ASSERT_TRUE (pumpUntil ([&] { return received.existsAsFile(); })) << "the browser was not started";
    setenv ("PATH", oldPath.toRawUTF8(), 1);

    ASSERT_EQ (browser->externalLinks.size(), 1);
    // Checks that the syntax came through URL handling unescaped; had it been percent-encoded, the
    // rest of the test would prove nothing.
    EXPECT_TRUE (browser->externalLinks[0].contains ("$(touch")) << browser->externalLinks[0];
    // The script records only its first argument, so equality means the address was not split,
    // shortened or expanded on the way.
    EXPECT_EQ (received.loadFileAsString(), browser->externalLinks[0]);
    juce::Thread::sleep (200); // a command smuggled in would have run by now
    EXPECT_FALSE (injected.exists());
}

TEST_F (WebViewTest, EvaluateJavascriptReturnsValuesAndErrors)
{
    openAndWaitForPage();

    EXPECT_EQ (static_cast<int> (valueOf ("1 + 2")), 3);
    EXPECT_EQ (valueOf ("'text'").toString(), "text");
    // Objects come back with their properties (WebKit does not keep their order).
    const auto object = valueOf ("({ a: [1, 'x'], b: null })");
    EXPECT_EQ (juce::JSON::toString (object.getProperty ("a", {}), true), "[1, \"x\"]");
    EXPECT_TRUE (object.hasProperty ("b"));
    EXPECT_TRUE (valueOf ("undefined").isVoid());

    const auto thrown = evaluate ("throw new Error('boom')");
    // ASSERT and not EXPECT, because the next lines read through this pointer, which is null when
    // the evaluation succeeded.
    ASSERT_NE (thrown.getError(), nullptr);
    EXPECT_EQ (thrown.getError()->type, WebBrowserComponent::EvaluationResult::Error::Type::javascriptException);
    EXPECT_THAT (thrown.getError()->message.toStdString(), testing::HasSubstr ("boom"));

    // The promise is not awaited: its value 1 is not handed back, and the caller gets an error of
    // its own type instead.
    const auto promise = evaluate ("Promise.resolve(1)");
    ASSERT_NE (promise.getError(), nullptr);
    EXPECT_EQ (promise.getError()->type, WebBrowserComponent::EvaluationResult::Error::Type::unsupportedReturnType);
}

TEST_F (WebViewTest, ClosingLeavesNoProcessWindowOrSocketBehind)
{
    // One full cycle first, so that lazily opened things (fonts, X atoms) are counted in.
    openAndWaitForPage();
    browser.reset();
    ASSERT_TRUE (pumpUntil ([] { return liveDescendants().empty(); })) << describe (liveDescendants());

    // Taken only after the first helper and its children are gone, so the baselines hold nothing
    // that belongs to a running browser.
    const auto fdsBefore = countOpenFds();
    const auto windowsBefore = countTopLevelWindows (window);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        // A new recorder starts counting at zero. With the old one, the wait for pageStarted below
        // would be satisfied by an earlier cycle.
        recorder = std::make_shared<Recorder>();
        open();
        // Hosts destroy editors at any moment: before the helper has started,
        // while the page loads, and once it runs.
        if (cycle % 3 == 1)
        {
            // The delay grows with the cycle, from 20 ms in cycle 1 to 290 ms in cycle 19, so the
            // teardown falls at different points of startup and loading. Cycles divisible by 3
            // skip the loop and close at once.
            pumpFor (5 + 15 * cycle);
        }
        else if (cycle % 3 == 2)
        {
            ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pageStarted") > 0; }));
        }
        browser.reset();
    }

    ASSERT_TRUE (pumpUntil ([] { return liveDescendants().empty(); })) << describe (liveDescendants());
    // Polled, because windows of another client vanish when the X server handles its disconnect,
    // which may come a little after the process has ended.
    EXPECT_TRUE (pumpUntil ([&] { return countTopLevelWindows (window).foreign == 0; }));
    EXPECT_EQ (countTopLevelWindows (window).own, windowsBefore.own);
    EXPECT_EQ (countOpenFds(), fdsBefore);
}

// Two web views in one process: one helper and one web process show both
// pages; each page's events, calls and state are its own component's; one
// closed, the other page goes on; the last one closed takes the helper with
// it. (A killed helper under two pages: tests/e2e/editor.)
TEST_F (WebViewTest, ViewsShareOneEngineEachWithAPageOfItsOwn)
{
    openAndWaitForPage();
    auto otherRecorder = std::make_shared<Recorder>();
    auto other = std::make_unique<TestBrowser> (makeOptions (otherRecorder));
    window.addAndMakeVisible (*other);
    other->setBounds (window.getLocalBounds().removeFromRight (window.getWidth() / 2));
    other->goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (
        pumpUntil ([&] { return otherRecorder->count ("pageStarted") > 0 && ! other->finishedUrls.isEmpty(); }));

    const auto countNamed = [] (const std::string& prefix)
    {
        int n = 0;
        for (const auto& p : liveDescendants())
            n += p.name.rfind (prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ (countNamed ("zarnu-webview-h"), 1) << describe (liveDescendants());
    EXPECT_EQ (countNamed ("WebKitWebProces"), 1) << describe (liveDescendants());

    // Events and native calls reach only the component whose page sent them.
    browser->emitEventIfBrowserIsVisible ("ping", juce::var (1));
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pong") == 1; }));
    pumpFor (100);
    EXPECT_EQ (otherRecorder->count ("pong"), 0);
    EXPECT_NE (evaluateIn (*other,
                           "window.__mine = 'other'; callNative('add', 4, 5).then(r => testState.results.add = r);"
                           "fetch('/only-the-other-asks'); true")
                   .getResult(),
               nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return otherRecorder->addCalls.load() == 1; }));
    EXPECT_EQ (recorder->addCalls.load(), 0);
    EXPECT_EQ (valueOf ("typeof window.__mine"), juce::var ("undefined"));
    // So do its resource requests.
    ASSERT_TRUE (pumpUntil ([&] { return otherRecorder->requests.contains ("/only-the-other-asks"); }));
    EXPECT_FALSE (recorder->requests.contains ("/only-the-other-asks"));

    // One closed: the other page still answers, in the same helper.
    const auto survivor = findHelperProcess();
    other.reset();
    pumpFor (200);
    EXPECT_EQ (valueOf ("1 + 2"), juce::var (3));
    EXPECT_EQ (findHelperProcess(), survivor);

    browser.reset();
    EXPECT_TRUE (pumpUntil ([] { return liveDescendants().empty(); })) << describe (liveDescendants());
}

// A file drag's callback runs exactly once, whether the helper could not
// start the drag (no button held) or died while it was pending.
TEST_F (WebViewTest, FileDragCallsBackOnceWithoutAButtonOrAHelper)
{
    openAndWaitForPage();

    int ended = 0;
    ASSERT_TRUE (browser->performExternalDragDropOfFiles ({ "/tmp/a b.alc" }, false, [&] { ++ended; }));
    ASSERT_TRUE (pumpUntil ([&] { return ended == 1; }));
    EXPECT_EQ (countLogLines ("[DRAG] ended: not started (no button held)"), 1);

    int endedWithHelper = 0;
    ASSERT_TRUE (browser->performExternalDragDropOfFiles ({ "/tmp/a b.alc" }, false, [&] { ++endedWithHelper; }));
    const auto helper = findHelperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_EQ (kill (helper, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return countLogLines ("[WEBVIEW] helper process") == 1; }));
    pumpFor (300);
    EXPECT_EQ (endedWithHelper, 1);
    EXPECT_EQ (ended, 1);
}

// The page's process looks at the files once more just before a drag
// begins: a file gone by then is never offered; one still there is.
TEST_F (WebViewTest, FileDragOfAFileGoneBeforeItBeginsNeverStarts)
{
    using End = WebBrowserComponent::FileDragEnd;
    openAndWaitForPage();
    // TemporaryFile only picks an unused path and creates nothing. Only "present" is written
    // below, so "gone" never exists.
    const juce::TemporaryFile present (".alc"), gone (".alc");
    ASSERT_TRUE (present.getFile().replaceWithText ("clip"));

    const auto xdotool = [] (juce::StringArray arguments)
    {
        arguments.insert (0, "xdotool");
        juce::ChildProcess process;
        return process.start (arguments) && process.waitForProcessToFinish (5000);
    };
    const auto centre = browser->getScreenBounds().getCentre();
    // The X server keeps the button down after xdotool has exited, so it stays pressed across both
    // drags until the mouseup near the end.
    ASSERT_TRUE (
        xdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "mousedown", "1" }));
    pumpFor (200);

    std::vector<End> ends;
    const auto drag = [&] (const juce::File& file)
    {
        const auto before = ends.size();
        EXPECT_TRUE (browser->performExternalDragDropOfFiles (
            { file.getFullPathName() }, false, [&] (End end) { ends.push_back (end); }));
        return before;
    };

    drag (gone.getFile());
    ASSERT_TRUE (pumpUntil ([&] { return ends.size() == 1; }, 5000));
    EXPECT_EQ (ends[0], End::fileMissing);
    EXPECT_EQ (countLogLines ("[DRAG] ended: not started (a file is gone)"), 1);

    // The button is still held: the file that is there is dragged.
    drag (present.getFile());
    pumpFor (300);
    // The count is still 1 because a running drag has no end to report yet. An end this early
    // would mean it had stopped before the button was released.
    EXPECT_EQ (ends.size(), 1u) << "the drag of a present file did not run";
    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (pumpUntil ([&] { return ends.size() == 2; }, 5000));
    // Either end will do: both show that the drag was under way and that the release finished it.
    EXPECT_THAT (ends[1], testing::AnyOf (End::dropped, End::abandoned));
}

// A killed helper is replaced and the page loads again, three times within a
// minute; after that the component stays, painted in its background colour,
// and answers calls without a page. No X error about the dead helpers'
// windows reaches the host.
TEST_F (WebViewTest, AKilledHelperIsReplacedAtMostThreeTimesAMinute)
{
    using Loss = WebBrowserComponent::PageLoss;
    const ScopedXErrorCounter xErrors;
    openAndWaitForPage();
    std::vector<Loss> losses;
    browser->onPageLost = [&] (Loss loss) { losses.push_back (loss); };

    for (int restart = 1; restart <= 3; ++restart)
    {
        const auto helper = findHelperProcess();
        ASSERT_GT (helper, 0);
        const auto started = recorder->count ("pageStarted");
        ASSERT_EQ (kill (helper, SIGKILL), 0);
        ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pageStarted") > started; }))
            << "the page did not load again after kill " << restart;
        EXPECT_EQ (valueOf ("1 + 1"), juce::var (2));
        EXPECT_TRUE (pumpUntil ([&] { return hasViewableChildWindow (window); }, 10000));
    }
    EXPECT_EQ (losses, std::vector<Loss> (3, Loss::helperRestarting));

    ASSERT_EQ (kill (findHelperProcess(), SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return countLogLines ("[WEBVIEW] helper not restarted") == 1; }));
    EXPECT_EQ (losses.back(), Loss::notRestarted);

    // The component lives on: it resizes, paints its background and answers
    // calls without a page.
    // The embedded window goes once X has told of its end, which may come
    // after the log line on a busy machine.
    browser->setSize (400, 500);
    const auto centrePixel = [&]
    {
        return browser->createComponentSnapshot (browser->getLocalBounds().withSizeKeepingCentre (20, 20))
            .getPixelAt (10, 10);
    };
    EXPECT_TRUE (pumpUntil ([&] { return centrePixel() == juce::Colour (0xff151517); }, 5000))
        << centrePixel().toDisplayString (true);

    const auto result = evaluate ("1");
    ASSERT_NE (result.getError(), nullptr);
    browser->emitEventIfBrowserIsVisible ("ping", {});

    browser.reset();
    ASSERT_TRUE (pumpUntil ([] { return liveDescendants().empty(); })) << describe (liveDescendants());
    EXPECT_EQ (xErrors.count(), 0) << "X errors about the dead helper's window reached the host's handler";
}

// The helper lives on but WebKit's web process is killed: the page, frozen on
// its last frame, is loaded again in a new one.
TEST_F (WebViewTest, AKilledWebProcessHasThePageReloaded)
{
    using Loss = WebBrowserComponent::PageLoss;
    openAndWaitForPage();
    std::vector<Loss> losses;
    browser->onPageLost = [&] (Loss loss) { losses.push_back (loss); };

    pid_t webProcess = -1;
    for (const auto& p : liveDescendants())
        if (p.name.rfind ("WebKitWebProc", 0) == 0)
            webProcess = p.pid;
    ASSERT_GT (webProcess, 0) << describe (liveDescendants());
    const auto helper = findHelperProcess();
    const auto started = recorder->count ("pageStarted");

    ASSERT_EQ (kill (webProcess, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return recorder->count ("pageStarted") > started; })) << "the page stays frozen";
    EXPECT_EQ (valueOf ("1 + 1"), juce::var (2));
    EXPECT_EQ (findHelperProcess(), helper);
    EXPECT_EQ (losses, std::vector<Loss> { Loss::webProcessReloading });
    EXPECT_EQ (countLogLines ("[WEBVIEW] web process ended: crashed; reloading the page"), 1);
}

// The helper spoken to over its socket directly, as a newer plug-in might:
// each request type it does not know goes to its error output once, and the
// requests around them are still served.
TEST (WebViewHelper, UnknownRequestTypesAreLoggedOnceEachAndTheRestServed)
{
    const juce::TemporaryFile errors (".txt");
    const auto errorsFd = open (errors.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (errorsFd, 0);
    const auto savedStderr = dup (STDERR_FILENO);
    dup2 (errorsFd, STDERR_FILENO);
    juce::String spawnError;
    const auto helper = alc::webview::spawnHelper (alc::webview::findHelperExecutable(), spawnError);
    dup2 (savedStderr, STDERR_FILENO);
    close (savedStderr);
    close (errorsFd);
    ASSERT_GT (helper.pid, 0) << spawnError;

    const auto send = [&] (const std::string& header, const std::string& body = {})
    {
        std::vector<char> bytes;
        ASSERT_TRUE (alc::wire::appendFrame (bytes, header, body.data(), body.size()));
        ASSERT_EQ (write (helper.socket, bytes.data(), bytes.size()), static_cast<ssize_t> (bytes.size()));
    };
    alc::wire::FrameReader reader;
    const auto waitForType = [&] (const std::string& type)
    {
        const auto wanted = "\"type\":\"" + type + "\"";
        const auto end = juce::Time::getMillisecondCounterHiRes() + 30000;
        for (;;)
        {
            alc::wire::Frame frame;
            while (reader.next (frame) == alc::wire::FrameReader::Result::frame)
                if (frame.header.find (wanted) != std::string::npos)
                    return true;
            pollfd readable { helper.socket, POLLIN, 0 };
            if (juce::Time::getMillisecondCounterHiRes() > end || poll (&readable, 1, 100) < 0)
                return false;
            char chunk[65536];
            const auto got = read (helper.socket, chunk, sizeof (chunk));
            if (got == 0)
                return false;
            if (got > 0)
                reader.append (chunk, static_cast<std::size_t> (got));
        }
    };

    send (R"({"type":"init","view":1,"width":200,"height":100})");
    ASSERT_TRUE (waitForType ("ready"));
    for (const auto* type : { "paintTheMoon", "paintTheMoon", "tuneTheStars", "paintTheMoon" })
        send (std::string (R"({"type":")") + type + R"("})");
    send (R"({"type":"evaluate","view":1,"id":7})", "6 * 7");
    EXPECT_TRUE (waitForType ("evaluateResult")) << "the helper stopped serving after unknown requests";
    send (R"({"type":"quit"})");

    int status = 0;
    bool exited = false;
    for (int i = 0; i < 500 && ! exited; ++i)
    {
        exited = waitpid (helper.pid, &status, WNOHANG) == helper.pid;
        if (! exited)
            juce::Thread::sleep (10);
    }
    close (helper.socket);
    if (! exited)
        alc::webview::reapHelper (helper.pid, 0);
    EXPECT_TRUE (exited && WIFEXITED (status)) << "the helper did not quit when told";

    const auto lines = juce::StringArray::fromLines (errors.getFile().loadFileAsString());
    const auto count = [&] (const juce::String& type)
    {
        int n = 0;
        for (const auto& line : lines)
            n += line.endsWith ("unknown message ignored: type=" + type) ? 1 : 0;
        return n;
    };
    EXPECT_EQ (count ("paintTheMoon"), 1) << lines.joinIntoString ("\n");
    EXPECT_EQ (count ("tuneTheStars"), 1) << lines.joinIntoString ("\n");
}
} // namespace
