#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace testing_support
{
// A track folder in the cache laid out from relative entries: a trailing "/"
// makes a folder, anything else a file holding `fileText`.
juce::File makeTrackFolder (const juce::String& trackId,
                            std::initializer_list<const char*> entries,
                            const juce::String& fileText = "x");
} // namespace testing_support
