// Windows only: page keys posted to the host's top-level window as key messages.
#include "platform/KeyForwarding.h"

#include <windows.h>

namespace alc
{
bool forwardKeyToHostWindow (void* editorWindow, int virtualKey, bool keyDown)
{
    if (editorWindow == nullptr || virtualKey == 0)
        return false;

    auto root = static_cast<HWND> (editorWindow);
    while (auto parent = GetParent (root))
        root = parent;

    const auto scanCode = MapVirtualKeyA (static_cast<UINT> (virtualKey), MAPVK_VK_TO_VSC);
    const auto lParam = static_cast<LPARAM> (keyMessageLParam (scanCode, keyDown));
    PostMessageA (root, keyDown ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM> (virtualKey), lParam);
    return true;
}
} // namespace alc
