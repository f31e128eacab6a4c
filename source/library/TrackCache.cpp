/*
 * Answers what the track cache holds by listing folders afresh on each call. Every lookup by track
 * id goes through existingTrackFolder, which relies on isValidTrackId before a path is built, so
 * an invalid id and a missing folder both end as the empty file. Clips are searched for at any
 * depth, pack folders only one level down, and isTrackCached accepts either. Keys are read from
 * file names alone; no clip or set is opened.
 */
#include "library/TrackCache.h"

#include "core/Paths.h"

namespace alc
{
namespace
{
    // Directory listings come in the file system's order; sorting makes the
    // "first" clip or pack folder the same on every machine and every call.
    juce::Array<juce::File>
        listSorted (const juce::File& folder, int whatToFind, bool recursive, const juce::String& wildcard)
    {
        auto found = folder.findChildFiles (whatToFind, recursive, wildcard, juce::File::FollowSymlinks::noCycles);
        found.sort();
        return found;
    }

    bool holdsDirectly (const juce::File& folder, const juce::String& wildcard)
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles, wildcard) > 0;
    }

    // The track folder only when the id is valid and the folder exists.
    juce::File existingTrackFolder (const juce::String& trackId)
    {
        const auto folder = getTrackCacheFolder (trackId);
        return folder != juce::File() && folder.isDirectory() ? folder : juce::File();
    }

    // The position is the key number less one, so the order is part of the result: "Am" at 0 gives
    // 1 and "G#m" at 11 gives 12.
    constexpr const char* keyNames[] = { "Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m" };
} // namespace

bool isValidTrackId (const juce::String& trackId)
{
    // Plain ASCII ranges, not the library's letter test, which would also accept accented and
    // other Unicode letters.
    const auto isIdCharacter = [] (juce::juce_wchar c)
    { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; };

    if (trackId.isEmpty() || trackId.length() > maxTrackIdLength)
        return false;
    for (auto p = trackId.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isIdCharacter (*p))
            return false;
    return true;
}

bool isValidCacheFileName (const juce::String& fileName)
{
    // A leading "~" would make JUCE's getChildFile look in a home folder.
    return fileName.isNotEmpty() && fileName != "." && fileName != ".." && ! fileName.containsAnyOf ("/\\:")
           && ! fileName.startsWithChar ('~');
}

juce::File childByName (const juce::File& folder, const juce::String& name)
{
#if JUCE_WINDOWS
    // A relative path inside the folder (an archive's "Pack/Samples/kick.wav")
    // takes the system's separators.
    return juce::File::createFileWithoutCheckingPath (folder.getFullPathName() + "\\"
                                                      + name.replaceCharacter ('/', '\\'));
#else
    return juce::File::createFileWithoutCheckingPath (folder.getFullPathName() + "/" + name);
#endif
}

juce::File getTrackCacheRoot() { return paths::trackCacheRoot(); }

juce::File getTrackCacheFolder (const juce::String& trackId)
{
    if (! isValidTrackId (trackId))
        return {};

    return childByName (getTrackCacheRoot(), trackId);
}

juce::File findCachedClip (const juce::String& trackId)
{
    const auto folder = existingTrackFolder (trackId);
    if (folder == juce::File())
        return {};

    const auto clips = listSorted (folder, juce::File::findFiles, true, "*.alc");
    return clips.isEmpty() ? juce::File() : clips.getFirst();
}

juce::File findCachedPackFolder (const juce::String& trackId)
{
    const auto folder = existingTrackFolder (trackId);
    if (folder == juce::File())
        return {};

    // Only files directly inside the subfolder count: "Pack/song.als" makes Pack the answer, while
    // "Pack/Sets/song.als" alone does not.
    for (const auto& sub : listSorted (folder, juce::File::findDirectories, false, "*"))
        if (holdsDirectly (sub, "*.als") || holdsDirectly (sub, "*.alc"))
            return sub;

    return {};
}

bool isTrackCached (const juce::String& trackId)
{
    // The clip search already covers every depth, so the pack search decides only for tracks that
    // have sets but no clip.
    if (findCachedClip (trackId).existsAsFile())
        return true;

    return findCachedPackFolder (trackId).isDirectory();
}

juce::StringArray listCachedTrackIds()
{
    juce::StringArray ids;
    const auto root = getTrackCacheRoot();
    if (! root.isDirectory())
        return ids;

    // A folder name is judged as a track id here, so ".downloading" drops out at its leading dot
    // whatever it holds. Each valid name costs a search of its whole tree.
    for (const auto& folder : listSorted (root, juce::File::findDirectories, false, "*"))
        if (isTrackCached (folder.getFileName()))
            ids.add (folder.getFileName());

    return ids;
}

int tonalityFromFileName (const juce::String& fileName)
{
    if (fileName.isEmpty())
        return -1;

    // A name without a dot is kept whole. "Song_F#m_128.alc" splits into "Song", "F#m" and "128";
    // "F#m" is at index 9, so the result is 10. With two keys in a name, the leftmost token wins.
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false);
    const auto tokens = juce::StringArray::fromTokens (stem, "_", "");

    for (const auto& token : tokens)
        for (int i = 0; i < (int) std::size (keyNames); ++i)
            if (token == keyNames[i])
                return i + 1;

    return -1;
}

juce::Array<int> getCachedTonalities (const juce::String& trackId)
{
    juce::Array<int> keys;
    const auto folder = existingTrackFolder (trackId);
    if (folder == juce::File())
        return keys;

    // Files that name no key give -1 and are skipped by the test key > 0. The final sort is needed
    // because keys are gathered in file order, clips before sets.
    for (const auto* wildcard : { "*.alc", "*.als" })
        for (const auto& file : listSorted (folder, juce::File::findFiles, true, wildcard))
            if (const auto key = tonalityFromFileName (file.getFileName()); key > 0)
                keys.addIfNotAlreadyThere (key);

    keys.sort();
    return keys;
}
} // namespace alc
