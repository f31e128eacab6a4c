#include "editor/KolvaneEditor.h"

#include "bridge/CatalogueAddress.h"
#include "bridge/PageVocabulary.h"
#include "core/Paths.h"
#include "diagnostics/DiagnosticLog.h"
#include "editor/OpenUrl.h"
#include "editor/StartupClock.h"
#include "library/DragAudio.h"
#include "library/TrackDownloads.h"
#include "net/TestFetch.h"
#include "net/WorkSlots.h"
#include "platform/BrowserLauncher.h"
#include "platform/KeyForwarding.h"
#include "preview/PreviewController.h"
#include "settings/SettingsStore.h"
#include "web/CacheListings.h"

#include <atomic>

namespace
{
constexpr juce::uint32 backgroundArgb = 0xFF151517u;
constexpr int editorTickMs = 50;
constexpr double tickDriftThresholdMs = 150.0;
constexpr int logFlushPeriodMs = 100;
constexpr int jobCancelTimeoutMs = 2000;
constexpr const char* splashDismissedMark = "T8 splash_dismissed";

#if JUCE_WINDOWS
constexpr const char* webViewRuntimeMissing =
    "This window needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.";
constexpr const char* webViewRuntimeLinkText = "Get the WebView2 Runtime";
constexpr const char* webViewRuntimeUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";
#endif

// Editors open in this process (one per plug-in window, all on the message
// thread). The log's flush timer is process-wide: it runs while any is open.
std::atomic<int> openEditors { 0 };

// Downloads the pages of this process may have running or waiting at once.
constexpr int maxPageDownloads = 16;

alc::WorkSlots& pageDownloadSlots()
{
    static alc::WorkSlots slots { maxPageDownloads };
    return slots;
}

// The display the editor is shown on (the primary one before it shows): on
// two screens, the one it must fit is the one it is on.
std::optional<alc::UiDisplayArea> usableDisplayArea (const juce::Component& editor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display =
        editor.isShowing() ? displays.getDisplayForRect (editor.getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;
    return alc::UiDisplayArea { display->userArea.getWidth(), display->userArea.getHeight() };
}
} // namespace

KolvaneEditor::KolvaneEditor (juce::AudioProcessor& audioProcessor, alc::PluginInstance& instanceToShow)
    : AudioProcessorEditor (audioProcessor),
      prefetchManager (alc::PrefetchManager::getShared()),
      instance (instanceToShow)
{
    const auto display = usableDisplayArea (*this);
    const auto height =
        alc::initialEditorHeight (display.has_value() ? std::optional<int> (display->height) : std::nullopt);
    setSize (alc::uiscale::baseWidth, height);
    setResizeLimits (
        alc::uiscale::baseWidth, alc::uiscale::baseMinHeight, alc::uiscale::baseWidth, alc::uiscale::baseMaxHeight);
    heightSlots.r = { height, 1.0f };
    heightSlots.applied = height;

    ++openEditors;
    alc::DiagnosticLog::instance().startTimer (logFlushPeriodMs);

    // The cache may have changed since another window last listed it (by
    // another process, say).
    alc::CacheListings::shared().invalidate();

    alc::resetStartupBaseline();
    alc::diagLog ("[STARTUP] T0 editor_ctor rel_ms=0.0 (baseline)");
    // The browser engine starts while the window's native peer is on its way.
    alc::WebBrowserComponent::prepareEngine();

    startTimer (editorTickMs);

    // A start, a stop or a failure reaches the page when it happens; the
    // timer's poll carries the rest.
    instance.getPreviewController().getNews().listen (this,
                                                      [this]
                                                      {
                                                          if (webViewCreated)
                                                              pollProcessorState();
                                                      });
}

KolvaneEditor::~KolvaneEditor()
{
    instance.getPreviewController().getNews().stopListening (this);
    stopTimer();
    nativeTextField.reset();
    // A window closed mid-drag leaves no change gesture open in the host.
    instance.endVolumeGestureFromPage();

    // Closing one of two windows must not stop the other's log from being
    // written (the ring would fill and drop lines).
    if (--openEditors == 0)
        alc::DiagnosticLog::instance().stopTimer();
    alc::DiagnosticLog::instance().flush();

    instance.getPreviewController().cancelAllJobs (jobCancelTimeoutMs);

    // A drag the window's end cuts short ends like any other: the preview stops.
    if (dragInFlight)
        instance.getPreviewController().stop();

    overlay.reset();
    releasePage();
}

void KolvaneEditor::releasePage()
{
    if (webView == nullptr)
        return;

    if (nativeTextField != nullptr)
        nativeTextField->hide();
    // Its native window leaves with it. A page that has shown itself stays
    // "visible": it goes on running unseen, and its native calls are still
    // answered, so that none it is waiting on hangs for good.
    removeChildComponent (webView);
    webView = nullptr;
    alc::KeptPage::of (instance).detach (*this);
}

void KolvaneEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (backgroundArgb)); }

void KolvaneEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
    if (overlay != nullptr)
        overlay->updateBounds();
}

void KolvaneEditor::timerCallback()
{
    const auto now = juce::Time::getHighResolutionTicks();
    if (lastTickTicks != 0)
    {
        const auto elapsedMs = juce::Time::highResolutionTicksToSeconds (now - lastTickTicks) * 1000.0;
        if (elapsedMs > tickDriftThresholdMs)
            alc::diagLog ("[PERF] message-thread tick drift %.0fms (expected %dms)", elapsedMs, editorTickMs);
    }
    lastTickTicks = now;

    if (webViewCreated)
        pollProcessorState();
    else
        startPageOnceOnScreen(); // a host that gave no hierarchy news
}

// Hosts put the editor into their window at different moments; whichever
// news comes first with a native window starts the page, without waiting
// for a tick.
void KolvaneEditor::parentHierarchyChanged() { startPageOnceOnScreen(); }
void KolvaneEditor::visibilityChanged() { startPageOnceOnScreen(); }

void KolvaneEditor::startPageOnceOnScreen()
{
    if (webViewCreated || getPeer() == nullptr)
        return;

    alc::diagLog ("[STARTUP] T0.5 peer_ready rel_ms=%.1f", alc::msSinceStartupBaseline());
    webViewCreated = true;
    showKeptPage();
}

void KolvaneEditor::showKeptPage()
{
    auto& kept = alc::KeptPage::of (instance);
    kept.attach (*this);

    if (kept.webView == nullptr)
    {
        if (overlay == nullptr)
            overlay = alc::LoadingOverlay::create (*this, juce::Colour (backgroundArgb));
        createWebView (kept);
        return;
    }

    // The page is still loaded from an earlier window: it only moves here.
    webView = kept.webView.get();
    addChildComponent (*webView);
    webView->setBounds (getLocalBounds());
    alc::diagLog ("[STARTUP] T1.5 webview_attached rel_ms=%.1f kept=1 shown=%d",
                  alc::msSinceStartupBaseline(),
                  kept.splashDismissed ? 1 : 0);

    if (! kept.splashDismissed)
    {
        // Still starting (or starting again): the overlay waits for its splash.
        if (overlay == nullptr)
            overlay = alc::LoadingOverlay::create (*this, juce::Colour (backgroundArgb));
        overlay->onWebViewAttached (*webView);
        return;
    }

    webView->setVisible (true);
    pollState.splashDismissed = true;
    // A round trip through the page tells when it answers in its new window.
    juce::Component::SafePointer<KolvaneEditor> self (this);
    webView->evaluateJavascript ("document.visibilityState",
                                 [self] (alc::WebBrowserComponent::EvaluationResult)
                                 {
                                     if (self != nullptr)
                                         alc::diagLog ("[STARTUP] T8 kept_page_shown rel_ms=%.1f",
                                                       alc::msSinceStartupBaseline());
                                 });
}

