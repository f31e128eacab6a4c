#include "editor/LoadingOverlay.h"

#include "diagnostics/DiagLog.h"
#include "platform/BrowserLauncher.h"

#include <cmath>

namespace alc
{
namespace
{
    constexpr juce::uint32 faceArgb = 0xffc4b5fd;
    constexpr float faceHeight = 48.0f;
    constexpr float bobAmplitude = 8.0f;
    constexpr double bobHalfPeriodMs = 600.0;
    constexpr juce::uint32 messageArgb = 0xffedecec;
    constexpr float messageHeight = 14.0f;
    constexpr int messageMargin = 24;
    constexpr int messageLines = 3;
    constexpr int linkHeight = 24;

    juce::String faceText()
    {
        // "(◕‿◕)"
        return juce::String (juce::CharPointer_UTF8 ("(\xe2\x97\x95\xe2\x80\xbf\xe2\x97\x95)"));
    }
} // namespace

// One half period is half a sine wave: 300 ms gives -8, 600 ms gives 0 and 900 ms gives +8, so the
// face also dips below the centre.
float loadingOverlayBobOffset (double elapsedMs)
{
    return (float) (std::sin ((elapsedMs / bobHalfPeriodMs) * juce::MathConstants<double>::pi)
                    * -(double) bobAmplitude);
}

//==============================================================================
LoadingOverlayComponent::LoadingOverlayComponent (juce::Colour background)
    : backgroundArgb (background.getARGB()), startTimeMs (juce::Time::getMillisecondCounterHiRes())
{
    startTimer (repaintPeriodMs);
    setInterceptsMouseClicks (false, false);
    link.setColour (juce::HyperlinkButton::textColourId, juce::Colour (faceArgb));
    link.setFont (juce::Font (messageHeight), false);
    addChildComponent (link);
}

void LoadingOverlayComponent::resized()
{
    const auto below = messageArea (getLocalBounds());
    link.setBounds (below.getX(), below.getBottom(), below.getWidth(), linkHeight);
}

void LoadingOverlayComponent::paint (juce::Graphics& g)
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startTimeMs;
    paintFrame (g, getLocalBounds(), juce::Colour (backgroundArgb), loadingOverlayBobOffset (elapsed), message);
}

void LoadingOverlayComponent::setMessage (const juce::String& text)
{
    message = text;
    repaint();
}

void LoadingOverlayComponent::setLink (const juce::String& text, const juce::String& url)
{
    link.setButtonText (text);
    link.setTooltip (url);
    // Every link the plug-in opens goes through the launcher.
    link.onClick = [url] { launchInDefaultBrowser (url); };
    link.setVisible (true);
    setInterceptsMouseClicks (false, true);
    resized();
}

juce::Rectangle<int> LoadingOverlayComponent::messageArea (juce::Rectangle<int> area)
{
    // Below the face, clear of its bob, wrapped to the window's width.
    return area.withTrimmedTop (area.getHeight() / 2 + (int) faceHeight)
        .reduced (messageMargin, 0)
        .withHeight ((int) messageHeight * (messageLines + 1));
}

void LoadingOverlayComponent::paintFrame (juce::Graphics& g,
                                          juce::Rectangle<int> area,
                                          juce::Colour background,
                                          float bobOffset,
                                          const juce::String& message)
{
    g.fillAll (background);
    g.setColour (juce::Colour (faceArgb));
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Medium", faceHeight));
    g.drawText (faceText(), area.toFloat().translated (0.0f, bobOffset), juce::Justification::centred, false);

    if (message.isEmpty())
        return;

    g.setColour (juce::Colour (messageArgb));
    g.setFont (juce::Font (messageHeight));
    g.drawFittedText (message, messageArea (area), juce::Justification::centredTop, messageLines);
}

void LoadingOverlayComponent::timerCallback() { repaint(); }

//==============================================================================
LoadingOverlayJuce::LoadingOverlayJuce (juce::Component& parentToCover, juce::Colour background)
    : parent (parentToCover), component (background)
{
    parent.addAndMakeVisible (component);
    component.setBounds (parent.getLocalBounds());
    component.toFront (false);
    diagLog ("[STARTUP] overlay (win): attached as JUCE child component");
}

LoadingOverlayJuce::~LoadingOverlayJuce()
{
    parent.removeChildComponent (&component);
    diagLog ("[STARTUP] overlay (win): removed");
    // The component's own destructor stops its timer.
}

void LoadingOverlayJuce::onWebViewAttached (juce::Component&)
{
    // A child added later sits above its earlier siblings, so the overlay must be raised again;
    // false leaves keyboard focus where it is.
    component.toFront (false);
    component.setBounds (parent.getLocalBounds());
    diagLog ("[STARTUP] overlay (win): toFront after WebView attach");
}

void LoadingOverlayJuce::updateBounds() { component.setBounds (parent.getLocalBounds()); }

void LoadingOverlayJuce::showMessage (const juce::String& message)
{
    component.toFront (false);
    component.setMessage (message);
}

void LoadingOverlayJuce::showLink (const juce::String& text, const juce::String& url)
{
    component.toFront (false);
    component.setLink (text, url);
}

std::unique_ptr<LoadingOverlay> LoadingOverlay::create (juce::Component& parent, juce::Colour background)
{
    return std::make_unique<LoadingOverlayJuce> (parent, background);
}
} // namespace alc
