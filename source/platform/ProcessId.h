#pragma once

namespace alc
{
// The id of the process the plug-in runs in (the host's): _getpid on Windows,
// getpid elsewhere.
int currentProcessId();
} // namespace alc