void KolvaneEditor::createWebView (alc::KeptPage& kept)
{
    alc::diagLog ("[STARTUP] T1 createWebView_start rel_ms=%.1f", alc::msSinceStartupBaseline());
    alc::diagLog ("[STARTUP] T1a after_seeder_skip_async rel_ms=%.1f libraryReady=%d",
                  alc::msSinceStartupBaseline(),
                  instance.isSeedingComplete() ? 1 : 0);

    using WebView = alc::WebBrowserComponent;
    const auto backend =
#if JUCE_WINDOWS
        WebView::Options::Backend::webview2;
#else
        WebView::Options::Backend::defaultBackend;
#endif

    auto options =
        WebView::Options {}
            .withInitialisationData (alc::page::initialState,
                                     alc::makeInitialState (instance.getCurrentHostBpm(), instance.getVolume()))
            .withInitialisationData (alc::page::catalogueUrl, alc::catalogueBaseUrl())
            .withBackend (backend)
            .withWinWebView2Options (WebView::Options::WinWebView2 {}
                                         .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                                  .getChildFile (alc::paths::productFolderName))
                                         .withBackgroundColour (juce::Colour (backgroundArgb))
                                         .withStatusBarDisabled())
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withNativeIntegrationEnabled()
            .withDeferredResourceProvider (
                [&kept] (const juce::String& path, WebView::ResourceAnswer answer)
                {
                    return kept.resourceProvider.answerLater (
                        path,
                        [answer = std::move (answer)] (std::optional<WebResourceProvider::Resource> resource)
                        {
                            if (! resource.has_value())
                                answer (std::nullopt);
                            else
                                answer (WebView::Resource { std::move (resource->data), resource->mimeType });
                        });
                })
            .withResourceProvider (
                [&kept] (const juce::String& path) -> std::optional<WebView::Resource>
                {
                    auto resource = kept.resourceProvider (path);
                    if (! resource.has_value())
                        return std::nullopt;
                    return WebView::Resource { std::move (resource->data), resource->mimeType };
                });

    for (auto& binding : alc::makePageBindings (makePageActions (kept, instance)))
        options = binding.isNativeFunction() ? options.withNativeFunction (binding.name, std::move (binding.function))
                                             : options.withEventListener (binding.name, std::move (binding.listener));

#if JUCE_WINDOWS
    // No runtime, no page: the overlay says so and where to get one. The next
    // window asks again, in case the user installed it meanwhile.
    if (! WebView::areOptionsSupported (options))
    {
        if (overlay == nullptr)
            overlay = alc::LoadingOverlay::create (*this, juce::Colour (backgroundArgb));
        overlay->showMessage (webViewRuntimeMissing);
        overlay->showLink (webViewRuntimeLinkText, webViewRuntimeUrl);
        alc::diagLog (juce::String ("[WEBVIEW] overlay shown: ") + webViewRuntimeMissing);
        return;
    }
#endif

    kept.webView = std::make_unique<alc::WebBrowserComponent> (options);
    kept.splashDismissed = false;
    webView = kept.webView.get();
    // Lost while no window shows it, the page starts again unseen; the next
    // window waits behind its overlay if it has not shown itself by then.
    webView->onPageLost = [&kept] (WebView::PageLoss loss)
    {
        kept.splashDismissed = false;
        if (auto* editor = kept.getEditor())
            editor->handlePageLost (loss);
    };
    webView->setWantsKeyboardFocus (false);
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());
    webView->setVisible (false);
    if (overlay != nullptr)
        overlay->onWebViewAttached (*webView);

    webView->goToURL (alc::WebBrowserComponent::getResourceProviderRoot());

    alc::diagLog ("[STARTUP] T1.5 webview_attached rel_ms=%.1f", alc::msSinceStartupBaseline());
}

