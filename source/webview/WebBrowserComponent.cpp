/*
 * Shows a web page inside a JUCE component while the page itself runs in the module's shared
 * helper process. The component forwards its calls to Impl, which registers as a view, sends
 * commands under its view id and gets frames back through helperFrame: a ready frame brings the
 * window to embed, others carry page messages, resource requests, results and load states. While
 * viewId is 0 nothing is sent. When the helper or the page's window goes, handleAsyncUpdate later
 * clears the embed, fails what was pending and starts again within a budget.
 */
#include "webview/WebBrowserComponent.h"

#include "diagnostics/DiagLog.h"
#include "platform/BrowserLauncher.h"
#include "webview/BridgeScript.h"
#include "webview/DataFolders.h"
#include "webview/FileUris.h"
#include "webview/ForeignWindowGuard.h"
#include "webview/PageCalls.h"
#include "webview/RestartBudget.h"
#include "webview/SharedHelper.h"
#include "webview/WireHeader.h"
#include "json/JsonReader.h"

#include <set>

namespace alc
{
namespace
{
    const juce::Identifier completeEventId { "__juce__complete" };

    juce::String providerOrigin() { return wire::resourceProviderOrigin; }

    using wire::header;

    juce::String colourText (juce::Colour c) { return "#" + c.toDisplayString (false); }

    // Scheme and host only: a URL may carry tokens.
    juce::String siteOf (const juce::String& url)
    {
        const auto scheme = url.upToFirstOccurrenceOf (":", false, false);
        const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
        const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                              .upToFirstOccurrenceOf ("?", false, false)
                              .fromLastOccurrenceOf ("@", false, false);
        return host.isEmpty() ? scheme : scheme + "://" + host;
    }

} // namespace

//==============================================================================
class WebBrowserComponent::Impl : private webview::SharedHelper::View, private juce::AsyncUpdater
{
public:
    Impl (WebBrowserComponent& ownerIn, const Options& optionsIn) : owner (ownerIn), options (optionsIn)
    {
        // Several listeners may share an event id; push_back keeps them in the order the options
        // list them.
        for (const auto& [eventId, listener] : options.getEventListeners())
            listeners[eventId].push_back (listener);

        start();
    }

    ~Impl() override
    {
        // Done first, so that answers still on their way (native results, resources) find a null
        // weak reference instead of an Impl half taken down. Evaluation and drag callbacks still
        // pending are dropped without being run.
        masterReference.clear();
        cancelPendingUpdate();
        shutDown();
    }

    void goToURL (const juce::String& url)
    {
        // Kept even when nothing is sent now: updateAttachment loads it once the component is
        // shown, and handleAsyncUpdate after a restart. isVisible is the component's own flag and
        // says nothing of its parents.
        lastURL = url;
        // A page that is unloaded while hidden is not started while hidden either.
        blankPageShown = ! options.keepsPageLoadedWhenBrowserIsHidden() && ! owner.isVisible();
        if (! blankPageShown)
            send (pageHeader (wire::toHelper::goToURL, { { "url", url } }));
    }

    void sendCommand (const char* type) { send (pageHeader (type)); }

    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        if (viewId == 0)
        {
            if (callback != nullptr)
                callback (
                    EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view is not running" });
            return;
        }

        juce::int64 id = 0;
        // A script without a callback goes out with id 0. Stored ids begin at 1, so a result for
        // id 0 matches nothing in finishEvaluation.
        if (callback != nullptr)
        {
            id = nextEvaluationId++;
            evaluations[id] = std::move (callback);
        }
        send (pageHeader (wire::toHelper::evaluate, { { "id", id } }), script);
    }

    bool startFileDrag (const juce::StringArray& files, std::function<void (FileDragEnd)> callback)
    {
        if (viewId == 0 || files.isEmpty())
            return false;

        endDrag(); // a drag still pending is over once another starts
        // Set before the frame is sent, and with a fresh id, so a late end of the earlier drag
        // fails the id check in handleDragEnded rather than ending this one.
        pendingDrag = { nextDragId++, std::move (callback) };
        send (pageHeader (wire::toHelper::startDrag, { { "id", pendingDrag.id } }), webview::fileUriList (files));
        return true;
    }

