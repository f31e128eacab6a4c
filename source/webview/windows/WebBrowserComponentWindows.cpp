// The web view on Windows: Microsoft Edge WebView2, hosted in the plug-in's
// own window (a child HWND of the editor's peer), behind the same interface
// and with the same page bridge as the Linux helper process.

#include "webview/WebBrowserComponent.h"

#include "diagnostics/DiagLog.h"
#include "platform/BrowserLauncher.h"
#include "webview/BridgeScript.h"
#include "webview/PageCalls.h"
#include "webview/RestartBudget.h"
#include "webview/WireFormat.h"
#include "webview/windows/ComHandler.h"
#include "webview/windows/ProviderRules.h"
#include "webview/windows/WebView2Runtime.h"
#include "json/JsonReader.h"

#include <shlwapi.h>

#include <map>

namespace alc
{
namespace
{
    using namespace wv2;

    // The event under which invokeNativeFunction sends a native function's result back to the
    // page.
    const juce::Identifier completeEventId { "__juce__complete" };

    // WebView2 serves a page's own origin best over https (a custom scheme
    // would need registering before the environment, through options we
    // would have to implement).
    using webview::isInsideProvider;
    constexpr const char* providerRoot = webview::windowsProviderRoot;
    // The root without its trailing slash: documentScript compares it with window.location.origin,
    // which never ends in one.
    constexpr const char* providerOrigin = "https://juce.backend";

    // Both are read by every WebView2 environment created afterwards in this
    // process, so they are set again before each one.
    void setWebView2ProcessVariables()
    {
        // These change the environment of the whole host process, replacing any value already
        // there. The second one makes ANGLE draw through WARP, the software rasteriser, and keeps
        // rasterisation off the GPU.
        SetEnvironmentVariableW (L"COREWEBVIEW2_FORCED_HOSTING_MODE", L"COREWEBVIEW2_HOSTING_MODE_WINDOW_TO_VISUAL");
        SetEnvironmentVariableW (L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                 L"--use-angle=warp --disable-gpu-rasterization");
    }

    // A null pointer, as an unfilled CoString gives, becomes an empty string, so callers need no
    // check of their own.
    juce::String fromWide (const wchar_t* text) { return text != nullptr ? juce::String (text) : juce::String(); }

    bool isHttp (const juce::String& url) { return url.startsWith ("https://") || url.startsWith ("http://"); }

    // Scheme and host only: a URL may carry tokens.
    juce::String siteOf (const juce::String& url)
    {
        // For "user@host/path?x=1" behind a scheme, the cuts leave "user@host" and then "host". A
        // URL without "://" has an empty rest, so that just its scheme is returned: "mailto:x"
        // gives "mailto".
        const auto scheme = url.upToFirstOccurrenceOf (":", false, false);
        const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
        const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                              .upToFirstOccurrenceOf ("?", false, false)
                              .fromLastOccurrenceOf ("@", false, false);
        return host.isEmpty() ? scheme : scheme + "://" + host;
    }

    // The platform part of window.__JUCE__, then the shared bridge, only in
    // documents of the provider's origin.
    juce::String documentScript (const juce::String& bridge)
    {
        // WebView2 runs such a script in every document and frame, so the origin test has to be
        // part of the script itself. postMessage is bound because it is called detached from its
        // object, and the message is turned into a string because pageMessage reads strings and
        // drops the rest.
        return juce::String ("if (window.location.origin === \"") + providerOrigin + "\") {\n"
               + "(function () {\n"
                 "  const post = window.chrome.webview.postMessage.bind (window.chrome.webview);\n"
                 "  window.__JUCE__ = window.__JUCE__ || {};\n"
                 "  window.__JUCE__.postMessage = function (message) { post (String (message)); };\n"
                 "}) ();\n"
               + bridge + "\n}\n";
    }

    // A hidden window that holds the web view while no editor window does,
    // so that closing the editor's window does not destroy the page with it.
    HWND createParkingWindow()
    {
        // STATIC is a system window class, so none has to be registered. Without WS_VISIBLE the
        // window never appears, and WS_EX_TOOLWINDOW keeps it off the taskbar. Windows lets a
        // window be destroyed only by the thread that created it, which ties the Impl's
        // construction and destruction to one thread.
        return CreateWindowExW (WS_EX_TOOLWINDOW,
                                L"STATIC",
                                L"",
                                WS_POPUP,
                                0,
                                0,
                                1,
                                1,
                                nullptr,
                                nullptr,
                                GetModuleHandleW (nullptr),
                                nullptr);
    }
} // namespace

//==============================================================================
class WebBrowserComponent::Impl : private juce::AsyncUpdater
{
public:
    // Starting up is a chain of callbacks: start, environmentCreated, controllerCreated,
    // pageScriptInstalled. Until its end, URLs are merely remembered in lastURL, and scripts that
    // come before there is a web view wait in waitingScripts. A step that fails ends in fail; a
    // browser process that dies leads through shutDown back to start.
    Impl (WebBrowserComponent& ownerIn, const Options& optionsIn) : owner (ownerIn), options (optionsIn)
    {
        // Grouped by event id; several listeners for one id keep the order in which they were
        // added to the options.
        for (const auto& [eventId, listener] : options.getEventListeners())
            listeners[eventId].push_back (listener);

        // WebView2 needs a single-threaded apartment on its thread. S_FALSE (already initialised)
        // counts as success and has to be balanced too; when the call fails, the destructor must
        // not call OleUninitialize.
        oleInitialised = SUCCEEDED (OleInitialize (nullptr));
        start();
    }

