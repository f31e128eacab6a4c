#include "editor/KeptPage.h"

#include "diagnostics/DiagLog.h"
#include "editor/KolvaneEditor.h"
#include "editor/PluginInstance.h"

namespace alc
{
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
