// The Windows web view where this machine can test it: under wine there is
// no WebView2 runtime, so these tests cover the declarations, the COM
// plumbing, finding the loader, the paths taken without a runtime and the
// editor's message. Rendering and the page bridge need a real runtime.
#include "diagnostics/DiagnosticLog.h"
#include "plugin/KolvaneProcessor.h"
#include "support/LogTail.h"
#include "webview/WebBrowserComponent.h"
#include "webview/windows/ComHandler.h"
#include "webview/windows/ProviderRules.h"
#include "webview/windows/WebView2Runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using namespace alc::wv2;

// g++'s C++ ABI (mingw-w64 uses the Itanium one): a pointer to a virtual
// member function holds one plus the byte offset of its vtable entry.
template <typename Member>
std::ptrdiff_t slotOf (Member member)
{
    // In this ABI the pointer is two words, the function's and an adjustment of `this`; another
    // size means another layout, and the sum below would be wrong.
    static_assert (sizeof (Member) == 2 * sizeof (std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // The language has no cast from a member pointer to an integer, so the bytes are copied out.
    std::memcpy (words, &member, sizeof words);
    // With 8-byte pointers, slot 3 is at byte offset 24 and is stored as 25: (25 - 1) / 8 = 3.
    // With 4-byte pointers it is stored as 13, which gives 3 as well.
    return (words[0] - 1) / static_cast<std::ptrdiff_t> (sizeof (void*));
}

// Resolved against the executable and not the working directory, so the result is a full path
// wherever the tests are started from.
juce::File besideTheTests (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}

// The three builds of the fake loader, modes 1, 2 and 3 of FAKE_LOADER_MODE in turn. The names
// must match the DLLs put beside the test program.
constexpr const char* noRuntimeLoader = "fake-webview2-loader-no-runtime.dll";
constexpr const char* failingLoader = "fake-webview2-loader-failing-environment.dll";
constexpr const char* exportlessLoader = "fake-webview2-loader-no-exports.dll";
} // namespace

// Each method the back end calls, at the slot Microsoft's interface order
// gives it (IUnknown's three first). A slot missing or out of order in our
// declarations calls the wrong method, with the wrong arguments, at run time.
TEST (WebView2Declarations, EveryMethodCalledSitsInItsDocumentedSlot)
{
    // One method: the slot our declaration gives it and the slot it must have, both counted from
    // zero.
    struct Row
    {
        const char* name;
        std::ptrdiff_t actual, documented;
    };
    // IUnknown fills slots 0 to 2, so an interface's own methods start at 3. A derived interface
    // goes on after its base: Controller2's method is at 27, beyond the controller's
    // get_CoreWebView2 at 25. When the back end starts to call another method, it needs a row
    // here.
    const Row rows[] = {
        { "IUnknown::Release", slotOf (&IUnknown::Release), 2 },
        { "Environment::CreateCoreWebView2Controller",
          slotOf (&ICoreWebView2Environment::CreateCoreWebView2Controller),
          3 },
        { "Environment::CreateWebResourceResponse", slotOf (&ICoreWebView2Environment::CreateWebResourceResponse), 4 },
        { "Controller::put_IsVisible", slotOf (&ICoreWebView2Controller::put_IsVisible), 4 },
        { "Controller::put_Bounds", slotOf (&ICoreWebView2Controller::put_Bounds), 6 },
        { "Controller::put_ParentWindow", slotOf (&ICoreWebView2Controller::put_ParentWindow), 22 },
        { "Controller::NotifyParentWindowPositionChanged",
          slotOf (&ICoreWebView2Controller::NotifyParentWindowPositionChanged),
          23 },
        { "Controller::Close", slotOf (&ICoreWebView2Controller::Close), 24 },
        { "Controller::get_CoreWebView2", slotOf (&ICoreWebView2Controller::get_CoreWebView2), 25 },
        { "Controller2::put_DefaultBackgroundColor",
          slotOf (&ICoreWebView2Controller2::put_DefaultBackgroundColor),
          27 },
        { "WebView::get_Settings", slotOf (&ICoreWebView2::get_Settings), 3 },
        { "WebView::get_Source", slotOf (&ICoreWebView2::get_Source), 4 },
        { "WebView::Navigate", slotOf (&ICoreWebView2::Navigate), 5 },
        { "WebView::add_NavigationStarting", slotOf (&ICoreWebView2::add_NavigationStarting), 7 },
        { "WebView::remove_NavigationStarting", slotOf (&ICoreWebView2::remove_NavigationStarting), 8 },
        { "WebView::add_NavigationCompleted", slotOf (&ICoreWebView2::add_NavigationCompleted), 15 },
        { "WebView::remove_NavigationCompleted", slotOf (&ICoreWebView2::remove_NavigationCompleted), 16 },
        { "WebView::add_FrameNavigationStarting", slotOf (&ICoreWebView2::add_FrameNavigationStarting), 17 },
        { "WebView::remove_FrameNavigationStarting", slotOf (&ICoreWebView2::remove_FrameNavigationStarting), 18 },
        { "WebView::add_ProcessFailed", slotOf (&ICoreWebView2::add_ProcessFailed), 25 },
        { "WebView::remove_ProcessFailed", slotOf (&ICoreWebView2::remove_ProcessFailed), 26 },
        { "WebView::AddScriptToExecuteOnDocumentCreated",
          slotOf (&ICoreWebView2::AddScriptToExecuteOnDocumentCreated),
          27 },
        { "WebView::ExecuteScript", slotOf (&ICoreWebView2::ExecuteScript), 29 },
        { "WebView::Reload", slotOf (&ICoreWebView2::Reload), 31 },
        { "WebView::add_WebMessageReceived", slotOf (&ICoreWebView2::add_WebMessageReceived), 34 },
        { "WebView::remove_WebMessageReceived", slotOf (&ICoreWebView2::remove_WebMessageReceived), 35 },
        { "WebView::GoBack", slotOf (&ICoreWebView2::GoBack), 40 },
        { "WebView::GoForward", slotOf (&ICoreWebView2::GoForward), 41 },
        { "WebView::Stop", slotOf (&ICoreWebView2::Stop), 43 },
        { "WebView::add_NewWindowRequested", slotOf (&ICoreWebView2::add_NewWindowRequested), 44 },
        { "WebView::remove_NewWindowRequested", slotOf (&ICoreWebView2::remove_NewWindowRequested), 45 },
        { "WebView::add_WebResourceRequested", slotOf (&ICoreWebView2::add_WebResourceRequested), 55 },
        { "WebView::remove_WebResourceRequested", slotOf (&ICoreWebView2::remove_WebResourceRequested), 56 },
        { "WebView::AddWebResourceRequestedFilter", slotOf (&ICoreWebView2::AddWebResourceRequestedFilter), 57 },
        { "Settings::put_IsWebMessageEnabled", slotOf (&ICoreWebView2Settings::put_IsWebMessageEnabled), 6 },
        { "Settings::put_IsStatusBarEnabled", slotOf (&ICoreWebView2Settings::put_IsStatusBarEnabled), 10 },
        { "Settings::put_AreDevToolsEnabled", slotOf (&ICoreWebView2Settings::put_AreDevToolsEnabled), 12 },
        { "Settings::put_AreHostObjectsAllowed", slotOf (&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16 },
        { "Settings::put_IsZoomControlEnabled", slotOf (&ICoreWebView2Settings::put_IsZoomControlEnabled), 18 },
        { "Settings::put_IsBuiltInErrorPageEnabled",
          slotOf (&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled),
          20 },
        { "Deferral::Complete", slotOf (&ICoreWebView2Deferral::Complete), 3 },
        { "ResourceRequestedArgs::get_Request", slotOf (&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3 },
        { "ResourceRequestedArgs::put_Response",
          slotOf (&ICoreWebView2WebResourceRequestedEventArgs::put_Response),
          5 },
        { "ResourceRequestedArgs::GetDeferral", slotOf (&ICoreWebView2WebResourceRequestedEventArgs::GetDeferral), 6 },
        { "ResourceRequest::get_Uri", slotOf (&ICoreWebView2WebResourceRequest::get_Uri), 3 },
        { "ResourceRequest::get_Method", slotOf (&ICoreWebView2WebResourceRequest::get_Method), 5 },
        { "MessageArgs::get_Source", slotOf (&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3 },
        { "MessageArgs::TryGetWebMessageAsString",
          slotOf (&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString),
          5 },
        { "NavigationStartingArgs::get_Uri", slotOf (&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3 },
        { "NavigationStartingArgs::get_IsUserInitiated",
          slotOf (&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated),
          4 },
        { "NavigationStartingArgs::put_Cancel", slotOf (&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8 },
        { "NavigationCompletedArgs::get_IsSuccess",
          slotOf (&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess),
          3 },
        { "NavigationCompletedArgs::get_WebErrorStatus",
          slotOf (&ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus),
          4 },
        { "NewWindowArgs::get_Uri", slotOf (&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3 },
        { "NewWindowArgs::put_Handled", slotOf (&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6 },
        { "NewWindowArgs::get_IsUserInitiated",
          slotOf (&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated),
          8 },
        { "ProcessFailedArgs::get_ProcessFailedKind",
          slotOf (&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind),
          3 },
        { "ExecuteScriptCompletedHandler::Invoke", slotOf (&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (row.actual, row.documented) << row.name;
}

// A handler answers for IUnknown and its own interface only, forwards Invoke,
// and is gone once the last reference is released.
TEST (WebView2Handlers, AnswerTheirOwnInterfaceForwardInvokeAndEndWithTheLastReference)
{
    // A probe for the handler's lifetime: the callback holds a copy, so the use count stays at 2
    // while the handler exists and falls to 1 when it is destroyed.
    auto alive = std::make_shared<int> (0);
    int calls = 0;
    auto handler = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::create (
        iidExecuteScriptCompletedHandler,
        [alive, &calls] (HRESULT result, LPCWSTR json)
        {
            // The callback's own result must come back through Invoke, so it answers differently
            // for the two texts passed below.
            ++calls;
            return result == S_OK && std::wcscmp (json, L"42") == 0 ? S_OK : E_FAIL;
        });
    EXPECT_EQ (alive.use_count(), 2);

    // The two refused interfaces are real ones of the same API, one of them another completion
    // handler, so an answer based on anything looser than the exact identifier would show.
    const std::pair<const GUID*, HRESULT> queries[] = { { &IID_IUnknown, S_OK },
                                                        { &iidExecuteScriptCompletedHandler, S_OK },
                                                        { &iidAddScriptCompletedHandler, E_NOINTERFACE },
                                                        { &iidController2, E_NOINTERFACE } };
    for (const auto& [iid, expected] : queries)
    {
        // Starts as a value that is not null, so the null expected after a refusal can only have
        // been written by the handler. COM requires a failed query to clear its result.
        void* out = reinterpret_cast<void*> (1);
        EXPECT_EQ (handler->QueryInterface (*iid, &out), expected);
        if (expected == S_OK)
        {
            EXPECT_EQ (out, static_cast<void*> (handler.get()));
            // A successful query adds a reference for the caller. If it were not given back, the
            // handler would outlive both resets at the end and the last count would stay at 2.
            static_cast<IUnknown*> (out)->Release();
        }
        else
        {
            EXPECT_EQ (out, nullptr);
        }
    }
    // There is nowhere to store a result here, so the query has to fail before it writes, even for
    // an interface it supports.
    EXPECT_EQ (handler->QueryInterface (IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ (handler->Invoke (S_OK, L"42"), S_OK);
    EXPECT_EQ (handler->Invoke (S_OK, L"41"), E_FAIL);
    EXPECT_EQ (calls, 2);

    // The runtime keeps its own reference for as long as it needs.
    auto runtimeHeld = handler;
    // Only the first of two references goes here. The copy in runtimeHeld took its own, so the
    // callback and its captured pointer must still be there.
    handler.reset();
    EXPECT_EQ (alive.use_count(), 2);
    runtimeHeld.reset();
    EXPECT_EQ (alive.use_count(), 1);
}

// The loader is taken only from a full path, and a runtime only when the
// loader names an installed one.
TEST (WebView2Runtime, IsFoundOnlyWhenTheLoaderExistsExportsItsFunctionsAndReportsAVersion)
{
    // `problem` is a part of the message to expect, not the whole of it.
    struct Case
    {
        juce::File loader;
        bool available;
        const char* problem;
    };
    // Each row gets one step further: no file, a file without the exports, exports that report no
    // runtime, and a reported version. The failing loader counts as available because its fault
    // shows only when an environment is created, which the search does not do.
    const Case cases[] = {
        { besideTheTests ("no-such-folder").getChildFile ("WebView2Loader.dll"), false, "not found" },
        { juce::File(), false, "not found" }, // beside this program: no loader ships with the tests
        { besideTheTests (exportlessLoader), false, "lacks the functions" },
        { besideTheTests (noRuntimeLoader), false, "no WebView2 runtime is installed" },
        { besideTheTests (failingLoader), true, "" },
    };

    for (const auto& c : cases)
    {
        const auto runtime = alc::webview::findWebView2Runtime (c.loader);
        EXPECT_EQ (runtime.isAvailable(), c.available) << c.loader.getFullPathName();
        EXPECT_TRUE (runtime.problem.contains (c.problem)) << runtime.problem;
        // A version is present exactly when a runtime is available, so callers may rely on either
        // one.
        EXPECT_EQ (runtime.version.isNotEmpty(), c.available);
    }
}

// Which navigations load, which go to the system browser and which are
// refused, for the page and its frames alike: only the provider's own
// documents (and local ones) load, never a look-alike host.
TEST (WebView2ProviderRules, OnlyTheProvidersOwnDocumentsLoad)
{
    using alc::webview::NavigationVerdict;
    // `byUser` says whether the user started the navigation; for an ordinary web address it
    // decides between the system browser and a refusal.
    struct Case
    {
        const char* url;
        bool byUser;
        NavigationVerdict verdict;
    };
    // Scheme, host and port must all match for a page to load: plain http and port 8443 on the
    // provider's own host are refused, and a host that merely begins with its name is treated like
    // any other site. A user's click opens only web addresses in the browser; file, javascript,
    // data and unlisted about addresses are refused even then.
    const Case cases[] = {
        { "https://juce.backend/", false, NavigationVerdict::allow },
        { "https://juce.backend/index.html?x=1#top", false, NavigationVerdict::allow },
        { "about:blank", false, NavigationVerdict::allow },
        { "about:srcdoc", false, NavigationVerdict::allow },
        { "https://juce.backend.example.com/", true, NavigationVerdict::openInBrowser },
        { "https://juce.backend.example.com/", false, NavigationVerdict::refuse },
        { "https://juce.backend:8443/", false, NavigationVerdict::refuse },
        { "http://juce.backend/", false, NavigationVerdict::refuse },
        { "https://example.org/help", true, NavigationVerdict::openInBrowser },
        { "https://example.org/help", false, NavigationVerdict::refuse },
        { "file:///C:/Windows/win.ini", true, NavigationVerdict::refuse },
        { "javascript:alert(1)", true, NavigationVerdict::refuse },
        { "data:text/html,<p>x</p>", true, NavigationVerdict::refuse },
        { "about:config", true, NavigationVerdict::refuse },
        { "", true, NavigationVerdict::refuse },
    };
    for (const auto& c : cases)
        EXPECT_EQ (alc::webview::judgeNavigation (c.url, c.byUser), c.verdict) << c.url << " byUser=" << c.byUser;

    // The provider sees the path as the page asked for it.
    const std::pair<const char*, const char*> paths[] = { { "https://juce.backend/", "/" },
                                                          { "https://juce.backend/api/state?x=%20y",
                                                            "/api/state?x=%20y" },
                                                          { "https://juce.backend/a%2F..%2Fb", "/a%2F..%2Fb" } };
    // Query and percent escapes stay as they are. Decoding "%2F..%2F" here would turn one path
    // segment into a step up to the parent folder.
    for (const auto& [url, path] : paths)
        EXPECT_EQ (alc::webview::providerPathOf (url), path);

    // A type or origin with a line break in it adds no header of its own.
    const auto headers = alc::webview::providerResponseHeaders ("text/html\r\nSet-Cookie: a=b", "https://x\nX-Evil: 1");
    // The three lines are the type, the cache rule and the one that an origin adds. Text after a
    // line break may survive inside a value but must not begin a line, hence the searches for a
    // break followed by the name.
    EXPECT_EQ (juce::StringArray::fromLines (headers).size(), 3) << headers;
    EXPECT_FALSE (headers.contains ("\nSet-Cookie")) << headers;
    EXPECT_FALSE (headers.contains ("\nX-Evil")) << headers;
    // With no origin its line is left out altogether, and no line break follows the last header.
    EXPECT_EQ (alc::webview::providerResponseHeaders ("text/css", {}),
               "Content-Type: text/css\r\nCache-Control: no-store");
}

// Fixture for a web view component whose loader is one of the fakes. The view is driven from the
// test's own thread, which is also the message thread.
struct WebViewWithoutRuntime : ::testing::Test
{
    // A member, so JUCE's message manager exists before the test body creates a view and is shut
    // down only after that view is gone.
    juce::ScopedJuceInitialiser_GUI gui;

    // Names the WebView2 back end and the loader explicitly, so the result does not depend on what
    // is installed on the machine. The background is a colour the snapshot test can look for.
    static alc::WebBrowserComponent::Options optionsWith (const char* loader, const juce::File& dataFolder = {})
    {
        return alc::WebBrowserComponent::Options {}
            .withBackend (alc::WebBrowserComponent::Options::Backend::webview2)
            .withNativeIntegrationEnabled()
            .withWinWebView2Options (alc::WebBrowserComponent::Options::WinWebView2 {}
                                         .withDLLLocation (besideTheTests (loader))
                                         .withUserDataFolder (dataFolder)
                                         .withBackgroundColour (juce::Colour (0xff151517)));
    }

    // Gives the error of a trivial script as text. The callback writes to a local variable, so
    // this suits only a view that answers before evaluateJavascript returns, as one without a
    // running page must. "no answer" means the callback did not run in that time, "a result" that
    // the script succeeded.
    static juce::String evaluationError (alc::WebBrowserComponent& view)
    {
        juce::String error = "no answer";
        view.evaluateJavascript ("1 + 1",
                                 [&error] (alc::WebBrowserComponent::EvaluationResult result)
                                 { error = result.getError() != nullptr ? result.getError()->message : "a result"; });
        return error;
    }
};

// Without a runtime the component is inert: it says no at once to every
// script and never tells of a lost page, which it never had.
TEST_F (WebViewWithoutRuntime, AnswersScriptsAtOnceAndStaysInItsBackground)
{
    // The fake loader has its exports but reports no runtime, so the options must count as
    // unsupported while a component can still be made from them.
    const auto options = optionsWith (noRuntimeLoader);
    EXPECT_FALSE (alc::WebBrowserComponent::areOptionsSupported (options));

    alc::WebBrowserComponent view (options);
    int losses = 0;
    view.onPageLost = [&losses] (alc::WebBrowserComponent::PageLoss) { ++losses; };
    view.setBounds (0, 0, 40, 30);
    // There is no page to navigate, so this call and the event sent below must pass without
    // effect.
    view.goToURL (alc::WebBrowserComponent::getResourceProviderRoot());
    EXPECT_EQ (evaluationError (view), "the web view is not running");
    view.emitEventIfBrowserIsVisible ("anything", juce::var (1));

    const auto image = view.createComponentSnapshot (view.getLocalBounds());
    // The middle of the 40 by 30 view must show the colour given in the options.
    EXPECT_EQ (image.getPixelAt (20, 15), juce::Colour (0xff151517));
    // Checked last, so that a loss reported by any of the calls above would be counted.
    EXPECT_EQ (losses, 0);
    EXPECT_EQ (alc::WebBrowserComponent::getResourceProviderRoot(), "https://juce.backend/");
}

// A runtime that is reported but does not start: the environment was asked
// for with both process variables already set and the given data folder; its
// failure, even inside the constructor, is told to the owner once it can
// listen, and the page is over for good.
TEST_F (WebViewWithoutRuntime, AnEnvironmentThatFailsToStartEndsThePageWithTheVariablesSetBeforeIt)
{
    // A null value deletes the variable. Without this, a setting inherited from the shell or left
    // by an earlier test could pass for one made by the component.
    SetEnvironmentVariableW (L"COREWEBVIEW2_FORCED_HOSTING_MODE", nullptr);
    SetEnvironmentVariableW (L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
    const auto dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ZarnuPluginTest");
    const auto options = optionsWith (failingLoader, dataFolder);
    // The loader reports a version, so the options count as supported; the failure comes only when
    // the environment is created.
    EXPECT_TRUE (alc::WebBrowserComponent::areOptionsSupported (options));

    std::vector<alc::WebBrowserComponent::PageLoss> losses;
    alc::WebBrowserComponent view (options);
    // The fake calls the completion handler before its create function returns, so the failure can
    // happen while the constructor runs, when this callback is not yet set. The notice must
    // therefore wait for the message loop, which runs next.
    view.onPageLost = [&losses] (alc::WebBrowserComponent::PageLoss loss) { losses.push_back (loss); };
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    // Exactly one notice: a second one, or another kind first, would fail the comparison.
    EXPECT_EQ (losses, std::vector { alc::WebBrowserComponent::PageLoss::notRestarted });
    EXPECT_EQ (evaluationError (view), "the web view is not running");

    // Finds the DLL only if it is already loaded and adds no reference. It has to be the very copy
    // the component called, because the fake keeps its records in that copy's own variables;
    // `view` is still alive here.
    auto* module = GetModuleHandleW (besideTheTests (failingLoader).getFullPathName().toWideCharPointer());
    ASSERT_NE (module, nullptr);
    using Seen = int (*) (const wchar_t**, const wchar_t**, const wchar_t**);
    // The step through void* avoids the compiler's warning about a cast between unrelated function
    // types.
    auto* seen = reinterpret_cast<Seen> (reinterpret_cast<void*> (GetProcAddress (module, "fakeLoaderSeen")));
    ASSERT_NE (seen, nullptr);
    const wchar_t *hostingMode = nullptr, *arguments = nullptr, *folder = nullptr;
    // The return value counts environment requests, so 1 also shows that the component did not try
    // again after the failure. The three pointers lead into the DLL's own buffers and are good
    // only while it stays loaded.
    EXPECT_EQ (seen (&hostingMode, &arguments, &folder), 1);
    EXPECT_EQ (juce::String (hostingMode), "COREWEBVIEW2_HOSTING_MODE_WINDOW_TO_VISUAL");
    EXPECT_EQ (juce::String (arguments), "--use-angle=warp --disable-gpu-rasterization");
    EXPECT_EQ (juce::File (juce::String (folder)), dataFolder);
    // The fake only notes the folder's name, so a folder that exists now was created on our side
    // of the call.
    EXPECT_TRUE (dataFolder.isDirectory());
    dataFolder.deleteRecursively();
}

// The editor on a machine without the runtime: no page is started; the
// overlay says why, with a link to get the runtime. Its picture goes into the
// test artefacts.
TEST (EditorWithoutWebView2, ShowsWhyOnTheOverlayWithALinkToTheRuntime)
{
    // Declared first and so destroyed last: the processor and the editor need the message manager
    // for their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    // Opened before the processor and the editor exist, as creating them may already write the
    // lines looked for below.
    const testing_support::LogTail log;
    KolvaneProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    juce::HyperlinkButton* link = nullptr;
    // The link is expected two levels down, inside a child of the editor, and counts only once it
    // is visible.
    const auto findLink = [&]
    {
        for (auto* child : editor->getChildren())
            for (auto* grandChild : child->getChildren())
                if (auto* button = dynamic_cast<juce::HyperlinkButton*> (grandChild);
                    button != nullptr && button->isVisible())
                    link = button;
        return link != nullptr;
    };
    // Waits up to 100 rounds of 50 ms, about five seconds, but stops as soon as the link is there.
    // The message loop has to run in between, as the overlay may be shown from a later message.
    for (int i = 0; i < 100 && ! findLink(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    ASSERT_NE (link, nullptr) << "no link on the overlay";
    EXPECT_EQ (link->getButtonText(), "Get the WebView2 Runtime");
    // A HyperlinkButton has its URL as its tooltip, so this checks where the link leads.
    EXPECT_TRUE (link->getTooltip().startsWith ("https://developer.microsoft.com/microsoft-edge/webview2"));
    // Looks at the editor's direct children, the level at which the overlay was searched for too.
    for (auto* child : editor->getChildren())
        EXPECT_EQ (dynamic_cast<alc::WebBrowserComponent*> (child), nullptr) << "a web view was started";

    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto artefacts = juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile ("windows-editor-without-webview2.png");
    // A FileOutputStream on an existing file writes on at its end, so an older picture has to go
    // first.
    file.deleteFile();
    {
        // The inner scope closes the stream, which writes out what it still buffers, before the
        // path is reported.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    std::cout << "[ARTEFACT] " << file.getFullPathName() << "\n";

    // Lines may still be waiting to be written, and the checks below read what has reached the
    // log.
    alc::DiagnosticLog::instance().flush();
    EXPECT_TRUE (log.contains ("[WEBVIEW] overlay shown: This window needs the Microsoft Edge WebView2 Runtime"))
        << log.text();
    EXPECT_TRUE (log.contains ("[WEBVIEW] WebView2 not available: WebView2Loader.dll not found")) << log.text();

    // JUCE wants an editor deleted before the processor that made it.
    editor.reset();
}
