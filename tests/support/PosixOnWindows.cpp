/*
 * Finds the parent's id by walking a snapshot of the running processes to this process's own
 * entry.
 */
#include "support/PosixOnWindows.h"

#if defined(_WIN32)
#include <windows.h>

#include <tlhelp32.h>

int getppid()
{
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;

    PROCESSENTRY32W entry {};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof (entry);
    // Stays 0 if no entry matches.
    int parent = 0;
    for (auto found = Process32FirstW (snapshot, &entry); found; found = Process32NextW (snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
        {
            parent = (int) entry.th32ParentProcessID;
            break;
        }
    CloseHandle (snapshot);
    return parent;
}
#endif
