#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace alc::webview
{
// The helper executable's file: next to the module (the .so inside the
// bundle, or the Standalone app).
juce::File findHelperExecutable();

struct SpawnedHelper
{
    pid_t pid = -1;
    int socket = -1; // the plug-in's end, non-blocking, close-on-exec
};

// Starts the helper with the other end of a fresh socket pair as its fd 3 and
// nothing else inherited, `arguments` after its own. Returns without waiting
// for it; pid -1 on failure, with the reason in `error`.
SpawnedHelper spawnHelper (const juce::File& executable, juce::String& error, const juce::StringArray& arguments = {});

// Hands a helper whose socket has been closed to the process-wide reaper,
// which collects it without blocking the caller and kills it if it has not
// exited within `graceMs`.
void reapHelper (pid_t pid, int graceMs = 3000);
} // namespace alc::webview
