// The tests' hand under X: a click lands where it is aimed, and typed
// characters arrive as themselves, shifted or not, in order.
#include "support/XTestInput.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would change its declarations.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

namespace
{
using testing_support::XTestInput;

// A plain window on a private server, DISPLAY pointing at it.
class XTestInputOnAWindow : public ::testing::Test
{
protected:
    // The order matters: XOpenDisplay (nullptr) reads DISPLAY, and the events are selected before
    // the window is mapped, as the server does not keep an Expose nobody asked for.
    void SetUp() override
    {
        ASSERT_FALSE (server.displayName().empty()) << "no X server";
        setenv ("DISPLAY", server.displayName().c_str(), 1);
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 100, 80, 200, 150, 0, 0, 0);
        XSelectInput (display, window, ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask);
        XMapWindow (display, window);
        // The first Expose shows that the window is viewable; XSetInputFocus on one that is not is
        // a BadMatch error, which ends the process by default.
        for (XEvent e; XNextEvent (display, &e), e.type != Expose;)
        {
        }
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped before the display was opened.
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Blocks until an event of this type comes and drops the others on the way, so callers ask in
    // the order the events happen.
    XEvent next (int type)
    {
        XEvent e {};
        do
            XNextEvent (display, &e);
        while (e.type != type);
        return e;
    }

    testing_support::PrivateXServer server { "640x480x24" };
    Display* display = nullptr;
    Window window = 0;
};

TEST_F (XTestInputOnAWindow, AClickLandsWhereItIsAimed)
{
    XTestInput input;
    ASSERT_TRUE (input.isAvailable());
    // The window's corner is at (100, 80) on the screen, so (130, 100) is (30, 20) within it.
    input.clickAt (130, 100);
    const auto pressed = next (ButtonPress).xbutton;
    EXPECT_EQ (pressed.x, 30);
    EXPECT_EQ (pressed.y, 20);
    EXPECT_EQ (pressed.button, 1u);
    EXPECT_EQ (next (ButtonRelease).xbutton.x, 30);

    input.moveTo (110, 90);
    input.press (3);
    // Button 3 goes down at (10, 10) in the window; this move makes it (15, 17) for the release.
    input.moveBy (5, 7);
    input.release (3);
    EXPECT_EQ (next (ButtonPress).xbutton.x, 10);
    const auto released = next (ButtonRelease).xbutton;
    EXPECT_EQ (released.button, 3u);
    EXPECT_EQ (released.x, 15);
    EXPECT_EQ (released.y, 17);
}

TEST_F (XTestInputOnAWindow, TypedCharactersArriveAsThemselves)
{
    XTestInput input;
    const std::string text = "loop 12 A!~?";
    for (const auto c : text)
        input.type (c);
    input.key ("Escape");

    std::string received;
    for (;;)
    {
        auto pressed = next (KeyPress).xkey;
        KeySym keysym = 0;
        char buffer[8] {};
        const auto length = XLookupString (&pressed, buffer, sizeof (buffer), &keysym, nullptr);
        if (keysym == XK_Escape)
            break;
        // Shift arrives as a key press of its own; XLookupString has already applied it to the
        // character that follows.
        if (keysym != XK_Shift_L)
            received.append (buffer, (size_t) length);
    }
    EXPECT_EQ (received, text);
}
} // namespace
