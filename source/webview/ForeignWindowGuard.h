#pragma once

namespace alc::webview
{
// While one exists for a window, X errors about that window on any display
// connection of this process are swallowed instead of reaching the host's
// (or Xlib's default, fatal) error handler. JUCE's XEmbedComponent keeps
// talking to the embedded window after its process died (resizing, focus,
// unembedding), and a killed helper must not take the host down with it.
// Errors about any other resource go on to the handler that was installed.
// Message thread only.
class ForeignWindowGuard
{
public:
    explicit ForeignWindowGuard (unsigned long window);
    ~ForeignWindowGuard();

    ForeignWindowGuard (const ForeignWindowGuard&) = delete;
    ForeignWindowGuard& operator= (const ForeignWindowGuard&) = delete;

private:
    unsigned long window;
    int slot = -1;
};
} // namespace alc::webview
