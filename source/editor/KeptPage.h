#pragma once

#include "web/WebResourceProvider.h"
#include "webview/WebBrowserComponent.h"

#include <memory>

class KolvaneEditor;

namespace alc
{
class PluginInstance;

// One instance's page, kept loaded between openings of its window. A closed
// window leaves the page hidden with its state (scroll, filters, selection)
// in the module's engine, so that the next window shows it at once rather
// than loading it again. A page no window has shown for idleStopMs is closed;
// the next window loads it anew.
//
// Everything the page calls goes to the window showing it (getEditor), or
// nowhere while none does. Message thread.
class KeptPage final : private juce::Timer
{
public:
    explicit KeptPage (PluginInstance& instance);
    ~KeptPage() override;

    // The instance's kept page, made on first use.
    static KeptPage& of (PluginInstance& instance);

    // The window now showing the page; a window that held it before lets go.
    void attach (KolvaneEditor& editor);
    // The window lets go (its view hidden and taken off it already).
    void detach (KolvaneEditor& editor);
    KolvaneEditor* getEditor() const noexcept { return editor; }

    static constexpr int idleStopMs = 10 * 60 * 1000;

    WebResourceProvider resourceProvider;
    // Destroyed before the provider it calls into.
    std::unique_ptr<WebBrowserComponent> webView;
    // The page's current document has dismissed its splash.
    bool splashDismissed = false;

private:
    void timerCallback() override;

    KolvaneEditor* editor = nullptr;

    JUCE_DECLARE_NON_COPYABLE (KeptPage)
};
} // namespace alc
