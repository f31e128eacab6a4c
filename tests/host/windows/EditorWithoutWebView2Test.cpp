// The built bundle's editor, hosted on a Windows without the WebView2 runtime
// (as wine is): the window tells the user what is missing and where to get
// it. What the screen shows of the window goes into the test artefacts.
#include "support/host/EditorWindow.h"
#include "support/host/PluginHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>

namespace
{
juce::String pluginLog()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Kolvane")
        .getChildFile ("diagnostics.log")
        .loadFileAsString();
}

// The window as the screen shows it, its child windows (the plug-in's own
// editor is one) included.
juce::Image grabFromScreen (HWND window)
{
    RECT area {};
    GetWindowRect (window, &area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return {};

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);
    void* bits = nullptr;
    auto* bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);

    juce::Image image (juce::Image::RGB, width, height, false);
    const auto* pixels = static_cast<const juce::uint8*> (bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = pixels + (y * width + x) * 4; // blue, green, red, unused
            image.setPixelAt (x, y, juce::Colour (p[2], p[1], p[0]));
        }

    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return image;
}

int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += std::abs (c.getRed() - colour.getRed()) + std::abs (c.getGreen() - colour.getGreen())
                         + std::abs (c.getBlue() - colour.getBlue())
                     < 24;
        }
    return count;
}
} // namespace

TEST (BundleEditorWithoutWebView2, TellsWhatIsMissingAndWhereToGetIt)
{
    testing_support::ScopedHostJuce juce;
    testing_support::PluginHost host;
    ASSERT_TRUE (host.isLoaded()) << host.getLoadError();

    auto window = std::make_unique<testing_support::EditorWindow> (host.getInstance().createEditorIfNeeded());
    const auto told = []
    { return pluginLog().contains ("[WEBVIEW] overlay shown: This window needs the Microsoft Edge WebView2 Runtime"); };
    for (int i = 0; i < 200 && ! told(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto log = pluginLog();
    EXPECT_TRUE (told()) << log;
    EXPECT_TRUE (log.contains ("[WEBVIEW] WebView2 not available: WebView2Loader.dll not found")) << log;
    EXPECT_FALSE (log.contains ("[WEBVIEW] starting WebView2")) << log;

    // A few frames, so that the overlay has painted its message.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto picture = grabFromScreen (static_cast<HWND> (peer->getNativeHandle()));
    ASSERT_TRUE (picture.isValid());

    const auto artefacts = juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile ("windows-bundle-editor-without-webview2.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    std::cout << "[ARTEFACT] " << file.getFullPathName() << std::endl;

    // The overlay's background, its message's grey and its link's violet.
    const auto area = picture.getWidth() * picture.getHeight();
    EXPECT_GT (pixelsNear (picture, juce::Colour (0xff151517)), area / 2);
    EXPECT_GT (pixelsNear (picture, juce::Colour (0xffedecec)), 50);
    EXPECT_GT (pixelsNear (picture, juce::Colour (0xffc4b5fd)), 50);

    window.reset();
}
