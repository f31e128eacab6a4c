#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// What the page needs of a cached track when the catalogue cannot be reached:
// the track's catalogue entry and its preview renders, kept in the track
// folder's dot-folder ".zarnu". No cache lookup counts it as part of the track
// (it holds no clip and no set), so what the lookups find is unchanged.
//
//   <track folder>/.zarnu/entry.json        the entry (trackEntryToVar)
//   <track folder>/.zarnu/renders/<bpm>.ogg  one render per tempo
namespace alc
{
inline constexpr const char* trackEntryFolderName = ".zarnu";
inline constexpr const char* trackEntryFileName = "entry.json";
inline constexpr const char* trackRendersFolderName = "renders";

// Bounds on what a page or a damaged file may make us keep.
inline constexpr int maxEntryTextLength = 200;
inline constexpr int maxEntryRenders = 16;
inline constexpr juce::int64 maxEntryFileBytes = 64 * 1024;
inline constexpr juce::int64 maxRenderFileBytes = 32 * 1024 * 1024;
// The catalogue's waveform of a track: this many numbers from 0 to 1.
inline constexpr int entryPeakCount = 128;

struct TrackEntry
{
    juce::String title, key, category, genre, fileName;
    double bpm = 0.0;
    int beats = 32;
    juce::Array<int> renderBpms; // ascending, distinct, each 1..999
    bool pack = false;
    std::vector<float> peaks; // the catalogue's waveform, entryPeakCount of them, or none
    juce::String renderUrlTemplate; // where the renders came from; never stored

    bool operator== (const TrackEntry&) const;
};

// The page's or the file's object read property by property, texts cut to
// maxEntryTextLength, tempos kept when whole and within 1..999, at most
// maxEntryRenders of them, the peaks only when whole (entryPeakCount numbers
// from 0 to 1). Nothing when it is not an object or has no title.
std::optional<TrackEntry> trackEntryFromVar (const juce::var& object);

// The stored form: {"version":1,"title",...,"renderBpms":[...],"pack"}, and
// "peaks" (in hundredths) when the entry has them.
juce::var trackEntryToVar (const TrackEntry&);

juce::File trackEntryFolder (const juce::File& trackFolder);
juce::File trackRenderFile (const juce::File& trackFolder, int bpm);

// Writes the entry through a temporary and a rename: a reader sees the old
// whole entry or the new whole one, and a write that fails (a full disk)
// leaves the old one as it was.
bool writeTrackEntry (const juce::File& trackFolder, const TrackEntry&);

// A track's entry as found on disk.
struct StoredTrackEntry
{
    enum class State
    {
        missing, // a track from before entries were kept, or one whose entry never arrived
        damaged, // unreadable, too large, not JSON or not an entry
        ok
    };

    State state = State::missing;
    TrackEntry entry;
    juce::Array<int> localRenderBpms; // the entry's tempos whose render file looks whole
};

StoredTrackEntry readTrackEntry (const juce::File& trackFolder);

// Whether `path` (plain text, as the page sends it) names a file in the
// renders folder of that track's cache folder: absolute, below
// <cache>/<trackId>/.zarnu/renders/, no "." or ".." step, no "~", and no link
// on the way out of it. A template's "{bpm}" counts as a tempo.
bool isTrackRenderPath (const juce::String& trackId, const juce::String& path);

// "api/cached-tracks.json": one object per cached track in the order given,
// {"id", "entry": "ok"|"missing"|"damaged"} and, when ok, the entry's fields
// with "renderBpms" holding only the local renders, "renderUrlTemplate" the
// local path with "{bpm}" where the tempo goes, and "peaks" when it has them.
juce::var cachedTrackEntryForPage (const juce::String& trackId, const StoredTrackEntry& stored);
} // namespace alc
