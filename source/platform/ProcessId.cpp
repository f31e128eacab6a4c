/*
 * Gives this process's id and tells whether another id is still in use, answering yes whenever the
 * system does not clearly say that the process is gone.
 */
#include "platform/ProcessId.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#include <process.h>
#include <windows.h>
#else
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

namespace alc
{
int currentProcessId()
{
#if JUCE_WINDOWS
    return _getpid();
#else
    return static_cast<int> (getpid());
#endif
}

bool isProcessRunning (int processId)
{
    // To kill, zero and negative ids mean groups of processes, so none is passed on.
    if (processId <= 0)
        return true;
#if JUCE_WINDOWS
    const auto process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) processId);
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD exitCode = 0;
    const auto running = GetExitCodeProcess (process, &exitCode) == 0 || exitCode == STILL_ACTIVE;
    CloseHandle (process);
    return running;
#else
    // Signal 0 checks for the process without signalling it.
    return kill (static_cast<pid_t> (processId), 0) == 0 || errno != ESRCH;
#endif
}
} // namespace alc
