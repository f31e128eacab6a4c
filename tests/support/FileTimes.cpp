/*
 * Stamps a file or folder through a Win32 handle on Windows and through JUCE elsewhere, reporting
 * failure as false.
 */
#include "support/FileTimes.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace testing_support
{
bool setModificationTime (const juce::File& fileOrFolder, juce::Time when)
{
#if JUCE_WINDOWS
    // OPEN_EXISTING makes a missing path fail here rather than be created.
    const auto handle = CreateFileW (fileOrFolder.getFullPathName().toWideCharPointer(),
                                     FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // 100 ns steps since 1601, JUCE's milliseconds since 1970.
    const auto ticks = (ULONGLONG) (when.toMilliseconds() + 11644473600000LL) * 10000ULL;
    FILETIME modified;
    // The count is split into low and high 32-bit halves: time 0 in JUCE gives 116444736000000000
    // ticks.
    modified.dwLowDateTime = (DWORD) ticks;
    modified.dwHighDateTime = (DWORD) (ticks >> 32);
    // Null leaves the creation and access times as they were.
    const bool ok = SetFileTime (handle, nullptr, nullptr, &modified) != 0;
    CloseHandle (handle);
    return ok;
#else
    return fileOrFolder.setLastModificationTime (when);
#endif
}
} // namespace testing_support