    // Events for a hidden component are dropped, not queued. That includes the completions of
    // native functions, which come through here too.
    void emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        if (owner.isVisible())
            evaluate (webview::buildEmitScript (eventId, payload), nullptr);
    }

    // Called on visibility and parent changes and after embedding. Repeated calls in the same
    // state change nothing, since the embed's parent, its bounds and blankPageShown are compared
    // with what is wanted.
    void updateAttachment()
    {
        const auto wanted = owner.isVisible();

        if (embed != nullptr)
        {
            // An XEmbed window is always drawn above JUCE's painting: the only
            // way to hide it is to take it off the window.
            if (wanted && embed->getParentComponent() != &owner)
                owner.addAndMakeVisible (*embed);
            else if (! wanted && embed->getParentComponent() == &owner)
                owner.removeChildComponent (embed.get());

            if (wanted)
                embed->setBounds (owner.getLocalBounds());
        }

        if (! options.keepsPageLoadedWhenBrowserIsHidden() && viewId != 0)
        {
            if (! wanted && ! blankPageShown && lastURL.isNotEmpty())
            {
                blankPageShown = true;
                // Sent directly, not through goToURL, which would overwrite lastURL with the blank
                // page and lose the address to come back to.
                send (pageHeader (wire::toHelper::goToURL, { { "url", "about:blank" } }));
            }
            else if (wanted && blankPageShown)
            {
                goToURL (lastURL);
            }
        }
    }

    void keepEmbedFilling()
    {
        // The bounds are compared first because setBounds on the embed leads back here through
        // childBoundsChanged; once they match, the recursion ends.
        if (embed != nullptr && embed->getParentComponent() == &owner && embed->getBounds() != owner.getLocalBounds())
            embed->setBounds (owner.getLocalBounds());
    }

    juce::Colour getBackground() const
    {
        const auto c = options.getWinWebView2BackendOptions().getBackgroundColour();
        return c.isTransparent() ? juce::Colours::white : c;
    }

private:
    // Registers with the shared helper, then sends init, whose fields and script body set up the
    // page. It also runs after a loss, when several views of a dead helper may come through here:
    // the first to call addView starts the new process and the others join it.
    void start()
    {
        juce::String error;
        bool tookEngineAhead = false;
        auto* helper = webview::SharedHelper::get();
        viewId = helper != nullptr ? helper->addView (*this, error, tookEngineAhead) : 0;
        if (viewId == 0)
        {
            diagLog ("[WEBVIEW] helper not started: " + (helper != nullptr ? error : "no message loop"));
            return;
        }
        if (tookEngineAhead)
            diagLog ("[WEBVIEW] taking up the helper started ahead");

        const auto [dataFolder, cacheFolder] = webview::webViewDataFolders();
        // A component not yet laid out has size 0; the page starts at 1 by 1 at least.
        const auto width = juce::jmax (1, owner.getWidth());
        const auto height = juce::jmax (1, owner.getHeight());
        // The init body stays empty when neither native integrations nor user scripts are in use.
        const auto script = options.getNativeIntegrationsEnabled() || ! options.getUserScripts().isEmpty()
                                ? webview::buildPageScript (options)
                                : juce::String();

        send (pageHeader (wire::toHelper::init,
                          { { "width", width },
                            { "height", height },
                            { "background", colourText (getBackground()) },
                            { "dataDir", dataFolder.getFullPathName() },
                            { "cacheDir", cacheFolder.getFullPathName() },
                            { "userAgent", options.getUserAgent() },
                            { "allowOrigin", options.getAllowedOrigin().value_or (juce::String()) } }),
              script);
    }