    ~Impl() override
    {
        // The order matters. With the master reference cleared, every handler still held by the
        // runtime finds a null Impl and does nothing. The controller closes before the parking
        // window goes, as that may be its parent, and OLE goes last, once shutDown has released
        // the COM objects.
        masterReference.clear();
        cancelPendingUpdate();
        shutDown();
        if (parkingWindow != nullptr)
            DestroyWindow (parkingWindow);
        if (oleInitialised)
            OleUninitialize();
    }

    void goToURL (const juce::String& url)
    {
        // Remembered even when nothing is loaded now: pageScriptInstalled and updateAttachment
        // load it later. If pages are not kept while hidden and the component is hidden,
        // blankPageShown becomes true and the navigation waits for the component to be shown.
        lastURL = url;
        blankPageShown = ! options.keepsPageLoadedWhenBrowserIsHidden() && ! owner.isVisible();
        if (! blankPageShown)
            navigate (url);
    }

    void stop()
    {
        // Like goBack, goForward and reload, this does nothing while there is no web view; the
        // call is not kept for later.
        withWebView ([] (ICoreWebView2& w) { w.Stop(); });
    }
    void goBack()
    {
        withWebView ([] (ICoreWebView2& w) { w.GoBack(); });
    }
    void goForward()
    {
        withWebView ([] (ICoreWebView2& w) { w.GoForward(); });
    }
    void reload()
    {
        withWebView ([] (ICoreWebView2& w) { w.Reload(); });
    }

    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        // Nothing will ever run the script in these two cases: without a runtime nothing was
        // started, and failed is never set back to false. The error is given at once, inside this
        // call.
        if (! runtime.isAvailable() || failed)
        {
            if (callback != nullptr)
                callback (
                    EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view is not running" });
            return;
        }

        // Scripts wait, in order, for the web view to exist.
        if (webView == nullptr)
        {
            waitingScripts.push_back ({ script, std::move (callback) });
            return;
        }

        runScript (script, std::move (callback));
    }

    void emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        // An event for a hidden component is dropped, not kept until it is shown again.
        if (owner.isVisible())
            evaluate (webview::buildEmitScript (eventId, payload), nullptr);
    }

    void updateAttachment()
    {
        // The component may be shown or moved long before the controller exists. controllerCreated
        // calls this again, so nothing done before then is lost.
        if (controller == nullptr)
            return;

        // Either the editor's window or the parking window. The handle is compared with the last
        // one used, so that a mere change of visibility does not reparent the web view.
        auto* window = parentWindow();
        if (window != currentParent)
        {
            currentParent = window;
            controller->put_ParentWindow (window);
        }

        // A visible component can still be without a peer, when its editor's window is closed. The
        // web view then sits in the parking window and is told that it is hidden.
        const auto shown = owner.isVisible() && owner.getPeer() != nullptr;
        controller->put_IsVisible (shown ? TRUE : FALSE);
        updateBounds();

        if (! options.keepsPageLoadedWhenBrowserIsHidden())
        {
            // Replaces the page with a blank one while it is hidden. The flag is set before
            // navigating, since navigationCompleted uses it to tell this blank page from one the
            // owner asked for, and it keeps a second call from navigating again. With no URL yet
            // there is no page to replace.
            if (! owner.isVisible() && ! blankPageShown && lastURL.isNotEmpty())
            {
                blankPageShown = true;
                navigate ("about:blank");
            }
            else if (owner.isVisible() && blankPageShown)
            {
                // The component is visible now, so goToURL works out blankPageShown as false and
                // really navigates.
                goToURL (lastURL);
            }
        }
    }

    void updateBounds()
    {
        // Without a peer there is no window to measure against. updateAttachment calls this again
        // once the component has one.
        auto* peer = owner.getPeer();
        if (controller == nullptr || peer == nullptr)
            return;

        // Logical coordinates become physical pixels, and the result is widened to whole ones so
        // that no edge stays uncovered. At scale 1.25 an owner at (10, 20), 301 by 200 in size,
        // spans 12.5 to 388.75 and 25 to 275, which gives the RECT 12, 25, 389, 275.
        const auto area = (peer->getComponent().getLocalArea (&owner, owner.getLocalBounds()).toDouble()
                           * peer->getPlatformScaleFactor())
                              .getSmallestIntegerContainer();
        controller->put_Bounds (RECT { area.getX(), area.getY(), area.getRight(), area.getBottom() });
        // WebView2 places its popups, such as the list of a select element, by the parent's
        // position on screen, which it does not follow by itself.
        controller->NotifyParentWindowPositionChanged();
    }

    juce::Colour getBackground() const
    {
        const auto c = options.getWinWebView2BackendOptions().getBackgroundColour();
        // Both paint and the controller's default background use this colour, so the area does not
        // change colour when the web view appears. Fully transparent becomes white because the
        // component is opaque.
        return c.isTransparent() ? juce::Colours::white : c;
    }

private:
    // A script asked for before there was a web view. The callback may be empty, as it is for
    // emitted events.
    struct WaitingScript
    {
        juce::String script;
        EvaluationCallback callback;
    };

    // A provider request whose answer is still due. The event lends its arguments just for the
    // length of the callback, so a reference is held here. The deferral has to be completed, by
    // sendResource or by shutDown, or the page would wait for the request without end.
    struct PendingRequest
    {
        ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
        ComRef<ICoreWebView2Deferral> deferral;
    };

