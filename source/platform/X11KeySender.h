#pragma once

// Linux half of key forwarding, on any X connection (tests bring their own).
namespace alc::x11
{
// The host's top-level window above `window`: the highest ancestor that a
// window manager marked as a client (WM_STATE), else the child of the root.
// 0 when the window tree cannot be read.
unsigned long findHostTopLevelWindow (void* display, unsigned long window);

// Sends a KeyPress or KeyRelease for the virtual-key code to the host's
// top-level window above `window`. False when the key has no keysym or
// keycode here, or no top-level window was found.
bool sendKeyToHostTopLevel (void* display, unsigned long window, int virtualKey, bool keyDown);
} // namespace alc::x11
