#pragma once

#include <cstdint>

namespace alc
{
// The page names keys by Windows virtual-key code. These translate a code
// into what each platform's host window understands.

#ifndef _WIN32
// The X11 keysym for a virtual-key code on a US layout, or 0 for a code
// with no counterpart (such a key is not forwarded).
unsigned long keysymForVirtualKey (int virtualKey) noexcept;
#endif

// lParam of WM_KEYDOWN / WM_KEYUP: repeat count 1, the scan code in bits
// 16 and up, and for a key-up the previous-state and transition bits 30, 31.
std::uint32_t keyMessageLParam (unsigned int scanCode, bool keyDown) noexcept;

// Sends the key to the top-level window of the host that holds the native
// window `editorWindow` (the editor's peer): an X Window on Linux, an HWND
// on Windows. Returns false when nothing was sent.
bool forwardKeyToHostWindow (void* editorWindow, int virtualKey, bool keyDown);
} // namespace alc
