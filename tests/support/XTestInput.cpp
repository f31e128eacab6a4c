/*
 * Sends synthetic pointer and keyboard events to the X server over one private connection. The
 * constructor leaves display null when the server or the XTest extension is missing, and the
 * public calls then do nothing, so tap() and sync() can rely on an open display. Xlib only queues
 * requests, which is why calls that send something end in sync().
 */
#include "support/XTestInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testing_support
{
XTestInput::XTestInput() : display (XOpenDisplay (nullptr))
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (display != nullptr && ! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (display);
        display = nullptr;
    }
}

XTestInput::~XTestInput()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void XTestInput::moveTo (int screenX, int screenY)
{
    if (display == nullptr)
        return;
    // Screen -1 means the one the pointer is already on.
    XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
    sync();
}

void XTestInput::moveBy (int dx, int dy)
{
    if (display == nullptr)
        return;
    XTestFakeRelativeMotionEvent (display, dx, dy, CurrentTime);
    sync();
}

void XTestInput::press (unsigned int button)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (display, button, True, CurrentTime);
    sync();
}

void XTestInput::release (unsigned int button)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (display, button, False, CurrentTime);
    sync();
}

void XTestInput::clickAt (int screenX, int screenY, unsigned int button)
{
    if (display == nullptr)
        return;
    // In one request stream: the server moves the pointer before it presses,
    // so the press lands where the pointer now is.
    XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
    XTestFakeButtonEvent (display, button, True, CurrentTime);
    XTestFakeButtonEvent (display, button, False, CurrentTime);
    sync();
}

void XTestInput::key (const std::string& keysymName)
{
    if (display != nullptr)
        tap (XStringToKeysym (keysymName.c_str()));
}

void XTestInput::type (char character)
{
    // Printable Latin-1 keysyms are the characters' own codes.
    if (display != nullptr && character >= ' ' && character <= '~')
        tap ((unsigned long) (unsigned char) character);
}

void XTestInput::tap (unsigned long keysym)
{
    // An unknown key name arrives as NoSymbol and a keysym on no key gives code 0; both are
    // dropped without sending anything.
    const auto code = XKeysymToKeycode (display, keysym);
    if (keysym == NoSymbol || code == 0)
        return;

    // Level 0 is the plain key and level 1 the shifted one. On a US layout 'A' finds 'a' at level
    // 0 and itself at level 1, so Shift is held around the key; 'a' matches level 0 and goes
    // alone.
    const auto shifted =
        XkbKeycodeToKeysym (display, code, 0, 0) != keysym && XkbKeycodeToKeysym (display, code, 0, 1) == keysym;
    const auto shift = XKeysymToKeycode (display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent (display, shift, True, CurrentTime);
    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent (display, shift, False, CurrentTime);
    sync();
}

void XTestInput::giveKeyboardTo (unsigned long window)
{
    if (display == nullptr)
        return;
    XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime);
    sync();
}

// Flushes the queue and waits until the server has processed it; False keeps events already
// received instead of discarding them.
void XTestInput::sync() { XSync (display, False); }
} // namespace testing_support
