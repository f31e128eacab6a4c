#pragma once

#include <string>

struct _XDisplay; // Xlib's Display, without its macros

namespace testing_support
{
// The user's hand on the X server in DISPLAY: pointer and keys through the
// XTest extension, over a connection of its own. Each call returns once the
// server has taken the events (one round trip, well under a millisecond),
// never waiting on what they cause: the caller, often the message thread
// that has to answer them, goes straight back to its loop. (Running xdotool
// instead held that thread for 100-170 ms per click.)
//
// Open it where it is used: a connection made before a fork is not the
// child's to use.
class XTestInput
{
public:
    XTestInput();
    ~XTestInput();

    // False when there is no X server or it lacks XTest.
    bool isAvailable() const noexcept { return display != nullptr; }

    void moveTo (int screenX, int screenY);
    void moveBy (int dx, int dy);
    void press (unsigned int button = 1);
    void release (unsigned int button = 1);
    void clickAt (int screenX, int screenY, unsigned int button = 1);

    // Presses and releases one key named as a keysym ("Escape", "End", "Up").
    void key (const std::string& keysymName);
    // Types one printable ASCII character, with Shift where the keymap needs it.
    void type (char character);

    // The window manager's part when the user clicks a window: the keyboard
    // goes to it (an X window id, as a JUCE peer's native handle gives it).
    void giveKeyboardTo (unsigned long window);

    XTestInput (const XTestInput&) = delete;
    XTestInput& operator= (const XTestInput&) = delete;

private:
    void tap (unsigned long keysym);
    void sync();

    _XDisplay* display = nullptr;
};
} // namespace testing_support