    void shutDown()
    {
        // Pull the plug out while its window still exists, then close the page.
        embed.reset();
        // The opposite order to embedWindow, which makes the guard first: the guard is there for
        // as long as the embed exists.
        windowGuard.reset();

        // Cleared before removeView, so nothing more is sent for this page. It is already 0 when
        // the helper has ended, as SharedHelper then dropped its views itself.
        const auto id = std::exchange (viewId, 0);
        if (auto* helper = webview::SharedHelper::getIfExists(); helper != nullptr && id != 0)
            helper->removeView (id);
    }

    juce::String pageHeader (const juce::String& type,
                             std::initializer_list<std::pair<const char*, juce::var>> fields = {}) const
    {
        return wire::viewHeader (type, viewId, fields);
    }

    void send (const juce::String& head, const juce::String& body = {})
    {
        if (viewId != 0)
            if (auto* helper = webview::SharedHelper::getIfExists())
                helper->send (head, body);
    }

    //==========================================================================
    void helperFrame (const juce::var& head, wire::Frame& frame) override
    {
        const auto type = head.getProperty ("type", {}).toString();

        if (type == wire::fromHelper::ready)
            embedWindow (static_cast<unsigned long> (static_cast<juce::int64> (head.getProperty ("window", 0))));
        else if (type == wire::fromHelper::message)
            handlePageMessage (head.getProperty ("origin", {}).toString(), frame.body);
        else if (type == wire::fromHelper::resourceRequest)
            answerResource (head.getProperty ("id", 0), head.getProperty ("path", "/").toString());
        else if (type == wire::fromHelper::evaluateResult)
            finishEvaluation (head, frame.body);
        else if (type == wire::fromHelper::load)
            handleLoadState (head);
        else if (type == wire::fromHelper::openExternal)
            owner.openExternalLink (head.getProperty ("url", {}).toString());
        else if (type == wire::fromHelper::navigationRefused)
            diagLog ("[WEBVIEW] navigation refused: " + siteOf (head.getProperty ("url", {}).toString()));
        else if (type == wire::fromHelper::messageRefused)
            logRefusedMessage (static_cast<juce::int64> (head.getProperty ("bytes", 0)));
        else if (type == wire::fromHelper::dragEnded)
            handleDragEnded (head);
        else if (type == wire::fromHelper::webProcessTerminated)
            handleWebProcessEnded (head.getProperty ("reason", {}).toString());
        else if (type == wire::fromHelper::viewLost)
            handleViewLost();
        else if (unknownTypesLogged.insert (type).second)
            diagLog ("[WEBVIEW] unknown message from the helper ignored: type=" + type.substring (0, 64));
    }

    // SharedHelper has already dropped the view, so the id is just forgotten here. Until
    // handleAsyncUpdate runs, sends do nothing and evaluate answers with an error.
    void helperEnded (pid_t pid) override
    {
        diagLog (juce::String::formatted ("[WEBVIEW] helper process %d ended unexpectedly", static_cast<int> (pid)));
        viewId = 0;
        // Not from inside the connection's own callback.
        triggerAsyncUpdate();
    }

    // The helper lives on, but this page's window was destroyed under it: it
    // is brought back as if its helper had ended.
    void handleViewLost()
    {
        diagLog ("[WEBVIEW] the page's window was destroyed under it");
        // No close is asked for, since the helper has lost the page already. Removing the view
        // still lets the helper stop or idle out if this was its last one.
        if (auto* helper = webview::SharedHelper::getIfExists())
            helper->removeView (std::exchange (viewId, 0), false);
        triggerAsyncUpdate();
    }

    // Takes down the old page before the new start. Triggers that pile up before this runs are
    // merged into one call by AsyncUpdater, so they take one restart from the budget. After a
    // restart the page is a new one: start() sends it init, and the last address follows.
    void handleAsyncUpdate() override
    {
        embed.reset();
        windowGuard.reset();

        // A drag held by the helper ended with it.
        endDrag();

        // Emptied before the callbacks run, so the loop does not walk a map they could change.
        auto failed = std::exchange (evaluations, {});
        for (auto& [id, callback] : failed)
            callback (EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "the web view process ended" });

