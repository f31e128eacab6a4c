#include "editor/KeptPage.h"

#include "diagnostics/DiagLog.h"
#include "editor/KolvaneEditor.h"
#include "editor/PluginInstance.h"
#include "webview/SpareHelper.h"

namespace alc
{
// An instance that is only looked at (a plug-in scanner makes one and deletes
// it at once) starts nothing: the engine starts only once the instance has
// lived a moment, and stops again if no window came for it in idleStopMs.
class EngineWarmer final : private juce::Timer
{
public:
    explicit EngineWarmer (PluginInstance& instanceToWarm) : instance (instanceToWarm)
    {
        webview::holdSpareHelper();
        startTimer (startDelayMs);
    }

    ~EngineWarmer() override
    {
        stopTimer();
        webview::releaseSpareHelper();
    }

private:
    static constexpr int startDelayMs = 1500;

    void timerCallback() override
    {
        if (! started)
        {
            started = true;
            // A window that came first started the instance's own engine.
            if (instance.keptPage == nullptr || instance.keptPage->webView == nullptr)
                WebBrowserComponent::prepareSpareEngine();
            startTimer (KeptPage::idleStopMs);
            return;
        }
        stopTimer();
        webview::dropSpareHelper();
    }

    PluginInstance& instance;
    bool started = false;
};

std::shared_ptr<EngineWarmer> makeEngineWarmer (PluginInstance& instance)
{
    // Without JUCE's message loop (unit tests) nothing is warmed. A host may
    // make instances on a thread of its own while the module's messages run on
    // another until a window opens: the timer's callback comes on the latter.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return nullptr;
    return std::make_shared<EngineWarmer> (instance);
}

KeptPage::KeptPage (PluginInstance& instance) : resourceProvider (makeResourceSources (instance)) {}

KeptPage::~KeptPage()
{
    stopTimer();
    webView.reset();
}

KeptPage& KeptPage::of (PluginInstance& instance)
{
    if (instance.keptPage == nullptr)
        instance.keptPage = std::make_shared<KeptPage> (instance);
    return *instance.keptPage;
}

void KeptPage::attach (KolvaneEditor& newEditor)
{
    stopTimer();
    if (editor != nullptr && editor != &newEditor)
        editor->releasePage();
    editor = &newEditor;
}

void KeptPage::detach (KolvaneEditor& oldEditor)
{
    if (editor != &oldEditor)
        return;

    editor = nullptr;
    if (webView != nullptr)
        startTimer (idleStopMs);
}

void KeptPage::timerCallback()
{
    stopTimer();
    if (editor != nullptr || webView == nullptr)
        return;

    diagLog ("[WEBVIEW] no window showed the page for %d minutes: its engine stops", idleStopMs / 60000);
    webView.reset();
    splashDismissed = false;
}
} // namespace alc
