#pragma once

#include "bridge/PageBridge.h"
#include "bridge/ProcessorPoll.h"
#include "editor/KeptPage.h"
#include "editor/LoadingOverlay.h"
#include "editor/NativeTextField.h"
#include "editor/PluginInstance.h"
#include "editor/UiScale.h"
#include "library/DragOffer.h"
#include "library/TrackDownload.h"
#include "renders/PrefetchManager.h"
#include "webview/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in window: one web view showing the page, fixed width, height
// resizable by the host. The page is started (or the instance's kept page
// taken up) once the window has a native peer, stays hidden behind the
// loading overlay until the page reports that its splash is gone, and is fed
// by a 50 ms poll of the processor, run at once when the preview has news (it
// started, stopped or failed to load). The host may destroy and re-create the
// editor at any time; the processor lives on, and so does its page (KeptPage).
// The window knows its instance only as an alc::PluginInstance.
class KolvaneEditor final : public juce::AudioProcessorEditor, public juce::DragAndDropContainer, private juce::Timer
{
public:
    KolvaneEditor (juce::AudioProcessor& audioProcessor, alc::PluginInstance& instanceToShow);
    ~KolvaneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

private:
    friend class alc::KeptPage;

    void timerCallback() override;
    void startPageOnceOnScreen();
    void createWebView (alc::KeptPage& kept);
    void showKeptPage();
    // Hides the page and takes it off this window; it stays with the instance.
    void releasePage();
    void pollProcessorState();
    void applyUiScale (float factor);
    void emitToPage (const juce::Identifier& name, const juce::var& payload);
    void handlePageLost (alc::WebBrowserComponent::PageLoss loss);
    static alc::PageActions makePageActions (alc::KeptPage& kept, alc::PluginInstance& instance);

    // The page's events.
    void handleStartDrag (const juce::String& path);
    void handleStartDragCached (const juce::String& trackId, const juce::var& request);
    void emitDragRefusal (const juce::String& trackId, alc::DragRefusal refusal);
    // what: the log's word for the files ("audio", "stem", "clip"); by the first file's kind when empty.
    void dragFilesOut (const juce::Array<juce::File>& files, bool failuresToPage, const juce::String& what = {});
    void onDragEnded (bool fileWasGone, bool notTaken, bool failuresToPage);
    void handleDownloadTrackToCache (const juce::String& url,
                                     const juce::String& fileName,
                                     const juce::String& trackId,
                                     const alc::DownloadChecks& checks = {},
                                     const juce::var& entry = {});
    void onTrackDownloadFinished (const juce::String& trackId, bool cached);
    void handlePlayElement (const alc::PlayRequest& request);
    void handleStopPlayback();
    static void setVolumeFromPage (alc::PluginInstance& instance, double volume);
    void handleSetEditorSize (float factor);
    void handleUiLog (const juce::String& message);
    void handleOpenUrl (const juce::String& url);
    void handleTextInputFocused (int x, int y, int width, int height, const juce::String& value);
    void showNativeTextInput (int x, int y, int width, int height, const juce::String& text);
    void forwardKeyToHost (int keyCode, bool keyDown);
    void handleSetWorkingSet (const std::vector<std::string>& urls, const std::string& currentUrl);

    // Held for the editor's whole life; released last, after the web view, so
    // the process-wide manager's workers stop when no editor holds it. The
    // renders they fetched stay in the module's render cache.
    std::shared_ptr<alc::PrefetchManager> prefetchManager;
    alc::PluginInstance& instance;
    // The instance's page while this window shows it (owned by its KeptPage).
    alc::WebBrowserComponent* webView = nullptr;
    float uiScale = 1.0f;
    alc::UiHeightSlots heightSlots;
    // The page's start-up and play-request news; playRequestMs and
    // pendingTrackId are set by the play request.
    alc::PollState pollState;
    std::unique_ptr<alc::NativeTextField> nativeTextField;
    bool webViewCreated = false;
    bool dragInFlight = false;
    bool seedingSeen = false; // the cache listings were told of the seeding's end
    juce::int64 lastTickTicks = 0;
    std::unique_ptr<alc::LoadingOverlay> overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KolvaneEditor)
};

namespace alc
{
// The resource provider's sources, read from the instance on every request.
WebResourceProvider::Sources makeResourceSources (PluginInstance& instance);
} // namespace alc