// The page's process died: the page starts over (or is gone for good), so
// the window goes back to its start-up state, hidden behind the overlay, with
// a sentence for the user, until the page dismisses its splash again.
void KolvaneEditor::handlePageLost (alc::WebBrowserComponent::PageLoss loss)
{
    using Loss = alc::WebBrowserComponent::PageLoss;
    const auto* message = loss == Loss::notRestarted
                              ? "The plug-in's window stopped working. Close it and open it again."
                              : "The plug-in's window stopped working and is starting again.";

    if (nativeTextField != nullptr)
        nativeTextField->hide();
    webView->setVisible (false);
    pollState.splashDismissed = false;
    pollState.seedingCompleteEmitted = false;

    if (overlay == nullptr)
        overlay = alc::LoadingOverlay::create (*this, juce::Colour (backgroundArgb));
    overlay->showMessage (message);
    alc::diagLog (juce::String ("[WEBVIEW] overlay shown: ") + message);
}

// The page outlives its windows: what it asks of a window goes to the one
// showing it, or nowhere while none does; what it asks of the instance goes
// to the instance.
alc::PageActions KolvaneEditor::makePageActions (alc::KeptPage& kept, alc::PluginInstance& instance)
{
    const auto toWindow = [&kept] (auto handler)
    {
        return [&kept, handler] (auto&&... args)
        {
            if (auto* editor = kept.getEditor())
                (editor->*handler) (std::forward<decltype (args)> (args)...);
        };
    };

    alc::PageActions a;
    auto& settings = instance.getSettings();
    a.startDrag = toWindow (&KolvaneEditor::handleStartDrag);
    a.startDragCached = [&kept] (const juce::String& trackId, const juce::String&, const juce::var& request)
    {
        if (auto* editor = kept.getEditor())
            editor->handleStartDragCached (trackId, request);
    };
    a.downloadTrackToCache = [&kept] (const juce::String& url,
                                      const juce::String& fileName,
                                      const juce::String& id,
                                      juce::int64 bytes,
                                      const juce::String& sha256,
                                      const juce::var& entry)
    {
        if (auto* editor = kept.getEditor())
            editor->handleDownloadTrackToCache (url, fileName, id, { bytes, sha256 }, entry);
    };
    a.playElement = toWindow (&KolvaneEditor::handlePlayElement);
    a.stopPlayback = toWindow (&KolvaneEditor::handleStopPlayback);
    a.setVolume = [&instance] (double volume) { setVolumeFromPage (instance, volume); };
    a.beginVolumeGesture = [&instance] { instance.beginVolumeGestureFromPage(); };
    a.endVolumeGesture = [&instance] { instance.endVolumeGestureFromPage(); };
    a.saveDisplaySettings = [&settings] (const juce::String& theme, double scale)
    { settings.saveDisplaySettings (theme, scale); };
    a.completeOnboarding = [&settings] { settings.completeOnboarding(); };
    a.saveTokens = [&settings] (const juce::String& at, const juce::String& rt) { settings.saveTokens (at, rt); };
    a.saveFilterState = [&settings] (const juce::String& state) { settings.saveFilterState (state); };
    a.setEditorSize = toWindow (&KolvaneEditor::handleSetEditorSize);
    a.uiLog = [&kept] (const juce::String& message)
    {
        if (message.contains (splashDismissedMark))
            kept.splashDismissed = true;
        // A page no window shows is not heard, as events to it are dropped.
        if (auto* editor = kept.getEditor())
            editor->handleUiLog (message);
    };
    a.openUrl = toWindow (&KolvaneEditor::handleOpenUrl);
    a.textInputFocused = toWindow (&KolvaneEditor::handleTextInputFocused);
    a.forwardKey = toWindow (&KolvaneEditor::forwardKeyToHost);
    a.waveformPeaks = [&instance] { return instance.getPreviewController().getWaveformPeaks(); };
    a.testFetch = [] (const juce::String& url, const juce::String& fetcherName, alc::NativeFunctionCompletion complete)
    { alc::startTestFetch (url, fetcherName, std::move (complete)); };
    a.setWorkingSet = toWindow (&KolvaneEditor::handleSetWorkingSet);
    a.setStandaloneTempo = [&instance] (int bpm) { instance.setStandaloneTempo (bpm); };
    return a;
}

