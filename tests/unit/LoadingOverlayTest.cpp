/*
 * Checks the overlay in two ways. Free functions of the overlay are called directly: the bob curve
 * with plain numbers, and the painting into an image in which the face is then found by its
 * colour. The fixture instead attaches a real overlay to a parent component and finds it again
 * through the parent's child order, because the last child is the topmost one. Resizing the parent
 * reaches the overlay through resized().
 */
#include "editor/LoadingOverlay.h"
#include "diagnostics/DiagnosticLog.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Passed to the overlay by the tests, so pixels are compared with it exactly. The face colour
// below is not passed in and has to match what the overlay draws.
const juce::Colour background (0xff151517);
const juce::Colour face (0xffc4b5fd);

// Stands in for the editor: forwards resized() to the overlay like it does.
struct Parent : juce::Component
{
    void resized() override
    {
        // SetUp() sizes the parent before the overlay exists, so the first call finds a null
        // pointer.
        if (overlay != nullptr)
            overlay->updateBounds();
    }

    std::unique_ptr<alc::LoadingOverlay> overlay;
};

struct OverlayOnParent : ::testing::Test
{
    // Declared first so that it is destroyed last, after the components that need JUCE running.
    juce::ScopedJuceInitialiser_GUI gui;
    const testing_support::LogTail log; // from before the overlay is made
    Parent parent;
    juce::Component below;

    void SetUp() override
    {
        parent.setSize (400, 300);
        parent.setVisible (true); // hit-testing skips invisible components
        parent.addAndMakeVisible (below);
        below.setBounds (parent.getLocalBounds());
        parent.overlay = alc::LoadingOverlay::create (parent, background);
    }

    // Releases the overlay while both components of the fixture still exist. Resetting again after
    // a test has already done so does nothing.
    void TearDown() override { parent.overlay.reset(); }

    // Gives the topmost child, which is the overlay only as long as nothing was added or raised
    // after it.
    juce::Component* overlayComponent() const
    {
        return parent.getNumChildComponents() > 0 ? parent.getChildComponent (parent.getNumChildComponents() - 1)
                                                  : nullptr;
    }
};

bool isFace (juce::Colour c)
{
    // The channels are promoted to int, so differences may be negative. Red 196 accepts 189 to
    // 203, which tolerates slight blending at edges but stays far from the background's 21.
    return std::abs (c.getRed() - face.getRed()) < 8 && std::abs (c.getGreen() - face.getGreen()) < 8
           && std::abs (c.getBlue() - face.getBlue()) < 8;
}

// Rows and columns holding face-coloured pixels.
std::optional<juce::Rectangle<int>> faceBox (const juce::Image& image)
{
    // Stays empty when no pixel matches. Otherwise it grows pixel by pixel: (3, 5) and then (6, 5)
    // give x 3 and width 4.
    std::optional<juce::Rectangle<int>> box;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isFace (image.getPixelAt (x, y)))
                box = box ? box->getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
    return box;
}

std::optional<juce::Rectangle<int>> faceBoxAtOffset (float offset)
{
    juce::Image image (juce::Image::ARGB, 400, 300, true);
    juce::Graphics g (image);
    alc::LoadingOverlayComponent::paintFrame (g, image.getBounds(), background, offset);
    return faceBox (image);
}
} // namespace

TEST (LoadingOverlayBob, RisesThenFallsEightPixelsOverTwelveHundredMilliseconds)
{
    // Negative offsets move up, since y grows downwards. The period is 1200 ms, so 1500 ms repeats
    // the value at 300 ms.
    const std::pair<double, float> cases[] = { { 0.0, 0.0f },   { 300.0, -8.0f }, { 600.0, 0.0f },
                                               { 900.0, 8.0f }, { 1200.0, 0.0f }, { 1500.0, -8.0f } };
    for (const auto& [ms, offset] : cases)
        EXPECT_NEAR (alc::loadingOverlayBobOffset (ms), offset, 1.0e-4f) << ms;
}

TEST (LoadingOverlayPaint, FillsTheBackgroundAndCentresTheFaceMovedByTheOffset)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto centred = faceBoxAtOffset (0.0f);
    const auto up = faceBoxAtOffset (-8.0f);
    const auto down = faceBoxAtOffset (8.0f);
    ASSERT_TRUE (centred && up && down);

    // The middle of a 400 by 300 image is (200, 150). The face need not be symmetrical, hence the
    // tolerance, but a shift by whole pixels must move its box exactly.
    EXPECT_NEAR (centred->getCentreX(), 200, 3);
    EXPECT_NEAR (centred->getCentreY(), 150, 12);
    EXPECT_EQ (up->getY(), centred->getY() - 8);
    EXPECT_EQ (down->getY(), centred->getY() + 8);
    EXPECT_EQ (up->getX(), down->getX());

    juce::Image image (juce::Image::ARGB, 400, 300, true);
    juce::Graphics g (image);
    alc::LoadingOverlayComponent::paintFrame (g, image.getBounds(), background, 0.0f);
    // The image starts transparent, so two opposite corners in the background colour show that the
    // fill reached both ends.
    EXPECT_EQ (image.getPixelAt (0, 0), background);
    EXPECT_EQ (image.getPixelAt (399, 299), background);
}

