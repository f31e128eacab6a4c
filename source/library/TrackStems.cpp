#include "library/TrackStems.h"

#include "library/ContainedPath.h"
#include "library/TrackCache.h"

namespace alc
{
namespace
{
    const juce::StringArray stemExtensions { "wav", "ogg", "flac", "aif", "aiff" };

    bool hasStemExtension (const juce::File& file)
    {
        return stemExtensions.contains (file.getFileExtension().substring (1).toLowerCase());
    }

    // The pack's "Samples" folder: beside its clip or set in the pack folder,
    // else directly in the track folder; the empty file when it has none.
    juce::File samplesFolderOf (const juce::String& trackId)
    {
        const auto track = getTrackCacheFolder (trackId);
        if (track == juce::File() || ! track.isDirectory())
            return {};
        for (const auto& folder : { findCachedPackFolder (trackId), track })
            if (folder != juce::File() && folder.getChildFile ("Samples").isDirectory())
                return folder.getChildFile ("Samples");
        return {};
    }

    // A stem fit to offer: an audio file, no link on the way below the track
    // folder, and lying inside it once every link is resolved. Decided on the
    // path text, never by JUCE's own path rules.
    bool isStemOf (const juce::File& file, const juce::File& track)
    {
        if (! liesBelow (file.getFullPathName(), track.getFullPathName()) || ! file.existsAsFile()
            || ! hasStemExtension (file))
            return false;
        for (auto step = file; step != track; step = step.getParentDirectory())
            if (step.isSymbolicLink())
                return false;
        return liesBelow (resolvedPathText (file), resolvedPathText (track));
    }
} // namespace

juce::StringArray listTrackStems (const juce::String& trackId)
{
    juce::StringArray stems;
    const auto samples = samplesFolderOf (trackId);
    if (samples == juce::File())
        return stems;

    const auto track = getTrackCacheFolder (trackId);
    for (const auto& entry : juce::RangedDirectoryIterator (samples, true, "*", juce::File::findFiles))
        if (isStemOf (entry.getFile(), track))
            stems.add (entry.getFile().getRelativePathFrom (samples).replaceCharacter ('\\', '/'));
    stems.sortNatural();
    return stems;
}

juce::File trackStemFile (const juce::String& trackId, const juce::String& stem)
{
    const auto samples = samplesFolderOf (trackId);
    if (samples == juce::File() || stem.isEmpty())
        return {};
    const juce::File file (joinedPathText (samples, stem));
    if (! isStemOf (file, getTrackCacheFolder (trackId))
        || ! liesBelow (resolvedPathText (file), resolvedPathText (samples)))
        return {};
    return file;
}
} // namespace alc