void KolvaneEditor::handleSetWorkingSet (const std::vector<std::string>& urls, const std::string& currentUrl)
{
    prefetchManager->setWorkingSet (urls, currentUrl);
}

// The way out for events to the page. An event is dropped, not queued, when there is no web view
// or it is hidden. That is why the poll holds seedingComplete back until splashDismissed is set.
void KolvaneEditor::emitToPage (const juce::Identifier& name, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (name, payload);
}

void KolvaneEditor::pollProcessorState()
{
    // A tempo change while a preview plays switches it to the render for the
    // new tempo, for the track current at this tick.
    if (! seedingSeen && instance.isSeedingComplete())
    {
        seedingSeen = true;
        alc::CacheListings::shared().invalidate();
    }

    auto& controller = instance.getPreviewController();
    alc::pollProcessorState (
        pollState,
        controller,
        { instance.isSeedingComplete(),
          juce::Time::getMillisecondCounterHiRes(),
          alc::startupBaselineMs(),
          instance.getVolumeChangeCount(),
          instance.getVolume() },
        [this] (const juce::Identifier& name, const juce::var& payload) { emitToPage (name, payload); },
        [&controller] (int bpm) { controller.requestRenderForBpm (bpm); });
}

// The lambdas read the instance when they are called, not here, so a request gets the values of
// that moment. They are matched to the members of Sources by position alone, so their order has to
// follow that struct's. The instance is held by reference and must outlive the provider.
WebResourceProvider::Sources alc::makeResourceSources (PluginInstance& instance)
{
    return {
        [&instance] { return instance.getPreviewController().getWaveformPeaks(); },
        [&instance] { return instance.getSettings().toVar(); },
        [&instance] { return instance.getCurrentHostBpm(); },
        [&instance] { return instance.buildSystemInfo(); },
        [&instance] { return instance.buildPersistedState(); },
    };
}

//==============================================================================
void KolvaneEditor::handleDownloadTrackToCache (const juce::String& url,
                                                const juce::String& fileName,
                                                const juce::String& trackId,
                                                const alc::DownloadChecks& checks,
                                                const juce::var& entry)
{
    alc::diagLog ("[CACHE] download start: " + trackId);

    const auto request = alc::makeTrackDownloadRequest (url, fileName, trackId, checks, entry);
    if (! request.has_value())
        return;

    // Each download holds a thread: a page asking in a loop gets its failure
    // event for those beyond the limit rather than a thread each.
    auto slot = pageDownloadSlots().tryTake();
    if (slot == nullptr)
    {
        alc::diagLog ("[CACHE] download refused, too many running: " + trackId);
        onTrackDownloadFinished (trackId, false);
        return;
    }

    // A folder that cannot be made shows later as a failed write.
    request->trackFolder.createDirectory();

    // The download outlives this window; its outcome reaches the window only
    // while it still exists. The slot goes with the completion, whether it
    // runs or the download is dropped.
    instance.getTrackDownloads().start (
        *request,
        [editor = juce::Component::SafePointer<KolvaneEditor> (this), trackId, slot] (bool cached)
        {
            alc::CacheListings::shared().invalidate();
            juce::MessageManager::callAsync (
                [editor, trackId, cached]
                {
                    if (editor != nullptr)
                        editor->onTrackDownloadFinished (trackId, cached);
                });
        });
}

void KolvaneEditor::onTrackDownloadFinished (const juce::String& trackId, bool cached)
{
    // The object is reference counted and the var below takes hold of it, so it needs no delete.
    // The other event payloads in this editor work the same way.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("trackId", trackId);
    emitToPage (cached ? alc::page::toPage::trackCached : alc::page::toPage::trackCacheFailed, juce::var (payload));
}

