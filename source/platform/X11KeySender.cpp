/*
 * Turns a virtual-key code into a synthetic X11 key event and sends it to the host's top-level
 * window. forwardKeyToHostWindow supplies JUCE's display connection and holds its lock,
 * sendKeyToHostTopLevel translates the key and fills in the event, and findHostTopLevelWindow
 * climbs the window tree to choose the receiver. The two functions in alc::x11 take no lock
 * themselves, so locking a shared connection is up to their caller.
 */
#if defined(__linux__) || defined(__FreeBSD__)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/KeyForwarding.h"
#include "platform/X11KeySender.h"

namespace alc::x11
{
namespace
{
    // juce_gui_basics undefines Xlib's KeyPress macro (it clashes with juce::KeyPress).
    constexpr int keyPressEventType = 2;
    constexpr int keyReleaseEventType = 3;
    constexpr int maxTreeDepth = 64;

    bool hasProperty (::Display* display, ::Window window, ::Atom property)
    {
        auto* x = juce::X11Symbols::getInstance();
        ::Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A requested length of zero fetches no contents; the type alone tells whether the
        // property exists, as it is None for a missing one.
        const auto status = x->xGetWindowProperty (
            display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
        if (data != nullptr)
            x->xFree (data);
        return status == Success && type != None;
    }
} // namespace

unsigned long findHostTopLevelWindow (void* displayHandle, unsigned long window)
{
    auto* display = static_cast<::Display*> (displayHandle);
    auto* x = juce::X11Symbols::getInstance();
    if (display == nullptr || window == 0)
        return 0;

    // Only look for WM_STATE if some window manager created the atom.
    const auto wmState = x->xInternAtom (display, "WM_STATE", True);
    ::Window current = window, client = 0;

    for (int depth = 0; depth < maxTreeDepth; ++depth)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (display, current, &root, &parent, &children, &count) == 0)
            return 0;
        // Only the parent matters here, but Xlib allocates the child list on each query, so it is
        // freed at every level.
        if (children != nullptr)
            x->xFree (children);

        // Later matches overwrite earlier ones, so the highest marked window wins. With editor,
        // marked window, unmarked frame and root, the result is the marked window, not the frame.
        if (wmState != None && hasProperty (display, current, wmState))
            client = current;

        if (parent == 0 || parent == root)
            return client != 0 ? client : current;

        current = parent;
    }
    return client;
}

bool sendKeyToHostTopLevel (void* displayHandle, unsigned long window, int virtualKey, bool keyDown)
{
    auto* display = static_cast<::Display*> (displayHandle);
    auto* x = juce::X11Symbols::getInstance();

    const auto keysym = keysymForVirtualKey (virtualKey);
    if (display == nullptr || keysym == 0)
        return false;

    // The keycode depends on the keyboard mapping of this display; 0 means that no key there
    // produces the keysym.
    const auto keycode = x->xKeysymToKeycode (display, (::KeySym) keysym);
    const auto target = findHostTopLevelWindow (display, window);
    if (keycode == 0 || target == 0)
        return false;

    ::XEvent event {};
    auto& key = event.xkey;
    key.type = keyDown ? keyPressEventType : keyReleaseEventType;
    key.display = display;
    key.window = target;
    key.root = x->xRootWindow (display, x->xDefaultScreen (display));
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.state = 0;
    key.keycode = keycode;
    key.same_screen = True;

    const long mask = keyDown ? KeyPressMask : KeyReleaseMask;
    const auto sent = x->xSendEvent (display, target, True, mask, &event);
    // Xlib buffers requests, so without the flush the event could sit in this process until some
    // later call.
    x->xFlush (display);
    // Nonzero means the request was put together and queued, not that the host acted on the key.
    return sent != 0;
}
} // namespace alc::x11

namespace alc
{
bool forwardKeyToHostWindow (void* editorWindow, int virtualKey, bool keyDown)
{
    if (editorWindow == nullptr || virtualKey == 0)
        return false;

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    return x11::sendKeyToHostTopLevel (
        display, (unsigned long) (juce::pointer_sized_uint) editorWindow, virtualKey, keyDown);
}
} // namespace alc

#endif
