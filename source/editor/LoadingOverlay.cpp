#include "editor/LoadingOverlay.h"

#include "diagnostics/DiagLog.h"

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

    juce::String faceText()
    {
        // "(◕‿◕)"
        return juce::String (juce::CharPointer_UTF8 ("(\xe2\x97\x95\xe2\x80\xbf\xe2\x97\x95)"));
    }
} // namespace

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

    // Below the face, clear of its bob, wrapped to the window's width.
    const auto below = area.withTrimmedTop (area.getHeight() / 2 + (int) faceHeight).reduced (messageMargin, 0);
    g.setColour (juce::Colour (messageArgb));
    g.setFont (juce::Font (messageHeight));
    g.drawFittedText (message, below.withHeight ((int) messageHeight * 4), juce::Justification::centredTop, 3);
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

std::unique_ptr<LoadingOverlay> LoadingOverlay::create (juce::Component& parent, juce::Colour background)
{
    return std::make_unique<LoadingOverlayJuce> (parent, background);
}
} // namespace alc
