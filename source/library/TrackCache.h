#pragma once

#include <juce_core/juce_core.h>

// The per-user track cache: one folder per catalogue track id below
// ~/.config/ZarnuPlugin/track-cache (the platform's application-data folder).
// Stateless lookups over the file system, safe on any thread; the cache has no
// index, so every call sees the folders as they are right now. A missing root
// or track folder is not an error, and an id that is not a single plain folder
// name yields nothing (empty file, false, empty list).
namespace alc
{
constexpr int maxTrackIdLength = 128;

// The catalogue's rule: 1 to maxTrackIdLength letters, digits, '-' or '_'.
// So an id can never climb out, name a hidden folder (the cache's own staging
// folders start with a dot) or start with the "~" that JUCE reads as a home.
bool isValidTrackId (const juce::String& trackId);

// A file name from the page that may be joined to a track folder: not empty,
// not "." or "..", no slash, backslash or ':' (so no drive prefix), and no
// leading '~'.
bool isValidCacheFileName (const juce::String& fileName);

// folder + "/" + name as plain text, never through JUCE's path rules (which
// turn a leading "~" into a home folder); "\\" and backslashes on Windows.
juce::File childByName (const juce::File& folder, const juce::String& name);

// The cache root; not created here (the first download creates it).
juce::File getTrackCacheRoot();

// Cache root / trackId (need not exist); the empty file for an invalid id.
juce::File getTrackCacheFolder (const juce::String& trackId);

// The first "*.alc" at any depth below the track folder, or the empty file.
juce::File findCachedClip (const juce::String& trackId);

// The first direct subfolder of the track folder that directly holds an
// "*.als" or, failing that, an "*.alc"; or the empty file.
juce::File findCachedPackFolder (const juce::String& trackId);

// A clip somewhere below the track folder, or a pack folder.
bool isTrackCached (const juce::String& trackId);

// Names of the cache root's subfolders that are cached tracks. Files in the
// root (".seed-version") are not tracks.
juce::StringArray listCachedTrackIds();

// The minor key named by a "_"-separated token of the name before its last
// dot: 1 ("Am") to 12 ("G#m"), or -1. Exact match, letter case included.
int tonalityFromFileName (const juce::String& fileName);

// Distinct keys of the track's clips and sets at any depth, ascending.
juce::Array<int> getCachedTonalities (const juce::String& trackId);
} // namespace alc