void KolvaneEditor::handlePlayElement (const alc::PlayRequest& request)
{
    // Timed from the moment the page's request arrived, for "trackPlayLatency".
    const auto requestMs = juce::Time::getMillisecondCounterHiRes();
    auto& controller = instance.getPreviewController();

    if (controller.requestPlay (request, instance.getCurrentHostBpm()))
    {
        pollState.playRequestMs = requestMs;
        pollState.pendingTrackId = controller.currentTrackId;
    }
}

namespace
{
// Expects high-resolution ticks, not the millisecond counter used for play requests; the two must
// not be mixed.
double msSince (juce::int64 startTicks)
{
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;
}
} // namespace

void KolvaneEditor::handleStartDrag (const juce::String& path)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    alc::diagLog ("[DRAG] start: " + path);

    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (! file.existsAsFile() && ! file.isDirectory())
        return;

    const bool isFolder = file.isDirectory();
    const auto size = isFolder ? juce::int64 { -1 } : file.getSize();
    dragFilesOut ({ file }, false);
    alc::diagLog ("[PERF] drag handleStartDrag elapsed=%.1fms size=%lld kind=%s",
                  msSince (startTicks),
                  static_cast<long long> (size),
                  isFolder ? "dir" : "file");
}

void KolvaneEditor::handleStartDragCached (const juce::String& trackId, const juce::var& request)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto drag = alc::cachedDragRequestFrom (request,
                                                  alc::hostReadsClipFiles(),
                                                  static_cast<double> (instance.getCurrentHostBpm()),
                                                  instance.getPreviewController().getEngine().getSampleRate());
    alc::diagLog ("[DRAG] startCached: " + trackId
                  + (drag.preferredFileName.isNotEmpty() ? " prefer=" + drag.preferredFileName : juce::String()));

    // A download of the track may be writing its folder: a pack half unpacked
    // must not reach the host.
    if (instance.getTrackDownloads().isDownloading (trackId))
    {
        alc::diagLog ("[DRAG] not offered while it downloads: " + trackId);
        emitToPage (alc::page::toPage::dragFailed, {});
        return;
    }

    const auto offer = alc::offerCachedDrag (drag);
    if (offer.refused())
    {
        emitDragRefusal (trackId, offer.refusal);
        return;
    }

    if (offer.audioToMake)
    {
        // The button stays held while the audio is made; the drag starts once it is there.
        emitToPage (alc::page::toPage::dragPreparing, juce::var (trackId));
        juce::Component::SafePointer<KolvaneEditor> self (this);
        alc::prepareLoopAudio (instance.getPreviewController(),
                               drag.renders,
                               drag.hostBpm,
                               offer.files.getFirst(),
                               [self, files = offer.files, trackId] (bool made)
                               {
                                   if (self == nullptr)
                                       return;
                                   if (made)
                                       self->dragFilesOut (files, true);
                                   else
                                       self->emitDragRefusal (trackId, alc::DragRefusal::noRender);
                               });
        return;
    }

    const auto& first = offer.files.getFirst();
    const bool isFolder = first.isDirectory();
    const auto size = isFolder ? juce::int64 { -1 } : first.getSize();
    dragFilesOut (offer.files, true, alc::dragContentText (offer.content));
    alc::diagLog ("[PERF] drag handleStartDragCached elapsed=%.1fms size=%lld kind=%s trackId=%s",
                  msSince (startTicks),
                  static_cast<long long> (size),
                  isFolder ? "dir" : "file",
                  trackId.toRawUTF8());
}