        const auto restart = helperRestarts.tryTake (juce::Time::getMillisecondCounterHiRes());
        diagLog (restart ? "[WEBVIEW] starting a new helper; the page loads again"
                         : "[WEBVIEW] helper not restarted: it ended too often in the last minute");
        if (restart)
        {
            start();
            if (lastURL.isNotEmpty())
                goToURL (lastURL);
        }
        notifyPageLost (restart ? PageLoss::helperRestarting : PageLoss::notRestarted);
    }

    // The helper lives on, but the page's web process is gone: its view is
    // frozen on the last frame until the page is loaded again.
    void handleWebProcessEnded (const juce::String& reason)
    {
        // viewId is tested first, so a page without a helper uses up no budget.
        const auto reload = viewId != 0 && webProcessReloads.tryTake (juce::Time::getMillisecondCounterHiRes());
        diagLog ("[WEBVIEW] web process ended: " + reason.substring (0, 64)
                 + (reload ? "; reloading the page" : "; not reloaded: it ended too often in the last minute"));
        if (reload)
            sendCommand (wire::toHelper::reload);
        notifyPageLost (reload ? PageLoss::webProcessReloading : PageLoss::notRestarted);
    }

    void notifyPageLost (PageLoss loss)
    {
        if (owner.onPageLost != nullptr)
            owner.onPageLost (loss);
    }

    void embedWindow (unsigned long window)
    {
        // The first window given is kept when another ready frame comes; a frame without a window
        // id reads as 0 and is passed over.
        if (window == 0 || embed != nullptr)
            return;

        // Guard first: the helper may die while JUCE embeds its window.
        windowGuard = std::make_unique<webview::ForeignWindowGuard> (window);
        // The page takes the keyboard when the user clicks into it, as a native
        // web view does; setWantsKeyboardFocus only keeps JUCE from handing it
        // focus on its own. Keys meant for the host come back as forwarded keys.
        // Letting the plug "resize" the component keeps JUCE's XEmbed from posting
        // resize callbacks that could outlive it; childBoundsChanged puts the size back.
        embed = std::make_unique<juce::XEmbedComponent> (window, true, true);
        updateAttachment();
    }

    // A page that sends such messages sends many: the first is logged.
    void logRefusedMessage (juce::int64 bytes)
    {
        if (! refusedMessageLogged)
            diagLog ("[WEBVIEW] page message of %lld bytes refused (at most %d)",
                     static_cast<long long> (bytes),
                     static_cast<int> (wire::maxPageMessageBytes));
        refusedMessageLogged = true;
    }

    void handlePageMessage (const juce::String& origin, const std::vector<char>& body)
    {
        // Only pages from the resource provider's origin reach native functions and listeners;
        // messages from another site shown in the view are dropped without a log line.
        if (origin != providerOrigin() || ! options.getNativeIntegrationsEnabled())
            return;

        // Checked again here, before parsing, whatever the helper let through.
        if (body.size() > wire::maxPageMessageBytes)
        {
            logRefusedMessage (static_cast<juce::int64> (body.size()));
            return;
        }

        // A listener may delete the component and this Impl with it. The weak reference is taken
        // before the dispatch and captured by value, so the alive check does not go through this.
        const juce::WeakReference<Impl> self (this);
        webview::dispatchPageMessage (
            json::parse (body.data(), body.size()).value_or (juce::var()),
            options,
            listeners,
            [this] (const juce::var& call) { invokeNativeFunction (call); },
            [self] { return self != nullptr; });
    }

    void invokeNativeFunction (const juce::var& call)
    {
        const juce::WeakReference<Impl> weak (this);
        webview::invokeNativeFunction (options,
                                       call,
                                       [weak] (const juce::var& completion)
                                       {
                                           // May run long after the call, when a native function
                                           // answers late; by then the Impl may be gone, and the
                                           // result is dropped. answerResource relies on the same
                                           // check.
                                           if (auto* self = weak.get())
                                               self->owner.emitEventIfBrowserIsVisible (completeEventId, completion);
                                       });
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
        if (! resource.has_value())
        {
            send (pageHeader (wire::toHelper::resource,
                              { { "id", id }, { "status", 404 }, { "mimeType", "text/plain" } }));
            return;
        }

        // The body is raw bytes, so this goes to the helper's pointer-and-size send instead of the
        // string one used elsewhere, with the same viewId check.
        if (auto* helper = webview::SharedHelper::getIfExists(); helper != nullptr && viewId != 0)
            helper->send (pageHeader (wire::toHelper::resource,
                                      { { "id", id }, { "status", 200 }, { "mimeType", resource->mimeType } }),
                          resource->data.data(),
                          resource->data.size());
    }

    void finishEvaluation (const juce::var& head, const std::vector<char>& body)
    {
        const auto it = evaluations.find (static_cast<juce::int64> (head.getProperty ("id", 0)));
        if (it == evaluations.end())
            return;

        // Taken out of the map before it runs, as the callback may evaluate again and change the
        // map.
        auto callback = std::move (it->second);
        evaluations.erase (it);

        if (static_cast<bool> (head.getProperty ("ok", false)))
        {
            callback (EvaluationResult (json::parse (body.data(), body.size()).value_or (juce::var())));
            return;
        }

        const auto kind = head.getProperty ("errorType", {}).toString();
        const auto type = kind == "javascriptException"     ? EvaluationResult::Error::Type::javascriptException
                          : kind == "unsupportedReturnType" ? EvaluationResult::Error::Type::unsupportedReturnType
                                                            : EvaluationResult::Error::Type::unknown;
        callback (EvaluationResult (EvaluationResult::Error { type, head.getProperty ("message", {}).toString() }));
    }

    void handleDragEnded (const juce::var& head)
    {
        // An end for a drag that was replaced or already ended carries an old id.
        if (static_cast<juce::int64> (head.getProperty ("id", 0)) != pendingDrag.id)
            return;

        const bool started = head.getProperty ("started", true);
        const bool dropped = head.getProperty ("dropped", false);
        const bool missing = head.getProperty ("missing", false);
        // With started true, dropped decides between dropped and abandoned; with started false,
        // missing decides between fileMissing and notStarted. A frame without these fields reads
        // as started and not dropped, hence abandoned.
        const auto end = started   ? (dropped ? FileDragEnd::dropped : FileDragEnd::abandoned)
                         : missing ? FileDragEnd::fileMissing
                                   : FileDragEnd::notStarted;
        diagLog (juce::String ("[DRAG] ended: ")
                 + (end == FileDragEnd::dropped       ? "dropped"
                    : end == FileDragEnd::abandoned   ? "abandoned"
                    : end == FileDragEnd::fileMissing ? "not started (a file is gone)"
                                                      : "not started (no button held)"));
        endDrag (end);
    }

    void endDrag (FileDragEnd end = FileDragEnd::notStarted)
    {
        // pendingDrag goes back to id 0 and no callback before the callback runs, so a drag is
        // reported once at most.
        if (auto callback = std::exchange (pendingDrag, {}).callback)
            callback (end);
    }

    void handleLoadState (const juce::var& head)
    {
        const auto state = head.getProperty ("state", {}).toString();
        const auto url = head.getProperty ("url", {}).toString();
        // The blank page put in while hidden is not one the owner asked for, so its load states
        // are not passed on.
        if (url == "about:blank" && blankPageShown)
            return;

        if (state == "finished")
            owner.pageFinishedLoading (url);
        else if (state == "failed")
            owner.pageLoadHadNetworkError (head.getProperty ("error", {}).toString());
    }

    //==========================================================================
    WebBrowserComponent& owner;
    // A copy: the providers and native functions are called from it for as long as the Impl lives.
    const Options options;
    webview::EventListeners listeners;

    juce::int64 viewId = 0; // this page's in the module's helper; 0: none
    std::unique_ptr<webview::ForeignWindowGuard> windowGuard;
    std::unique_ptr<juce::XEmbedComponent> embed;

    std::map<juce::int64, EvaluationCallback> evaluations;
    juce::int64 nextEvaluationId = 1;

    struct PendingDrag
    {
        juce::int64 id = 0;
        std::function<void (FileDragEnd)> callback;
    };
    PendingDrag pendingDrag;
    juce::int64 nextDragId = 1;

    static constexpr int restartsPerMinute = 3;
    // Example for both budgets: losses at 0, 10 and 20 s are each followed by a restart, one at 30
    // s is not, and at 60 s the first has left the window, so one is allowed again. They count
    // apart, so page reloads leave the helper's restarts untouched.
    webview::RestartBudget helperRestarts { restartsPerMinute, 60000.0 };
    webview::RestartBudget webProcessReloads { restartsPerMinute, 60000.0 };

    juce::String lastURL;
    // True while the page is meant to be unloaded: either about:blank was sent, or goToURL kept an
    // address back.
    bool blankPageShown = false;
    bool refusedMessageLogged = false;
    std::set<juce::String> unknownTypesLogged; // each logged once: a newer helper may speak more

    JUCE_DECLARE_WEAK_REFERENCEABLE (Impl)
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    // Tells JUCE that nothing behind this component needs painting; paint() therefore has to fill
    // the whole area.
    setOpaque (true);
    impl = std::make_unique<Impl> (*this, options);
}

