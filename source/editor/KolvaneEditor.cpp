#include "editor/KolvaneEditor.h"

#include "bridge/CatalogueAddress.h"
#include "bridge/PageVocabulary.h"
#include "core/Paths.h"
#include "diagnostics/DiagnosticLog.h"
#include "editor/OpenUrl.h"
#include "editor/StartupClock.h"
#include "library/DragOut.h"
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

std::optional<int> usableDisplayHeight()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getHeight();
    return std::nullopt;
}
} // namespace

KolvaneEditor::KolvaneEditor (juce::AudioProcessor& audioProcessor, alc::PluginInstance& instanceToShow)
    : AudioProcessorEditor (audioProcessor),
      prefetchManager (alc::PrefetchManager::getShared()),
      instance (instanceToShow),
      resourceProvider (alc::makeResourceSources (instanceToShow))
{
    const auto height = alc::initialEditorHeight (usableDisplayHeight());
    setSize (alc::uiscale::baseWidth, height);
    setResizeLimits (
        alc::uiscale::baseWidth, alc::uiscale::baseMinHeight, alc::uiscale::baseWidth, alc::uiscale::baseMaxHeight);
    heightSlots.r = height;

    ++openEditors;
    alc::DiagnosticLog::instance().startTimer (logFlushPeriodMs);

    // The cache may have changed since another window last listed it (by
    // another process, say).
    alc::CacheListings::shared().invalidate();

    alc::resetStartupBaseline();
    alc::diagLog ("[STARTUP] T0 editor_ctor rel_ms=0.0 (baseline)");

    startTimer (editorTickMs);
}

KolvaneEditor::~KolvaneEditor()
{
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

    // The web view goes before the provider it calls into, so no request can
    // reach a provider that is gone.
    webView.reset();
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
    {
        pollProcessorState();
        return;
    }

    if (getPeer() == nullptr)
        return;

    alc::diagLog ("[STARTUP] T0.5 peer_ready rel_ms=%.1f", alc::msSinceStartupBaseline());

    if (overlay == nullptr)
        overlay = alc::LoadingOverlay::create (*this, juce::Colour (backgroundArgb));

    createWebView();
    webViewCreated = true;
    startTimer (editorTickMs);
}

void KolvaneEditor::createWebView()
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
                [this] (const juce::String& path, WebView::ResourceAnswer answer)
                {
                    return resourceProvider.answerLater (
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
                [this] (const juce::String& path) -> std::optional<WebView::Resource>
                {
                    auto resource = resourceProvider (path);
                    if (! resource.has_value())
                        return std::nullopt;
                    return WebView::Resource { std::move (resource->data), resource->mimeType };
                });

    for (auto& binding : alc::makePageBindings (makePageActions()))
        options = binding.isNativeFunction() ? options.withNativeFunction (binding.name, std::move (binding.function))
                                             : options.withEventListener (binding.name, std::move (binding.listener));

    webView = std::make_unique<alc::WebBrowserComponent> (options);
    webView->onPageLost = [this] (WebView::PageLoss loss) { handlePageLost (loss); };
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

alc::PageActions KolvaneEditor::makePageActions()
{
    alc::PageActions a;
    auto& settings = instance.getSettings();
    a.startDrag = [this] (const juce::String& path) { handleStartDrag (path); };
    a.startDragCached = [this] (const juce::String& trackId, const juce::String& preferredFileName)
    { handleStartDragCached (trackId, preferredFileName); };
    a.downloadTrackToCache = [this] (const juce::String& url,
                                     const juce::String& fileName,
                                     const juce::String& id,
                                     juce::int64 bytes,
                                     const juce::String& sha256) {
        handleDownloadTrackToCache (url, fileName, id, { bytes, sha256 });
    };
    a.playElement = [this] (const juce::var& payload) { handlePlayElement (payload); };
    a.stopPlayback = [this] { handleStopPlayback(); };
    a.setVolume = [this] (double volume) { handleSetVolume (volume); };
    a.beginVolumeGesture = [this] { instance.beginVolumeGestureFromPage(); };
    a.endVolumeGesture = [this] { instance.endVolumeGestureFromPage(); };
    a.saveDisplaySettings = [&settings] (const juce::String& theme, double scale)
    { settings.saveDisplaySettings (theme, scale); };
    a.completeOnboarding = [&settings] { settings.completeOnboarding(); };
    a.saveTokens = [&settings] (const juce::String& at, const juce::String& rt) { settings.saveTokens (at, rt); };
    a.saveFilterState = [&settings] (const juce::String& state) { settings.saveFilterState (state); };
    a.setEditorSize = [this] (float factor) { handleSetEditorSize (factor); };
    a.uiLog = [this] (const juce::String& message) { handleUiLog (message); };
    a.openUrl = [this] (const juce::String& url) { handleOpenUrl (url); };
    a.textInputFocused = [this] (int x, int y, int w, int h, const juce::String& value)
    { handleTextInputFocused (x, y, w, h, value); };
    a.forwardKey = [this] (int key, bool down) { forwardKeyToHost (key, down); };
    a.waveformPeaks = [this] { return instance.getPreviewController().getWaveformPeaks(); };
    a.testFetch = [] (const juce::String& url, const juce::String& fetcherName, alc::NativeFunctionCompletion complete)
    { alc::startTestFetch (url, fetcherName, std::move (complete)); };
    a.setWorkingSet = [this] (const std::vector<std::string>& urls, const std::string& currentUrl)
    { handleSetWorkingSet (urls, currentUrl); };
    a.setStandaloneTempo = [this] (int bpm) { instance.setStandaloneTempo (bpm); };
    return a;
}

void KolvaneEditor::handleSetWorkingSet (const std::vector<std::string>& urls, const std::string& currentUrl)
{
    prefetchManager->setWorkingSet (urls, currentUrl);
}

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
                                                const alc::DownloadChecks& checks)
{
    alc::diagLog ("[CACHE] download start: " + trackId);

    const auto request = alc::makeTrackDownloadRequest (url, fileName, trackId, checks);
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
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("trackId", trackId);
    emitToPage (cached ? alc::page::toPage::trackCached : alc::page::toPage::trackCacheFailed, juce::var (payload));
}