void KolvaneEditor::emitDragRefusal (const juce::String& trackId, alc::DragRefusal refusal)
{
    using alc::DragRefusal;
    if (refusal == DragRefusal::notCached)
        alc::diagLog ("[DRAG] not cached: " + trackId);
    if (refusal == DragRefusal::samplesMissing)
    {
        auto* failure = new juce::DynamicObject();
        failure->setProperty ("trackId", trackId);
        failure->setProperty ("packId", juce::String());
        failure->setProperty ("missingCount", 1);
        failure->setProperty ("missingSamples", "Samples");
        emitToPage (alc::page::toPage::packIntegrityFail, juce::var (failure));
    }
    if (refusal == DragRefusal::noTempo || refusal == DragRefusal::noRender)
    {
        alc::diagLog ("[DRAG] no audio for " + trackId);
        auto* failure = new juce::DynamicObject();
        failure->setProperty ("trackId", trackId);
        failure->setProperty ("reason", refusal == DragRefusal::noTempo ? "tempo" : "render");
        emitToPage (alc::page::toPage::dragAudioFailed, juce::var (failure));
    }
    emitToPage (alc::page::toPage::dragFailed, {});
}

// Copy only; whether it is dropped or abandoned, the preview stops when the
// drag ends. failuresToPage: a file gone by the time the drag was to begin is
// reported with "dragFailed".
void KolvaneEditor::dragFilesOut (const juce::Array<juce::File>& files, bool failuresToPage, const juce::String& what)
{
    if (webView == nullptr || files.isEmpty())
        return;

    juce::StringArray paths;
    for (const auto& file : files)
        paths.add (file.getFullPathName());
    const auto kind =
        what.isNotEmpty() ? what : juce::String (files.getFirst().hasFileExtension ("wav") ? "audio" : "clip");
    alc::diagLog ("[DRAG] offered: " + kind + " " + paths.joinIntoString (" "));

    auto& controller = instance.getPreviewController();
    juce::Component::SafePointer<KolvaneEditor> self (this);

    dragInFlight = true;
#if JUCE_LINUX || JUCE_BSD
    // The button is held in the web view's own process: the drag starts there.
    using DragEnd = alc::WebBrowserComponent::FileDragEnd;
    webView->performExternalDragDropOfFiles (
        paths,
        false,
        [&controller, self, failuresToPage] (DragEnd end)
        {
            controller.stopAndDropPendingLoads();
            if (self != nullptr)
                self->onDragEnded (end == DragEnd::fileMissing, end == DragEnd::abandoned, failuresToPage);
        });
#else
    juce::DragAndDropContainer::performExternalDragDropOfFiles (paths,
                                                                false,
                                                                webView,
                                                                [&controller, self, failuresToPage]
                                                                {
                                                                    controller.stopAndDropPendingLoads();
                                                                    if (self != nullptr)
                                                                        self->onDragEnded (
                                                                            false, false, failuresToPage);
                                                                });
#endif
}

void KolvaneEditor::onDragEnded (bool fileWasGone, bool notTaken, bool failuresToPage)
{
    dragInFlight = false;
    if (fileWasGone && failuresToPage)
        emitToPage (alc::page::toPage::dragFailed, {});
    if (notTaken)
        emitToPage (alc::page::toPage::dragNotTaken, {});
    emitToPage (alc::page::toPage::dragEnded, {});
}

void KolvaneEditor::handleStopPlayback()
{
    alc::diagLog ("[PLAY-CHAIN] handleStopPlayback");
    instance.getPreviewController().stopAndDropPendingLoads();
}

void KolvaneEditor::setVolumeFromPage (alc::PluginInstance& instance, double volume)
{
    // The parameter keeps to 0..1 anyway; limited here while still a double,
    // because a double beyond float's range has no float value.
    instance.setVolumeFromPage (static_cast<float> (juce::jlimit (0.0, 1.0, volume)));
}

void KolvaneEditor::handleSetEditorSize (float factor)
{
    // Posted instead of run at once, because the new size also resizes the web view whose page is
    // making this call. The window may close before the message is handled, hence the SafePointer.
    juce::Component::SafePointer<KolvaneEditor> self (this);
    juce::MessageManager::callAsync (
        [self, factor]
        {
            if (self != nullptr)
                self->applyUiScale (factor);
        });
}

