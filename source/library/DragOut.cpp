/*
 * Picks the file to drag for a cached track by trying lookups from most to least specific, each
 * falling through to the next when it finds nothing. The result carries a flag saying whether the
 * file came from a pack. Choosing does not check that samples exist; hasSamplesBeside is the
 * separate test for that, applied to the chosen file.
 */
#include "library/DragOut.h"

#include "diagnostics/DiagLog.h"
#include "library/TrackCache.h"

namespace alc
{
namespace
{
    constexpr const char* samplesFolderName = "Samples";

    juce::File firstFileDirectlyIn (const juce::File& folder, const char* wildcard)
    {
        // The search does not descend, so a set or clip in a subfolder is not picked here.
        auto found = folder.findChildFiles (juce::File::findFiles, false, wildcard, juce::File::FollowSymlinks::no);
        found.sort();
        return found.isEmpty() ? juce::File() : found.getFirst();
    }

    CachedDragChoice preferredFile (const juce::File& trackFolder, const juce::String& fileName)
    {
        // The name is checked before it is joined, because getChildFile resolves ".." and accepts
        // absolute paths, which could lead out of the track folder.
        if (! isValidCacheFileName (fileName))
            return {};

        const auto file = trackFolder.getChildFile (fileName);
        if (! file.existsAsFile())
            return {};

        return { file, trackFolder.getChildFile (samplesFolderName).isDirectory() };
    }
} // namespace

CachedDragChoice chooseCachedDragFile (const juce::String& trackId, const juce::String& preferredFileName)
{
    const auto trackFolder = getTrackCacheFolder (trackId);
    if (trackFolder == juce::File())
        return {};

    if (preferredFileName.isNotEmpty())
    {
        if (const auto preferred = preferredFile (trackFolder, preferredFileName); preferred.file != juce::File())
        {
            diagLog ("[DRAG] preferred-filename hit: " + preferred.file.getFullPathName()
                     + (preferred.packFormat ? " (pack)" : " (loose)"));
            return preferred;
        }

        diagLog ("[DRAG] preferred-filename '" + preferredFileName + "' not in cache, falling back to default lookup");
    }

    if (const auto packFolder = findCachedPackFolder (trackId); packFolder != juce::File())
    {
        auto file = firstFileDirectlyIn (packFolder, "*.als");
        if (file == juce::File())
            file = firstFileDirectlyIn (packFolder, "*.alc");

        // Logged before the test, so an empty path in this line means the pack folder held neither
        // kind of file and the clip lookup comes next.
        diagLog ("[DRAG] element file: " + file.getFullPathName());
        if (file != juce::File())
            return { file, true };
    }

    const auto clip = findCachedClip (trackId);
    if (! clip.existsAsFile())
        return {};

    // A clip deeper than the track folder belongs to an unpacked pack.
    if (clip.getParentDirectory().getFileName() != trackId)
    {
        // For the id "t1", "t1/a.alc" is loose, while the parent of "t1/Pack/a.alc" is "Pack", so
        // that clip counts as pack format.
        diagLog ("[DRAG] loose-fallback resolved pack-format file: " + clip.getFullPathName());
        return { clip, true };
    }

    diagLog ("[DRAG] loose file: " + clip.getFullPathName());
    return { clip, false };
}

bool hasSamplesBeside (const juce::File& file)
{
    const auto samples = file.getParentDirectory().getChildFile (samplesFolderName);
    if (! samples.isDirectory())
        return false;

    // The first file found is enough; a large pack is not listed whole.
    for (const auto& entry : juce::RangedDirectoryIterator (samples, true, "*", juce::File::findFiles))
    {
        // The iterator walks lazily, so returning on the first entry ends the scan.
        juce::ignoreUnused (entry);
        return true;
    }
    return false;
}
} // namespace alc
