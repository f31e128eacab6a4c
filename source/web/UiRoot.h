#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The folder with the page's files, found from the plug-in module's own
// location: <module>/../../Resources/ui (Contents/Resources/ui of an
// installed bundle), else the same five and then four folders above the
// module. When none is a folder, the first (missing) one, so every file
// lookup fails and the fallback page is served.
juce::File findUiRoot (const juce::File& moduleFile);

// The same for the running module (currentExecutableFile).
juce::File findUiRoot();
} // namespace alc