    //==========================================================================
    void start()
    {
        // Without a runtime the component stays an empty area in its background colour. The owner
        // gets no onPageLost for this; evaluate looks at the runtime itself and answers with an
        // error.
        runtime = webview::findWebView2Runtime (options.getWinWebView2BackendOptions().getDLLLocation());
        if (! runtime.isAvailable())
        {
            diagLog ("[WEBVIEW] WebView2 not available: " + runtime.problem);
            return;
        }

        setWebView2ProcessVariables();

        auto dataFolder = options.getWinWebView2BackendOptions().getUserDataFolder();
        // Without a folder in the options, the browser's data goes below the temporary directory.
        // WebView2's own default lies next to the host's executable, where the process often may
        // not write.
        if (dataFolder == juce::File())
            dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ZarnuPlugin");
        dataFolder.createDirectory();

        // The environment arrives in a later callback, when this Impl may already be deleted. A
        // handler therefore holds a weak reference and asks it first; S_OK is returned either way,
        // since a missing Impl is no error for the runtime.
        const juce::WeakReference<Impl> weak (this);
        auto handler =
            ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::
                create (iidEnvironmentCompletedHandler,
                        [weak] (HRESULT result, ICoreWebView2Environment* env)
                        {
                            if (auto* self = weak.get())
                                self->environmentCreated (result, env);
                            return S_OK;
                        });

        diagLog ("[WEBVIEW] starting WebView2 " + runtime.version);
        const auto result = runtime.createEnvironment (
            nullptr, dataFolder.getFullPathName().toWideCharPointer(), nullptr, handler.get());
        // Creation can fail here at once or later through the handler's result; both ways end in
        // fail.
        if (FAILED (result))
            fail ("the WebView2 environment could not be created", result);
    }

    void environmentCreated (HRESULT result, ICoreWebView2Environment* created)
    {
        if (FAILED (result) || created == nullptr)
        {
            fail ("the WebView2 environment could not be created", result);
            return;
        }

        // The pointer is only lent to the callback, so a reference is added. The environment is
        // needed beyond this step, as sendResource creates its responses with it.
        environment = ComRef<ICoreWebView2Environment>::share (created);

        const juce::WeakReference<Impl> weak (this);
        auto handler = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT,
                                  ICoreWebView2Controller*>::create (iidControllerCompletedHandler,
                                                                     [weak] (HRESULT r, ICoreWebView2Controller* c)
                                                                     {
                                                                         if (auto* self = weak.get())
                                                                             self->controllerCreated (r, c);
                                                                         return S_OK;
                                                                     });

        // Noted before the call, because the owner may get or lose its window while the controller
        // is being made. updateAttachment, called from controllerCreated, then sees a different
        // handle and moves the web view over.
        currentParent = parentWindow();
        const auto hr = environment->CreateCoreWebView2Controller (currentParent, handler.get());
        if (FAILED (hr))
            fail ("the WebView2 controller could not be created", hr);
    }

    void controllerCreated (HRESULT result, ICoreWebView2Controller* created)
    {
        if (FAILED (result) || created == nullptr)
        {
            fail ("the WebView2 controller could not be created", result);
            return;
        }

        // Lent like the environment, so a reference is added. get_CoreWebView2, in contrast, hands
        // over a reference of its own, which put() takes without adding another.
        controller = ComRef<ICoreWebView2Controller>::share (created);
        if (FAILED (controller->get_CoreWebView2 (webView.put())) || webView == nullptr)
        {
            fail ("the WebView2 controller has no web view", E_FAIL);
            return;
        }

        ComRef<ICoreWebView2Controller2> controller2;
        // The background colour belongs to a later interface than the controller itself. A runtime
        // that does not know it keeps its default background, and the start goes on.
        if (SUCCEEDED (controller->QueryInterface (iidController2, reinterpret_cast<void**> (controller2.put()))))
        {
            const auto c = getBackground();
            controller2->put_DefaultBackgroundColor (Colour { c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue() });
        }

        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED (webView->get_Settings (settings.put())) && settings != nullptr)
        {
            const auto& winOptions = options.getWinWebView2BackendOptions();
            // Without native integrations the page has no channel to this process; pageMessage
            // checks the same option again. The status bar and error page options say "disabled",
            // so their values are inverted for the setters.
            settings->put_IsWebMessageEnabled (options.getNativeIntegrationsEnabled() ? TRUE : FALSE);
            settings->put_IsStatusBarEnabled (winOptions.getIsStatusBarDisabled() ? FALSE : TRUE);
            settings->put_IsBuiltInErrorPageEnabled (winOptions.getIsBuiltInErrorPageDisabled() ? FALSE : TRUE);
            // No COM object of the host is offered to the page's scripts; they talk to the plug-in
            // through web messages.
            settings->put_AreHostObjectsAllowed (FALSE);
            settings->put_IsZoomControlEnabled (FALSE);
#if ! JUCE_DEBUG
            // Debug builds keep the runtime's default for the developer tools.
            settings->put_AreDevToolsEnabled (FALSE);
#endif
        }

        // Handlers and filter have to be in place before the first navigation, which is itself a
        // provider request when the page comes from the provider root.
        addHandlers();
        // WebView2 raises WebResourceRequested just for URLs that match a filter. The trailing
        // star covers every path below the root.
        webView->AddWebResourceRequestedFilter ((juce::String (providerRoot) + "*").toWideCharPointer(),
                                                webResourceContextAll);