// Impl goes first, while the component it refers to, the parent of its embed, is still whole.
WebBrowserComponent::~WebBrowserComponent() { impl.reset(); }

const juce::String& WebBrowserComponent::getResourceProviderRoot()
{
    static const juce::String root { wire::resourceProviderRoot };
    return root;
}

void WebBrowserComponent::prepareEngine()
{
    if (auto* helper = webview::SharedHelper::get())
        helper->startAhead();
}

void WebBrowserComponent::stopEngineIfUnused()
{
    if (auto* helper = webview::SharedHelper::getIfExists())
        helper->stopIfNoView();
}

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    impl->goToURL (url);
}

void WebBrowserComponent::stop() { impl->sendCommand (wire::toHelper::stop); }
void WebBrowserComponent::goBack() { impl->sendCommand (wire::toHelper::goBack); }
void WebBrowserComponent::goForward() { impl->sendCommand (wire::toHelper::goForward); }
void WebBrowserComponent::refresh() { impl->sendCommand (wire::toHelper::reload); }

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate (script, std::move (callback));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    impl->emit (eventId, object);
}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray& files,
                                                          bool,
                                                          std::function<void()> callback)
{
    // An empty function is passed on as empty: wrapped in the lambda below it would look callable
    // and throw std::bad_function_call when the drag ends.
    if (callback == nullptr)
        return impl->startFileDrag (files, nullptr);
    return impl->startFileDrag (files, [callback = std::move (callback)] (FileDragEnd) { callback(); });
}

bool WebBrowserComponent::performExternalDragDropOfFiles (const juce::StringArray& files,
                                                          bool,
                                                          std::function<void (FileDragEnd)> callback)
{
    // Copy only: the helper offers no other action, whatever is asked.
    return impl->startFileDrag (files, std::move (callback));
}

void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }

void WebBrowserComponent::openExternalLink (const juce::String& url)
{
    // Any other scheme is ignored, so a link to a file or a custom handler opens nothing from
    // here.
    if (url.startsWith ("https://") || url.startsWith ("http://"))
        launchInDefaultBrowser (url);
}

void WebBrowserComponent::paint (juce::Graphics& g) { g.fillAll (impl->getBackground()); }
void WebBrowserComponent::resized() { impl->keepEmbedFilling(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->updateAttachment(); }
void WebBrowserComponent::visibilityChanged() { impl->updateAttachment(); }
void WebBrowserComponent::childBoundsChanged (juce::Component*) { impl->keepEmbedFilling(); }
} // namespace alc
