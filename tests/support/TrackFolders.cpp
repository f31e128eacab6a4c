/*
 * Builds a track's cache folder on disk from a list of relative paths and hands back its root, so
 * a test starts from a known layout.
 */
#include "support/TrackFolders.h"

#include "library/TrackCache.h"

namespace testing_support
{
juce::File makeTrackFolder (const juce::String& trackId,
                            std::initializer_list<const char*> entries,
                            const juce::String& fileText)
{
    const auto folder = alc::getTrackCacheFolder (trackId);
    folder.createDirectory();
    for (const auto* entry : entries)
    {
        const juce::String path (entry);
        if (path.endsWith ("/"))
            folder.getChildFile (path.dropLastCharacters (1)).createDirectory();
        else
        {
            // Parents are made first, so "a/b.txt" needs no "a/" entry before it.
            folder.getChildFile (path).getParentDirectory().createDirectory();
            folder.getChildFile (path).replaceWithText (fileText);
        }
    }
    return folder;
}
} // namespace testing_support
