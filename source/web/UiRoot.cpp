/*
 * Finds the UI folder by walking up from the module's path and testing each candidate on disk,
 * nearest first.
 */
#include "web/UiRoot.h"

namespace alc
{
namespace
{
    juce::File levelsAbove (juce::File file, int levels)
    {
        while (--levels >= 0)
            file = file.getParentDirectory();
        return file;
    }
} // namespace

juce::File findUiRoot (const juce::File& moduleFile)
{
    // For /p/K.vst3/Contents/bin/K.so, two levels up is /p/K.vst3/Contents, as the first step
    // merely drops the file name.
    const auto inBundle = levelsAbove (moduleFile, 2).getChildFile ("Resources/ui");
    if (inBundle.isDirectory())
        return inBundle;

    for (const auto levels : { 5, 4 })
        if (const auto candidate = levelsAbove (moduleFile, levels).getChildFile ("Resources/ui");
            candidate.isDirectory())
            return candidate;

    return inBundle;
}

juce::File findUiRoot() { return findUiRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile)); }
} // namespace alc
