#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// Sets the modification time of a file or a folder. JUCE sets it on files
// only on Windows, where a folder must be opened with backup semantics.
bool setModificationTime (const juce::File& fileOrFolder, juce::Time when);
} // namespace testing_support