        // User scripts need the page script even when native integrations are off. With neither,
        // the string stays empty and nothing is installed.
        const auto bridge = options.getNativeIntegrationsEnabled() || ! options.getUserScripts().isEmpty()
                                ? webview::buildPageScript (options)
                                : juce::String();

        // Gives the new web view its window, visibility and size. Since ready is still false, a
        // navigation asked for in here is not sent; what it leaves in lastURL and blankPageShown
        // is what pageScriptInstalled loads.
        updateAttachment();

        if (bridge.isEmpty())
        {
            pageScriptInstalled();
            return;
        }

        // The first document loads only once its script is in place.
        const juce::WeakReference<Impl> weak (this);
        auto handler =
            ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::create (
                iidAddScriptCompletedHandler,
                [weak] (HRESULT r, LPCWSTR)
                {
                    if (auto* self = weak.get())
                    {
                        // A failure is logged and the page loads all the same, without the bridge.
                        if (FAILED (r))
                            diagLog ("[WEBVIEW] page script not installed (0x%08lx)", static_cast<unsigned long> (r));
                        self->pageScriptInstalled();
                    }
                    return S_OK;
                });
        webView->AddScriptToExecuteOnDocumentCreated (documentScript (bridge).toWideCharPointer(), handler.get());
    }

    void pageScriptInstalled()
    {
        // From here on navigate sends URLs straight to the web view. The one asked for last is
        // loaded now, so after a restart the same page comes back without the owner asking again;
        // of several URLs asked for earlier, just the last counts.
        ready = true;
        if (lastURL.isNotEmpty())
            navigate (blankPageShown ? juce::String ("about:blank") : lastURL);

        // The list is emptied before the first script runs, because a callback may call evaluate,
        // which must not change the vector being walked.
        for (auto& waiting : std::exchange (waitingScripts, {}))
            runScript (waiting.script, std::move (waiting.callback));
    }

    void addHandlers()
    {
        const juce::WeakReference<Impl> weak (this);

        // The handler's own reference lasts until the end of this statement. The web view adds one
        // of its own while registering, which keeps the handler alive until it is removed. The
        // token is what shutDown needs to remove it.
        webView->add_WebMessageReceived (
            ComHandler<ICoreWebView2WebMessageReceivedEventHandler,
                       ICoreWebView2*,
                       ICoreWebView2WebMessageReceivedEventArgs*>::create (iidWebMessageReceivedHandler,
                                                                           [weak] (ICoreWebView2*, auto* args)
                                                                           {
                                                                               if (auto* self = weak.get())
                                                                                   self->pageMessage (*args);
                                                                               return S_OK;
                                                                           })
                .get(),
            &messageToken);

        webView->add_WebResourceRequested (
            ComHandler<ICoreWebView2WebResourceRequestedEventHandler,
                       ICoreWebView2*,
                       ICoreWebView2WebResourceRequestedEventArgs*>::create (iidWebResourceRequestedHandler,
                                                                             [weak] (ICoreWebView2*, auto* args)
                                                                             {
                                                                                 if (auto* self = weak.get())
                                                                                     self->resourceRequested (*args);
                                                                                 return S_OK;
                                                                             })
                .get(),
            &resourceToken);

        // One handler serves the page and its frames, so both are judged by the same rules. Each
        // registration has a token of its own and is removed by itself.
        auto navigationHandler =
            ComHandler<ICoreWebView2NavigationStartingEventHandler,
                       ICoreWebView2*,
                       ICoreWebView2NavigationStartingEventArgs*>::create (iidNavigationStartingHandler,
                                                                           [weak] (ICoreWebView2*, auto* args)
                                                                           {
                                                                               if (auto* self = weak.get())
                                                                                   self->navigationStarting (*args);
                                                                               return S_OK;
                                                                           });
        webView->add_NavigationStarting (navigationHandler.get(), &navigationToken);
        webView->add_FrameNavigationStarting (navigationHandler.get(), &frameNavigationToken);

        webView->add_NavigationCompleted (
            ComHandler<ICoreWebView2NavigationCompletedEventHandler,
                       ICoreWebView2*,
                       ICoreWebView2NavigationCompletedEventArgs*>::create (iidNavigationCompletedHandler,
                                                                            [weak] (ICoreWebView2*, auto* args)
                                                                            {
                                                                                if (auto* self = weak.get())
                                                                                    self->navigationCompleted (*args);
                                                                                return S_OK;
                                                                            })
                .get(),
            &completedToken);

        webView->add_NewWindowRequested (
            ComHandler<ICoreWebView2NewWindowRequestedEventHandler,
                       ICoreWebView2*,
                       ICoreWebView2NewWindowRequestedEventArgs*>::create (iidNewWindowRequestedHandler,
                                                                           [weak] (ICoreWebView2*, auto* args)
                                                                           {
                                                                               if (auto* self = weak.get())
                                                                                   self->newWindowRequested (*args);
                                                                               return S_OK;
                                                                           })
                .get(),
            &newWindowToken);

        webView->add_ProcessFailed (
            ComHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::
                create (iidProcessFailedHandler,
                        [weak] (ICoreWebView2*, auto* args)
                        {
                            // An event whose kind cannot be read is ignored, since the kind
                            // decides what has to be restarted.
                            ProcessFailedKind kind {};
                            if (auto* self = weak.get();
                                self != nullptr && SUCCEEDED (args->get_ProcessFailedKind (&kind)))
                                self->processFailed (kind);
                            return S_OK;
                        })
                    .get(),
            &processFailedToken);
    }

    void shutDown()
    {
        // Requests still waiting for an answer end with the web view.
        for (auto& [id, request] : std::exchange (pendingRequests, {}))
            request.deferral->Complete();

        if (webView != nullptr)
        {
            // The handlers go first, so that closing the controller raises no event in this
            // object.
            webView->remove_WebMessageReceived (messageToken);
            webView->remove_WebResourceRequested (resourceToken);
            webView->remove_NavigationStarting (navigationToken);
            webView->remove_FrameNavigationStarting (frameNavigationToken);
            webView->remove_NavigationCompleted (completedToken);
            webView->remove_NewWindowRequested (newWindowToken);
            webView->remove_ProcessFailed (processFailedToken);
            webView.reset();
        }

        if (controller != nullptr)
        {
            // Close ends the web view at once, even if someone else still holds a reference to the
            // controller. Merely releasing ours would leave that open.
            controller->Close();
            controller.reset();
        }

        // Each pointer is checked or reset harmlessly, so a second shutDown, as after fail and
        // then the destructor, does nothing more. lastURL, blankPageShown and the waiting scripts
        // are left alone: a restart goes on from them.
        environment.reset();
        ready = false;
        currentParent = nullptr;
    }

    void fail (const char* what, HRESULT result)
    {
        diagLog (juce::String::formatted ("[WEBVIEW] %s (0x%08lx)", what, static_cast<unsigned long> (result)));
        // Set before any callback runs: a callback that calls evaluate again is answered with the
        // error at once and does not join a queue nobody will empty.
        failed = true;
        shutDown();

        // Taken out of the member first, so that a callback cannot change the list while it is
        // being walked.
        auto waiting = std::exchange (waitingScripts, {});
        for (auto& script : waiting)
            if (script.callback != nullptr)
                script.callback (
                    EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view is not running" });

        // Told after the call that failed (it may be the constructor, before
        // the owner could listen).
        failureToTell = true;
        triggerAsyncUpdate();
    }

    HWND parentWindow()
    {
        // The editor's window when there is one, whatever the component's own visibility.
        if (auto* peer = owner.getPeer())
            return static_cast<HWND> (peer->getNativeHandle());

        // Made when first needed and kept until the destructor, so closing and opening the editor
        // again reuses it.
        if (parkingWindow == nullptr)
            parkingWindow = createParkingWindow();
        return parkingWindow;
    }

    template <typename Action>
    void withWebView (Action&& action)
    {
        if (webView != nullptr)
            action (*webView.get());
    }

    void navigate (const juce::String& url)
    {
        // A URL that comes too early is not lost: goToURL and updateAttachment have already stored
        // what pageScriptInstalled needs to load it.
        if (ready)
            webView->Navigate (url.toWideCharPointer());
    }

    void runScript (const juce::String& script, EvaluationCallback callback)
    {
        const juce::WeakReference<Impl> weak (this);
        // The callback is reachable from two places, the completion handler and the failure branch
        // below. Whichever comes first empties the shared function, so it is answered at most
        // once.
        auto shared = std::make_shared<EvaluationCallback> (std::move (callback));
        auto handler = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::create (
            iidExecuteScriptCompletedHandler,
            [weak, shared] (HRESULT result, LPCWSTR json)
            {
                if (weak == nullptr || *shared == nullptr) // no answer wanted, or no one left to take it
                    return S_OK;

                // Emptied before the call, so that a callback which leads back here finds nothing
                // to call again. The web view hands over the script's value as JSON: "1 + 1"
                // arrives as the text 2 and is parsed to a number. Text that cannot be parsed
                // becomes a void var.
                auto done = std::exchange (*shared, nullptr);
                if (FAILED (result))
                    done (EvaluationResult::Error {
                        EvaluationResult::Error::Type::unknown,
                        juce::String::formatted ("script not run (0x%08lx)", static_cast<unsigned long> (result)) });
                else
                    done (EvaluationResult (json::parse (fromWide (json)).value_or (juce::var())));
                return S_OK;
            });

        // If the call itself fails, the handler is not going to bring an answer, so the error is
        // given here.
        if (FAILED (webView->ExecuteScript (script.toWideCharPointer(), handler.get())) && *shared != nullptr)
            std::exchange (*shared, nullptr) (
                EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view is not running" });
    }

    //==========================================================================
    void pageMessage (ICoreWebView2WebMessageReceivedEventArgs& args)
    {
        CoString source, text;
        // The second call fails for a message that is not a string; such messages are dropped. The
        // bridge turns everything it posts into strings.
        if (FAILED (args.get_Source (source.put())) || FAILED (args.TryGetWebMessageAsString (text.put())))
            return;

        // A message counts just when the document that sent it belongs to the provider. Other
        // pages share the web view's message channel but have no business with the listeners.
        if (! isInsideProvider (fromWide (source.get())) || ! options.getNativeIntegrationsEnabled())
            return;

        // Measured before it is converted (UTF-16 units, each at least one
        // byte) and again before it is parsed.
        const auto units = text.get() != nullptr ? std::wcslen (text.get()) : 0;
        if (units > wire::maxPageMessageBytes)
        {
            logRefusedMessage (static_cast<juce::int64> (units));
            return;
        }

        const auto body = fromWide (text.get());
        // The first check lets some messages through that are too long as UTF-8: ten times "é" is
        // 10 units but 20 bytes.
        if (body.getNumBytesAsUTF8() > wire::maxPageMessageBytes)
        {
            logRefusedMessage (static_cast<juce::int64> (body.getNumBytesAsUTF8()));
            return;
        }

        // A listener may delete the web view while it handles a message. The last function passed
        // below lets the dispatcher ask whether this Impl still exists; a body that is not valid
        // JSON reaches it as a void var.
        const juce::WeakReference<Impl> self (this);
        webview::dispatchPageMessage (
            json::parse (body).value_or (juce::var()),
            options,
            listeners,
            [this] (const juce::var& call) { invokeNativeFunction (call); },
            [self] { return self != nullptr; });
    }

    void logRefusedMessage (juce::int64 size)
    {
        // Logged once for each Impl, so a page that keeps sending oversized messages cannot fill
        // the log.
        if (! refusedMessageLogged)
            diagLog ("[WEBVIEW] page message of %lld bytes refused (at most %d)",
                     static_cast<long long> (size),
                     static_cast<int> (wire::maxPageMessageBytes));
        refusedMessageLogged = true;
    }

    void invokeNativeFunction (const juce::var& call)
    {
        // The native function may complete long after this call, so the completion looks for the
        // Impl again. The result goes through the owner's emit method and meets the same
        // visibility check as other events.
        const juce::WeakReference<Impl> weak (this);
        webview::invokeNativeFunction (options,
                                       call,
                                       [weak] (const juce::var& completion)
                                       {
                                           if (auto* self = weak.get())
                                               self->owner.emitEventIfBrowserIsVisible (completeEventId, completion);
                                       });
    }

    //==========================================================================
    void resourceRequested (ICoreWebView2WebResourceRequestedEventArgs& args)
    {
        ComRef<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        // Returning without a response leaves the request to the web view itself.
        if (FAILED (args.get_Request (request.put())) || request == nullptr || FAILED (request->get_Uri (uri.put())))
            return;

        const auto url = fromWide (uri.get());
        if (! isInsideProvider (url))
            return;

        // Every answer, even one given at once, goes through a deferral: the
        // provider may answer later, from any thread.
        PendingRequest pending { ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share (&args), {} };
        // Without a deferral the request could not be answered later, so it is not entered in the
        // map. From here on the entry's deferral has to be completed.
        if (FAILED (args.GetDeferral (pending.deferral.put())) || pending.deferral == nullptr)
            return;

        // Ids count up from 1 and are not reused, not even after a restart, so a late answer to an
        // old request cannot reach a new one. The entry has to be in the map before the provider
        // is asked, as the answer may come during that call.
        const auto id = nextRequestId++;
        pendingRequests.emplace (id, std::move (pending));
        answerResource (id, webview::providerPathOf (url));
    }

    void answerResource (juce::int64 id, const juce::String& path)
    {
        const juce::WeakReference<Impl> weak (this);
        webview::provideResource (options,
                                  path,
                                  [weak, id] (std::optional<Resource> resource)
                                  {
                                      if (auto* self = weak.get())
                                          self->sendResource (id, std::move (resource));
                                  });
    }

    void sendResource (juce::int64 id, std::optional<Resource> resource)
    {
        // No entry means that the request was answered already or that shutDown has completed it;
        // the late answer is dropped.
        const auto it = pendingRequests.find (id);
        if (it == pendingRequests.end())
            return;

        // Taken out of the map before the answer is built, so each request is completed once.
        auto request = std::move (it->second);
        pendingRequests.erase (it);

        const auto found = resource.has_value();
        // A resource without a type is sent as plain bytes, and a missing one gets text/plain for
        // its empty 404 answer.
        const auto mimeType = found && resource->mimeType.isNotEmpty() ? resource->mimeType
                              : found                                  ? juce::String ("application/octet-stream")
                                                                       : juce::String ("text/plain");
        const auto headers =
            webview::providerResponseHeaders (mimeType, options.getAllowedOrigin().value_or (juce::String()));

        // An empty resource is still found: it goes out with status 200 and no bytes. Null with
        // size 0 makes an empty stream.
        const auto* bytes =
            found && ! resource->data.empty() ? reinterpret_cast<const BYTE*> (resource->data.data()) : nullptr;
        const auto size = found ? static_cast<UINT> (resource->data.size()) : 0u;
        // The stream copies the bytes, so the resource may go when this method returns. It comes
        // with a reference already counted for us, hence adopt.
        auto stream = ComRef<IStream>::adopt (SHCreateMemStream (bytes, size));

        ComRef<ICoreWebView2WebResourceResponse> response;
        if (environment != nullptr && stream != nullptr
            && SUCCEEDED (environment->CreateWebResourceResponse (stream.get(),
                                                                  found ? 200 : 404,
                                                                  found ? L"OK" : L"Not Found",
                                                                  headers.toWideCharPointer(),
                                                                  response.put())))
            request.args->put_Response (response.get());

        // Reached even if no response could be made: an uncompleted deferral would leave the
        // page's request hanging.
        request.deferral->Complete();
    }

    //==========================================================================
    void navigationStarting (ICoreWebView2NavigationStartingEventArgs& args)
    {
        CoString uri;
        if (FAILED (args.get_Uri (uri.put())))
            return;

        // Stays FALSE if the call below fails, so a navigation of unknown origin counts as not
        // made by the user.
        BOOL byUser = FALSE;
        args.get_IsUserInitiated (&byUser);
        const auto url = fromWide (uri.get());
        const auto verdict = webview::judgeNavigation (url, byUser != FALSE);
        if (verdict == webview::NavigationVerdict::allow)
            return;

        // Cancelled in both remaining cases: a link that opens in the system browser must not
        // replace the page here as well.
        args.put_Cancel (TRUE);
        if (verdict == webview::NavigationVerdict::openInBrowser)
            owner.openExternalLink (url);
        else
            diagLog ("[WEBVIEW] navigation refused: " + siteOf (url));
    }

    void newWindowRequested (ICoreWebView2NewWindowRequestedEventArgs& args)
    {
        // No second browser window, ever: links that want one open in the
        // system browser.
        args.put_Handled (TRUE);

        CoString uri;
        // Read as in navigationStarting. The verdict is used differently, though: allow does not
        // open anything here, so even a provider URL meant for a new window is logged as refused.
        BOOL byUser = FALSE;
        if (FAILED (args.get_Uri (uri.put())))
            return;
        args.get_IsUserInitiated (&byUser);

        const auto url = fromWide (uri.get());
        if (webview::judgeNavigation (url, byUser != FALSE) == webview::NavigationVerdict::openInBrowser)
            owner.openExternalLink (url);
        else
            diagLog ("[WEBVIEW] navigation refused: " + siteOf (url));
    }

    void navigationCompleted (ICoreWebView2NavigationCompletedEventArgs& args)
    {
        CoString source;
        webView->get_Source (source.put());
        const auto url = fromWide (source.get());
        // The blank page that stands in for a hidden one is this class's own doing, and the owner
        // is not told that it loaded. With blankPageShown false, a blank page the owner asked for
        // is reported like any other.
        if (url == "about:blank" && blankPageShown)
            return;

        BOOL success = FALSE;
        args.get_IsSuccess (&success);
        if (success)
        {
            owner.pageFinishedLoading (url);
            return;
        }

        int status = 0;
        args.get_WebErrorStatus (&status);
        // The return value is not used; the setting made in controllerCreated decides whether
        // WebView2 shows its own error page.
        owner.pageLoadHadNetworkError (juce::String::formatted ("WebView2 web error status %d", status));
    }

    // Called inside the runtime's own callback: the work is done after it.
    void processFailed (ProcessFailedKind kind)
    {
        // The kind is merely noted here, because shutDown would release the very web view whose
        // event is being delivered. Several failures before the update runs are handled together
        // by handleAsyncUpdate.
        if (kind == browserProcessExited)
            browserExited = true;
        else if (kind == renderProcessExited || kind == renderProcessUnresponsive)
            renderProcessEnded = true;
        else
            return; // helper processes (GPU, utility) the runtime brings back itself

        triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // The three cases are checked from the most to the least serious, and each run tells the
        // owner of one loss at most. After fail there is nothing left to restart, so the other
        // flags are cleared with it.
        if (std::exchange (failureToTell, false))
        {
            browserExited = renderProcessEnded = false;
            notifyPageLost (PageLoss::notRestarted);
            return;
        }

        if (std::exchange (browserExited, false))
        {
            // The web process ended along with the browser process, and the new environment brings
            // a new one, so it needs no reload of its own.
            renderProcessEnded = false;
            diagLog ("[WEBVIEW] WebView2 browser process ended unexpectedly");
            // The old objects belong to the dead process and have to go before start makes new
            // ones. The page returns through lastURL once the chain of callbacks has run again.
            shutDown();

            // Taken from the budget only after a real exit. The time is in milliseconds, the unit
            // of the budget's 60000.0.
            const auto restart = browserRestarts.tryTake (now);
            diagLog (restart ? "[WEBVIEW] starting a new WebView2 environment; the page loads again"
                             : "[WEBVIEW] WebView2 not restarted: it ended too often in the last minute");
            if (restart)
                start();
            // Told last, so nothing in this method runs after the owner's callback. If start
            // failed at once, fail has queued another update, and the owner hears notRestarted
            // after this.
            notifyPageLost (restart ? PageLoss::helperRestarting : PageLoss::notRestarted);
            return;
        }

        if (std::exchange (renderProcessEnded, false))
        {
            // Without a web view the budget is not touched. A reload keeps the environment and
            // controller; just the page starts afresh.
            const auto again = webView != nullptr && renderReloads.tryTake (now);
            diagLog (juce::String ("[WEBVIEW] web process ended")
                     + (again ? "; reloading the page" : "; not reloaded: it ended too often in the last minute"));
            if (again)
                webView->Reload();
            notifyPageLost (again ? PageLoss::webProcessReloading : PageLoss::notRestarted);
        }
    }

    void notifyPageLost (PageLoss loss)
    {
        if (owner.onPageLost != nullptr)
            owner.onPageLost (loss);
    }

    //==========================================================================
    WebBrowserComponent& owner;
    // A copy of our own, as handlers and provider calls read it long after the constructor's
    // argument is gone.
    const Options options;
    webview::EventListeners listeners;

    webview::WebView2Runtime runtime;
    bool oleInitialised = false;
    // Set by fail and never cleared; an exit of the browser process does not set it.
    bool failed = false;
    bool ready = false; // the page script is in place: navigations may go
    HWND parkingWindow = nullptr;
    // The window last given to the controller, kept for comparison in updateAttachment; not owned,
    // as it may be the editor's.
    HWND currentParent = nullptr;

    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> webView;
    EventToken messageToken, resourceToken, navigationToken, frameNavigationToken, completedToken, newWindowToken,
        processFailedToken;

    std::vector<WaitingScript> waitingScripts;
    // Holds the requests whose deferral is still open; leaving the map and being completed go
    // together.
    std::map<juce::int64, PendingRequest> pendingRequests;
    juce::int64 nextRequestId = 1;

    static constexpr int restartsPerMinute = 3;
    // Two budgets with the same limit, 3 and 60000.0 ms, so that reloads after a web process ended
    // do not use up the restarts of the browser process.
    webview::RestartBudget browserRestarts { restartsPerMinute, 60000.0 };
    webview::RestartBudget renderReloads { restartsPerMinute, 60000.0 };
    // Set by processFailed and fail, and taken back by handleAsyncUpdate, which acts on them
    // outside the callback that set them.
    bool browserExited = false, renderProcessEnded = false, failureToTell = false;

    juce::String lastURL;
    // True while a hidden component's page is held back or replaced by about:blank; lastURL still
    // names the real page.
    bool blankPageShown = false;
    bool refusedMessageLogged = false;

    // Provides the masterReference behind each WeakReference above, which the destructor clears
    // first.
    JUCE_DECLARE_WEAK_REFERENCEABLE (Impl)
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    setOpaque (true);
    // Impl already starts WebView2 in its constructor, while the member impl is still null.
    // Nothing in there may call back into methods of this class that use impl, which is one reason
    // why fail reports through an asynchronous update.
    impl = std::make_unique<Impl> (*this, options);
}

// Done in the body, while the component and its other members are still whole, because Impl uses
// its owner while shutting down.
WebBrowserComponent::~WebBrowserComponent() { impl.reset(); }

bool WebBrowserComponent::areOptionsSupported (const Options& options)
{
    // The same search, with the same DLL location, that start makes, so the answer matches what a
    // component with these options would find.
    const auto runtime = webview::findWebView2Runtime (options.getWinWebView2BackendOptions().getDLLLocation());
    if (! runtime.isAvailable())
        diagLog ("[WEBVIEW] WebView2 not available: " + runtime.problem);
    return runtime.isAvailable();
}

const juce::String& WebBrowserComponent::getResourceProviderRoot()
{
    static const juce::String root { providerRoot };
    return root;
}

// The web view lives in the host's process: there is no engine to start ahead.
void WebBrowserComponent::prepareEngine() {}
void WebBrowserComponent::stopEngineIfUnused() {}

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    impl->goToURL (url);
}

