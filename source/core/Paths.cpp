/*
 * Joins the fixed names to JUCE's special locations; each call only computes a path and creates
 * nothing, so a returned folder need not exist yet.
 */
#include "core/Paths.h"

namespace alc::paths
{
juce::File productDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (productFolderName);
}

juce::File makerMusicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile (makerFolderName);
}

juce::File defaultLibraryFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile (libraryFolderPath);
}

juce::File trackCacheRoot() { return productDataFolder().getChildFile (trackCacheFolderName); }
} // namespace alc::paths