TEST_F (OverlayOnParent, CoversTheParentOnTopAndPaintsTheFace)
{
    auto* overlay = overlayComponent();
    ASSERT_NE (overlay, nullptr);
    EXPECT_NE (overlay, &below);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), parent.getLocalBounds());

    const auto snapshot = parent.createComponentSnapshot (parent.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (5, 5), background);
    EXPECT_TRUE (faceBox (snapshot).has_value());
}

TEST_F (OverlayOnParent, ClicksPassThroughToWhatLiesBelow)
{
    // The overlay covers both points, yet hit-testing must return the component underneath.
    for (const auto& point : { parent.getLocalBounds().getCentre(), juce::Point<int> (1, 1) })
        EXPECT_EQ (parent.getComponentAt (point), &below);

    // With the lower component shrunk, only the overlay lies over (200, 150), and the click has to
    // fall through to the parent.
    below.setBounds (0, 0, 10, 10);
    EXPECT_EQ (parent.getComponentAt (200, 150), &parent);
}

TEST_F (OverlayOnParent, StaysAboveTheWebViewAddedLaterAndFollowsResizes)
{
    juce::Component webView;
    parent.addChildComponent (webView);
    webView.setBounds (parent.getLocalBounds());
    // The children are now below, the overlay and the web view, so the overlay is second from the
    // end.
    auto* overlay = parent.getChildComponent (parent.getNumChildComponents() - 2);
    ASSERT_EQ (overlayComponent(), &webView);

    parent.overlay->onWebViewAttached (webView);
    EXPECT_EQ (overlayComponent(), overlay);

    // One size larger and one smaller than the initial 400 by 300.
    for (const auto& size : { juce::Point<int> (1000, 700), juce::Point<int> (320, 200) })
    {
        parent.setSize (size.x, size.y);
        EXPECT_EQ (overlay->getBounds(), parent.getLocalBounds());
    }

    parent.overlay.reset();
    EXPECT_EQ (parent.getIndexOfChildComponent (overlay), -1);
    EXPECT_EQ (parent.getNumChildComponents(), 2);
    // The web view is local to this test, while the parent outlives it.
    parent.removeChildComponent (&webView);

    EXPECT_TRUE (log.inOrder ({ "[STARTUP] overlay (win): attached as JUCE child component",
                                "[STARTUP] overlay (win): toFront after WebView attach",
                                "[STARTUP] overlay (win): removed" }))
        << log.lines ("[STARTUP] overlay").joinIntoString ("\n");
}

// A link under the message (where to get what is missing) takes the clicks
// that land on it, and only those; it follows the overlay's size.
TEST_F (OverlayOnParent, ALinkUnderTheMessageTakesOnlyItsOwnClicks)
{
    parent.overlay->showMessage ("Something this window needs was not found.");
    parent.overlay->showLink ("Get it", "https://example.org/get-it");

    for (const auto& size : { juce::Point<int> (400, 300), juce::Point<int> (900, 1200) })
    {
        parent.setSize (size.x, size.y);
        // The parent lays out only the overlay, so the component underneath is resized by hand to
        // stay under every tested point.
        below.setBounds (parent.getLocalBounds());
        auto* overlay = overlayComponent();
        ASSERT_NE (overlay, nullptr);
        auto* link = dynamic_cast<juce::HyperlinkButton*> (overlay->getChildComponent (0));
        ASSERT_NE (link, nullptr);
        EXPECT_TRUE (link->isVisible());
        EXPECT_EQ (link->getButtonText(), "Get it");

        const auto message = alc::LoadingOverlayComponent::messageArea (parent.getLocalBounds());
        EXPECT_GE (link->getY(), message.getBottom()) << "the link overlaps the message";
        EXPECT_LE (link->getBottom(), parent.getHeight());

        // The link's bounds are relative to the overlay. They serve as parent coordinates because
        // the overlay starts at the parent's origin.
        EXPECT_EQ (parent.getComponentAt (link->getBounds().getCentre()), link);
        for (const auto& elsewhere :
             { juce::Point<int> (1, 1), message.getCentre(), parent.getLocalBounds().getCentre() })
            EXPECT_EQ (parent.getComponentAt (elsewhere), &below) << elsewhere.toString();
    }
}