void WebBrowserComponent::stop() { impl->stop(); }
void WebBrowserComponent::goBack() { impl->goBack(); }
void WebBrowserComponent::goForward() { impl->goForward(); }
void WebBrowserComponent::refresh() { impl->reload(); }

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate (script, std::move (callback));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    impl->emit (eventId, object);
}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray& files,
                                                          bool canMoveFiles,
                                                          std::function<void()> callback)
{
    // An empty callback is passed on as an empty one. Wrapped in the lambda below it would look
    // callable and throw when the drag ends.
    if (callback == nullptr)
        return performExternalDragDropOfFiles (files, canMoveFiles, std::function<void (FileDragEnd)> {});
    return performExternalDragDropOfFiles (
        files, canMoveFiles, [callback = std::move (callback)] (FileDragEnd) { callback(); });
}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray& files,
                                                          bool,
                                                          std::function<void (FileDragEnd)> callback)
{
    // False means that no drag began and that the callback will not be called.
    if (files.isEmpty())
        return false;

    for (const auto& path : files)
    {
        // Every path is checked before the drag starts, so one missing file stops the whole drag.
        // The request still counts as handled: the result is true, and the callback has been told
        // fileMissing before this returns.
        if (! juce::File (path).exists())
        {
            if (callback != nullptr)
                callback (FileDragEnd::fileMissing);
            return true;
        }
    }

    // The host's window has the mouse: OLE drags from it like from any other
    // window. The system does not say whether the drop was taken.
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (files,
                                                                       false,
                                                                       this,
                                                                       [callback = std::move (callback)]
                                                                       {
                                                                           // Runs when the drag is over and reports dropped for
                                                                           // each ending, a cancelled drag included.
                                                                           if (callback != nullptr)
                                                                               callback (FileDragEnd::dropped);
                                                                       });
}

void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }

void WebBrowserComponent::openExternalLink (const juce::String& url)
{
    // Anything but http and https is ignored, so a page cannot start other programs through their
    // URL schemes.
    if (isHttp (url))
        launchInDefaultBrowser (url);
}

// Seen until the web view covers the area, and for good when there is no runtime.
void WebBrowserComponent::paint (juce::Graphics& g) { g.fillAll (impl->getBackground()); }
// A new size changes just the bounds. The two methods below may mean another window or none at
// all, so they go through the whole attachment, which ends in updateBounds where needed.
void WebBrowserComponent::resized() { impl->updateBounds(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->updateAttachment(); }
void WebBrowserComponent::visibilityChanged() { impl->updateAttachment(); }
void WebBrowserComponent::childBoundsChanged (juce::Component*) {}
} // namespace alc
