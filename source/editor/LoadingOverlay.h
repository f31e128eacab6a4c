#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace alc
{
// Covers the editor while the hidden web view starts: the editor's
// background with a bobbing face. Takes no mouse clicks (but on a link it
// shows). Message thread.
class LoadingOverlay
{
public:
    virtual ~LoadingOverlay() = default;

    // The editor has just added the web view: stay above it.
    virtual void onWebViewAttached (juce::Component& webView) = 0;

    // Follow the parent's size (call from the parent's resized()).
    virtual void updateBounds() = 0;

    // A plain sentence under the face, for the user (empty: none).
    virtual void showMessage (const juce::String& message) = 0;

    // A link under the message, opened in the system browser when clicked.
    // The overlay then takes clicks on the link (and only there).
    virtual void showLink (const juce::String& text, const juce::String& url) = 0;

    // Attaches a new overlay to the parent, covering it.
    static std::unique_ptr<LoadingOverlay> create (juce::Component& parent, juce::Colour background);
};

// Vertical offset of the face in pixels at the given time since the overlay
// appeared: negative is up, 8 px at most, one full bob every 1200 ms.
float loadingOverlayBobOffset (double elapsedMs);

// The painted overlay itself; repaints every 16 ms while it exists.
class LoadingOverlayComponent final : public juce::Component, private juce::Timer
{
public:
    explicit LoadingOverlayComponent (juce::Colour background);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void setMessage (const juce::String& text);
    void setLink (const juce::String& text, const juce::String& url);

    // One frame with the face moved down by bobOffset pixels, and the message
    // (if any) below it.
    static void paintFrame (juce::Graphics& g,
                            juce::Rectangle<int> area,
                            juce::Colour background,
                            float bobOffset,
                            const juce::String& message = {});

    static constexpr int repaintPeriodMs = 16;

    // Where the message goes in an overlay of this size; a link goes under it.
    static juce::Rectangle<int> messageArea (juce::Rectangle<int> area);

private:
    void timerCallback() override;

    juce::uint32 backgroundArgb;
    double startTimeMs;
    juce::String message;
    juce::HyperlinkButton link;

    JUCE_DECLARE_NON_COPYABLE (LoadingOverlayComponent)
};

// The overlay as a JUCE child of the parent component.
class LoadingOverlayJuce final : public LoadingOverlay
{
public:
    LoadingOverlayJuce (juce::Component& parent, juce::Colour background);
    ~LoadingOverlayJuce() override;

    void onWebViewAttached (juce::Component& webView) override;
    void updateBounds() override;
    void showMessage (const juce::String& message) override;
    void showLink (const juce::String& text, const juce::String& url) override;

private:
    juce::Component& parent;
    LoadingOverlayComponent component;

    JUCE_DECLARE_NON_COPYABLE (LoadingOverlayJuce)
};
} // namespace alc
