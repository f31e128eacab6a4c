#pragma once

// The keyboard moves to the page with the button press itself. Asked for
// over XEmbed, it would come a round trip through the plug-in's message
// thread later, and keys typed in between (right after a click into a text
// field) would reach the host, where a letter is a command. A passive grab on
// the plug holds the keyboard's and the pointer's events in the X server from
// the press until this process has taken the focus, so none of them is
// delivered elsewhere, however soon the button goes up and however long this
// process takes to hear of the press.
// WebKit sends the press to the page's process behind any pointer motion still
// being handled there, and keys ahead of it: keys that come after a press wait
// here until the page has seen it (or at most holdLimitMs), so that they land
// where the press put the focus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace helper
{
class PressTakesKeyboard
{
public:
    // plug: realised; its X window takes the focus on every press inside it.
    // world: the script world in which it hears of the page's presses.
    PressTakesKeyboard (GtkWidget* plug, WebKitWebView* view, const char* world);
    ~PressTakesKeyboard();

    PressTakesKeyboard (const PressTakesKeyboard&) = delete;
    PressTakesKeyboard& operator= (const PressTakesKeyboard&) = delete;

private:
    static constexpr guint holdLimitMs = 250;

    static GdkFilterReturn onXEvent (GdkXEvent* xevent, GdkEvent*, gpointer self);
    static gboolean onKey (GtkWidget*, GdkEvent* event, gpointer self);
    static void onPagePressed (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    void hearPagePresses (const char* world);
    void holdKeys();
    void releaseKeys();

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<GdkEvent*> heldKeys;
    bool holding = false;
    bool replaying = false;
    guint holdTimer = 0;
    gulong keyHandlers[2] {};
    gulong pressedHandler = 0;

    GdkDisplay* display = nullptr;
    unsigned long window = 0;
    int pointer = 0;
    int inputOpcode = -1; // the XInput extension's; -1 without it
};
} // namespace helper
