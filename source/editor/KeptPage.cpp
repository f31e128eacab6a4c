#include "editor/KeptPage.h"

#include "diagnostics/DiagLog.h"
#include "editor/KolvaneEditor.h"
#include "editor/PluginInstance.h"
#include "webview/SharedHelper.h"

namespace alc
{
// Holds the chance of a window while the instance lives: the module's engine
// starts ahead of its first window (webview/SharedHelper.h). It refers to
// nothing of the instance, so the instance may go on any thread at any time.
class EngineWarmer final
{
public:
    EngineWarmer() { webview::SharedHelper::hold(); }
    ~EngineWarmer() { webview::SharedHelper::release(); }

    JUCE_DECLARE_NON_COPYABLE (EngineWarmer)
};

std::shared_ptr<EngineWarmer> makeEngineWarmer (PluginInstance&) { return std::make_shared<EngineWarmer>(); }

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

    diagLog ("[WEBVIEW] no window showed the page for %d minutes: it is closed", idleStopMs / 60000);
    webView.reset();
    splashDismissed = false;
    // The other instances' pages may have gone the same way: then no window
    // has shown any page for as long, and the engine goes too.
    WebBrowserComponent::stopEngineIfUnused();
}
} // namespace alc
