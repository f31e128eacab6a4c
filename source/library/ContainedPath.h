#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Path text for `relative` (forward slashes) taken from `folder`, with "."
// and ".." steps and doubled slashes folded away by the text alone. A leading
// slash starts from the root (on Windows either slash, and a drive letter with
// its colon names that drive's root); "~" is a name like any other, never the
// home folder that juce::File would make of it. The result is absolute.
juce::String joinedPathText (const juce::File& folder, const juce::String& relative);

// The full path of an existing file or folder with every symbolic link on
// the way resolved; empty when it does not exist.
juce::String resolvedPathText (const juce::File& file);

// Whether a resolved path lies strictly below a resolved folder.
bool liesBelow (const juce::String& resolvedPath, const juce::String& resolvedFolder);
} // namespace alc
