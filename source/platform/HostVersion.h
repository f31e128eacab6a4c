#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Version of the executable that hosts the plug-in; 0 and 0 when unknown.
struct HostVersion
{
    int major = 0, minor = 0;
};

// Reads the host executable's version every time it is called; any thread.
// Windows reads the executable's ProductVersion resource; Linux has no such
// resource, so there the version is always unknown.
HostVersion readHostVersion();

// Parses a ProductVersion text like "%d.%d": leading integers only, text
// after the second number ignored. "12.1.5" -> 12.1, "11" -> 11.0,
// "v12" -> 0.0.
HostVersion parseProductVersion (const juce::String& text);

// "major.minor" when major is greater than 0, otherwise empty.
juce::String hostVersionText (HostVersion version);
} // namespace alc