void KolvaneEditor::handlePlayElement (const juce::var& payload)
{
    // Timed from the moment the page's request arrived, for "trackPlayLatency".
    const auto requestMs = juce::Time::getMillisecondCounterHiRes();
    auto& controller = instance.getPreviewController();

    if (controller.requestPlay (payload, instance.getCurrentHostBpm()))
    {
        pollState.playRequestMs = requestMs;
        pollState.pendingTrackId = controller.currentTrackId;
    }
}

namespace
{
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
    dragFileOut (file, false);
    alc::diagLog ("[PERF] drag handleStartDrag elapsed=%.1fms size=%lld kind=%s",
                  msSince (startTicks),
                  static_cast<long long> (size),
                  isFolder ? "dir" : "file");
}

void KolvaneEditor::handleStartDragCached (const juce::String& trackId, const juce::String& preferredFileName)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    alc::diagLog ("[DRAG] startCached: " + trackId
                  + (preferredFileName.isNotEmpty() ? " prefer=" + preferredFileName : juce::String()));

    // A download of the track may be writing its folder: a pack half unpacked
    // must not reach the host.
    if (instance.getTrackDownloads().isDownloading (trackId))
    {
        alc::diagLog ("[DRAG] not offered while it downloads: " + trackId);
        emitToPage (alc::page::toPage::dragFailed, {});
        return;
    }

    const auto choice = alc::chooseCachedDragFile (trackId, preferredFileName);
    if (choice.file == juce::File())
    {
        alc::diagLog ("[DRAG] not cached: " + trackId);
        emitToPage (alc::page::toPage::dragFailed, {});
        return;
    }

    if (choice.packFormat && ! alc::hasSamplesBeside (choice.file))
    {
        alc::diagLog ("[INTEGRITY] missing/empty Samples/ for " + trackId);
        auto* failure = new juce::DynamicObject();
        failure->setProperty ("trackId", trackId);
        failure->setProperty ("packId", juce::String());
        failure->setProperty ("missingCount", 1);
        failure->setProperty ("missingSamples", "Samples");
        emitToPage (alc::page::toPage::packIntegrityFail, juce::var (failure));
        emitToPage (alc::page::toPage::dragFailed, {});
        return;
    }

    const bool isFolder = choice.file.isDirectory();
    const auto size = isFolder ? juce::int64 { -1 } : choice.file.getSize();
    dragFileOut (choice.file, true);
    alc::diagLog ("[PERF] drag handleStartDragCached elapsed=%.1fms size=%lld kind=%s trackId=%s",
                  msSince (startTicks),
                  static_cast<long long> (size),
                  isFolder ? "dir" : "file",
                  trackId.toRawUTF8());
}

