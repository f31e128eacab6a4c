#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
namespace alc::webview
{
// The web view on Windows runs inside the host's process: there is no helper
// to start ahead, so holding the chance of a window does nothing.
inline void holdSpareHelper() {}
inline void releaseSpareHelper() {}
inline void dropSpareHelper() {}
} // namespace alc::webview
#else
#include "webview/HelperProcess.h"

namespace alc::webview
{
// A helper started ahead of the window that will need it, its engine (web
// context, web and network processes) warming up meanwhile: the next web view
// takes it up instead of starting its own. At most one waits at a time, and
// only while something holds the chance of a window (an instance); when the
// last hold goes, a helper still waiting is closed. Any thread.
void holdSpareHelper();
void releaseSpareHelper();

// Starts the spare unless one waits already or nothing holds.
void prepareSpareHelper (const juce::File& executable, const juce::File& dataFolder, const juce::File& cacheFolder);

// Closes the waiting helper, if any (no window came for it).
void dropSpareHelper();

// The waiting helper, or pid -1 when there is none (or it died waiting).
SpawnedHelper takeSpareHelper();
} // namespace alc::webview
#endif
