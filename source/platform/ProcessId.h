#pragma once

namespace alc
{
// The id of the process the plug-in runs in (the host's): _getpid on Windows,
// getpid elsewhere.
int currentProcessId();

// Whether a process with this id runs now (ids are reused, so a yes may name
// another program). True when that cannot be told.
bool isProcessRunning (int processId);
} // namespace alc