// One path, copy only; whether it is dropped or abandoned, the preview stops
// when the drag ends. failuresToPage: a file gone by the time the drag was to
// begin is reported with "dragFailed".
void KolvaneEditor::dragFileOut (const juce::File& file, bool failuresToPage)
{
    if (webView == nullptr)
        return;

    auto& controller = instance.getPreviewController();
    juce::Component::SafePointer<KolvaneEditor> self (this);

    dragInFlight = true;
#if JUCE_LINUX || JUCE_BSD
    // The button is held in the web view's own process: the drag starts there.
    using DragEnd = alc::WebBrowserComponent::FileDragEnd;
    webView->performExternalDragDropOfFiles (juce::StringArray (file.getFullPathName()),
                                             false,
                                             [&controller, self, failuresToPage] (DragEnd end)
                                             {
                                                 controller.stopAndDropPendingLoads();
                                                 if (self != nullptr)
                                                     self->onDragEnded (end == DragEnd::fileMissing, failuresToPage);
                                             });
#else
    juce::DragAndDropContainer::performExternalDragDropOfFiles (juce::StringArray (file.getFullPathName()),
                                                                false,
                                                                webView.get(),
                                                                [&controller, self, failuresToPage]
                                                                {
                                                                    controller.stopAndDropPendingLoads();
                                                                    if (self != nullptr)
                                                                        self->onDragEnded (false, failuresToPage);
                                                                });
#endif
}

void KolvaneEditor::onDragEnded (bool fileWasGone, bool failuresToPage)
{
    dragInFlight = false;
    if (fileWasGone && failuresToPage)
        emitToPage (alc::page::toPage::dragFailed, {});
    emitToPage (alc::page::toPage::dragEnded, {});
}

void KolvaneEditor::handleStopPlayback()
{
    alc::diagLog ("[PLAY-CHAIN] handleStopPlayback");
    instance.getPreviewController().stopAndDropPendingLoads();
}

void KolvaneEditor::handleSetVolume (double volume)
{
    // The parameter keeps to 0..1 anyway; limited here while still a double,
    // because a double beyond float's range has no float value.
    instance.setVolumeFromPage (static_cast<float> (juce::jlimit (0.0, 1.0, volume)));
}

void KolvaneEditor::handleSetEditorSize (float factor)
{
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
    const auto layout = alc::computeUiScale (uiScale, factor, getHeight(), heightSlots, usableDisplayHeight());
    if (! layout.has_value())
        return;

    setResizeLimits (layout->width, layout->minHeight, layout->width, layout->maxHeight);
    setBounds (getX(), getY(), layout->width, layout->height);
    uiScale = factor;

    alc::diagLog ("[UI-SCALE] applied factor=%.2f w=%d h=%d (range %d-%d, screen-cap %d, slots R=%d M=%d L=%d)",
                  (double) factor,
                  layout->width,
                  layout->height,
                  layout->minHeight,
                  layout->maxHeight,
                  layout->screenCap,
                  heightSlots.r,
                  heightSlots.m,
                  heightSlots.l);
}

void KolvaneEditor::handleUiLog (const juce::String& message)
{
    alc::diagLog ("[UI] %s c_rel_ms=%.1f", message.toRawUTF8(), alc::msSinceStartupBaseline());

    if (! message.contains (splashDismissedMark))
        return;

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
    juce::MessageManager::callAsync (
        [self, x, y, width, height, value]
        {
            if (self != nullptr)
                self->showNativeTextInput (x, y, width, height, value);
        });
}

void KolvaneEditor::showNativeTextInput (int x, int y, int width, int height, const juce::String& text)
{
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

    nativeTextField->showOver (*this, { x, y, width, height }, text);
}

void KolvaneEditor::forwardKeyToHost (int keyCode, bool keyDown)
{
    if (keyCode == 0)
        return;

    auto* top = getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    if (peer == nullptr)
        return;

    alc::forwardKeyToHostWindow (peer->getNativeHandle(), keyCode, keyDown);
}
