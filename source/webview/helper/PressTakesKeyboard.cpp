#include "PressTakesKeyboard.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <string>

namespace helper
{
namespace
{
    constexpr const char* pressedHandlerName = "pagePressed";

    void selectButtons (XIEventMask& mask, unsigned char* bits)
    {
        XISetMask (bits, XI_ButtonPress);
        XISetMask (bits, XI_ButtonRelease);
        XISetMask (bits, XI_Motion);
        mask.mask = bits;
        mask.mask_len = XIMaskLen (XI_LASTEVENT);
    }
} // namespace

PressTakesKeyboard::PressTakesKeyboard (GtkWidget* plugToFocus, WebKitWebView* webView, const char* world)
    : plug (plugToFocus), view (webView)
{
    keyHandlers[0] = g_signal_connect (view, "key-press-event", G_CALLBACK (onKey), this);
    keyHandlers[1] = g_signal_connect (view, "key-release-event", G_CALLBACK (onKey), this);
    hearPagePresses (world);

    auto* gdkWindow = gtk_widget_get_window (plug);
    if (gdkWindow == nullptr || ! GDK_IS_X11_WINDOW (gdkWindow))
        return;

    display = gdk_window_get_display (gdkWindow);
    window = GDK_WINDOW_XID (gdkWindow);
    auto* x = GDK_DISPLAY_XDISPLAY (display);

    int event = 0, error = 0;
    if (! XQueryExtension (x, "XInputExtension", &inputOpcode, &event, &error)
        || ! XIGetClientPointer (x, None, &pointer))
    {
        inputOpcode = -1;
        return;
    }

    unsigned char bits[XIMaskLen (XI_LASTEVENT)] = {};
    XIEventMask mask { pointer, 0, nullptr };
    selectButtons (mask, bits);
    XIGrabModifiers anyModifier { static_cast<int> (XIAnyModifier), 0 };

    // Owner events: the page's windows get the pointer as they would without
    // the grab. Pointer and keyboard both wait (synchronous) until onXEvent
    // lets them go: with the pointer left running, the button's release
    // would end the grab and thaw the keyboard by itself, and keys typed
    // right after a quick click would go wherever the focus was while this
    // process had not yet taken the press (a busy machine: tens of ms).
    // The price: the pointer waits for as long as this process takes to
    // read the press (onXEvent sees it before GTK does, and lets go first).
    gdk_x11_display_error_trap_push (display);
    XIGrabButton (x,
                  pointer,
                  static_cast<int> (XIAnyButton),
                  window,
                  None,
                  XIGrabModeSync,
                  XIGrabModeSync,
                  True,
                  &mask,
                  1,
                  &anyModifier);
    gdk_x11_display_error_trap_pop_ignored (display);

    gdk_window_add_filter (nullptr, onXEvent, this);
}

PressTakesKeyboard::~PressTakesKeyboard()
{
    if (holdTimer != 0)
        g_source_remove (holdTimer);
    for (auto* event : heldKeys)
        gdk_event_free (event);
    for (const auto handler : keyHandlers)
        g_signal_handler_disconnect (view, handler);
    if (pressedHandler != 0)
        g_signal_handler_disconnect (webkit_web_view_get_user_content_manager (view), pressedHandler);

    if (inputOpcode < 0)
        return;
    gdk_window_remove_filter (nullptr, onXEvent, this);
    XIGrabModifiers anyModifier { static_cast<int> (XIAnyModifier), 0 };
    gdk_x11_display_error_trap_push (display);
    XIUngrabButton (GDK_DISPLAY_XDISPLAY (display), pointer, static_cast<int> (XIAnyButton), window, 1, &anyModifier);
    gdk_x11_display_error_trap_pop_ignored (display);
}

GdkFilterReturn PressTakesKeyboard::onXEvent (GdkXEvent* xevent, GdkEvent*, gpointer selfPtr)
{
    auto& self = *static_cast<PressTakesKeyboard*> (selfPtr);
    const auto& cookie = static_cast<XEvent*> (xevent)->xcookie;
    if (cookie.type != GenericEvent || cookie.extension != self.inputOpcode || cookie.evtype != XI_ButtonPress)
        return GDK_FILTER_CONTINUE;

    // The focus first, then the held keys: they go to the page, in order.
    auto* x = GDK_DISPLAY_XDISPLAY (self.display);
    gdk_x11_display_error_trap_push (self.display);
    XSetInputFocus (x, self.window, RevertToParent, CurrentTime);
    XIAllowEvents (x, self.pointer, XIAsyncDevice, CurrentTime);
    XIAllowEvents (x, self.pointer, XIAsyncPairedDevice, CurrentTime);
    XFlush (x);
    gdk_x11_display_error_trap_pop_ignored (self.display);

    // The plug is told it has the focus now, ahead of the press, not when the
    // server's focus news comes after it: the page then handles the press in a
    // focused view and keeps the caret where the press put it.
    if (! gtk_window_has_toplevel_focus (GTK_WINDOW (self.plug)))
    {
        auto* focus = gdk_event_new (GDK_FOCUS_CHANGE);
        focus->focus_change.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (self.plug)));
        focus->focus_change.send_event = TRUE;
        focus->focus_change.in = TRUE;
        gtk_widget_event (self.plug, focus);
        gdk_event_free (focus);
    }
    self.holdKeys();
    return GDK_FILTER_CONTINUE;
}

void PressTakesKeyboard::hearPagePresses (const char* world)
{
    auto* content = webkit_web_view_get_user_content_manager (view);
    const auto source = std::string ("window.addEventListener('mouseup', function () { "
                                     "window.webkit.messageHandlers.")
                        + pressedHandlerName + ".postMessage(''); }, true);";
    auto* script = webkit_user_script_new_for_world (source.c_str(),
                                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     world,
                                                     nullptr,
                                                     nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);

    const auto signal = std::string ("script-message-received::") + pressedHandlerName;
    pressedHandler = g_signal_connect (content, signal.c_str(), G_CALLBACK (onPagePressed), this);
    webkit_user_content_manager_register_script_message_handler_in_world (content, pressedHandlerName, world);
}

void PressTakesKeyboard::holdKeys()
{
    holding = true;
    if (holdTimer != 0)
        g_source_remove (holdTimer);
    holdTimer = g_timeout_add (
        holdLimitMs,
        +[] (gpointer selfPtr) -> gboolean
        {
            auto& self = *static_cast<PressTakesKeyboard*> (selfPtr);
            self.holdTimer = 0;
            self.releaseKeys();
            return G_SOURCE_REMOVE;
        },
        this);
}

void PressTakesKeyboard::releaseKeys()
{
    holding = false;
    if (holdTimer != 0)
        g_source_remove (holdTimer);
    holdTimer = 0;

    // Handled by the page's process after the press, which it has by now.
    replaying = true;
    auto keys = std::move (heldKeys);
    heldKeys.clear();
    for (auto* event : keys)
    {
        gtk_widget_event (GTK_WIDGET (view), event);
        gdk_event_free (event);
    }
    replaying = false;
}

gboolean PressTakesKeyboard::onKey (GtkWidget*, GdkEvent* event, gpointer selfPtr)
{
    auto& self = *static_cast<PressTakesKeyboard*> (selfPtr);
    if (! self.holding || self.replaying)
        return FALSE;
    self.heldKeys.push_back (gdk_event_copy (event));
    return TRUE;
}

void PressTakesKeyboard::onPagePressed (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer selfPtr)
{
    static_cast<PressTakesKeyboard*> (selfPtr)->releaseKeys();
}
} // namespace helper