void KolvaneEditor::applyUiScale (float factor)
{
    const auto layout = alc::computeUiScale (uiScale, factor, getHeight(), heightSlots, usableDisplayArea (*this));
    if (! layout.has_value())
        return;

    setResizeLimits (layout->width, layout->minHeight, layout->width, layout->maxHeight);
    setBounds (getX(), getY(), layout->width, layout->height);
    uiScale = layout->factor;

    if (layout->factor < factor - 0.005f)
        alc::diagLog ("[UI-SCALE] factor=%.2f asked; %.2f is the largest the display fits",
                      (double) factor,
                      (double) layout->factor);

    alc::diagLog ("[UI-SCALE] applied factor=%.2f w=%d h=%d (range %d-%d, screen-cap %d, slots R=%d M=%d L=%d)",
                  (double) layout->factor,
                  layout->width,
                  layout->height,
                  layout->minHeight,
                  layout->maxHeight,
                  layout->screenCap,
                  heightSlots.r.height,
                  heightSlots.m.height,
                  heightSlots.l.height);
}

void KolvaneEditor::handleUiLog (const juce::String& message)
{
    // The page's text is an argument and never the format, so a '%' in it is printed as it stands.
    alc::diagLog ("[UI] %s c_rel_ms=%.1f", message.toRawUTF8(), alc::msSinceStartupBaseline());

    if (! message.contains (splashDismissedMark))
        return;

    // The web view is shown before the overlay goes, so there is no moment with neither.
    // splashDismissed lets the next tick send seedingComplete, which would be lost if the web view
    // were still hidden. A repeated mark changes nothing.
    if (webView != nullptr)
        webView->setVisible (true);
    overlay.reset();
    pollState.splashDismissed = true;
}

void KolvaneEditor::handleOpenUrl (const juce::String& url)
{
    alc::openUrlFromPage (url, alc::msSinceStartupBaseline(), alc::launchInDefaultBrowser);
}

void KolvaneEditor::handleTextInputFocused (int x, int y, int width, int height, const juce::String& value)
{
    juce::Component::SafePointer<KolvaneEditor> self (this);
    // Posted for the same reasons as in handleSetEditorSize. The text is captured by value, since
    // the caller's reference may be gone by the time the message runs.
    juce::MessageManager::callAsync (
        [self, x, y, width, height, value]
        {
            if (self != nullptr)
                self->showNativeTextInput (x, y, width, height, value);
        });
}

void KolvaneEditor::showNativeTextInput (int x, int y, int width, int height, const juce::String& text)
{
    // Made on first use and then kept, so the callbacks are connected once. They can capture this
    // because the editor owns the field and resets it in its destructor.
    if (nativeTextField == nullptr)
    {
        nativeTextField = std::make_unique<alc::NativeTextField>();
        nativeTextField->onTextChanged = [this] (const juce::String& value)
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty ("value", value);
            emitToPage (alc::page::toPage::nativeTextChanged, juce::var (payload));
        };
        nativeTextField->onSubmit = [this] (const juce::String& value)
        {
            auto* payload = new juce::DynamicObject();
            payload->setProperty ("value", value);
            emitToPage (alc::page::toPage::nativeTextSubmit, juce::var (payload));
        };
    }

    // The web view fills the editor from its top left corner, so the position sent by the page is
    // passed on without an offset.
    nativeTextField->showOver (*this, { x, y, width, height }, text);
}

void KolvaneEditor::forwardKeyToHost (int keyCode, bool keyDown)
{
    if (keyCode == 0)
        return;

    // The native handle belongs to the outermost window the editor sits in. Without a peer there
    // is no window to pass the key to, and it is dropped.
    auto* top = getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    if (peer == nullptr)
        return;

    alc::forwardKeyToHostWindow (peer->getNativeHandle(), keyCode, keyDown);
}
