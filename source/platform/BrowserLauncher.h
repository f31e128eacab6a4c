#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Starts the desktop's default browser on url. The link is only ever an
// argument, never part of a command line, so quotes, "$(...)" or backticks in
// it run nothing; the browser inherits none of the host's open files and no
// child process is left behind. Returns false when it could not start.
// Every link the plug-in opens goes through here.
bool launchInDefaultBrowser (const juce::String& url);
} // namespace alc
