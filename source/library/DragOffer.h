#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

// What a drag of a cached track hands to the host: the files, in the order
// offered, after their checks. The window only passes the list on.
namespace alc
{
enum class DragContent
{
    audio, // the track's loop as a WAV at the host's tempo
    clip, // the clip or set file, as the clip format's own DAW reads it
    stem // one of a pack's own samples, as it lies in the pack's "Samples" folder
};

// The page's word for each ("audio", "clip", "stem"); anything else is no choice.
std::optional<DragContent> dragContentFromText (const juce::String& text);
const char* dragContentText (DragContent content) noexcept;

// What the host takes when the user has not chosen: the clip format's own DAW
// reads clips and sets, every other host only audio.
DragContent defaultDragContent (bool hostReadsClips) noexcept;

// Whether the running host is the clip format's own DAW.
bool hostReadsClipFiles();

struct CachedDragRequest
{
    juce::String trackId;
    juce::String preferredFileName; // the clip's own name, when the page knows it
    std::optional<DragContent> chosen; // the user's choice for this drag
    bool hostReadsClips = false;
    double hostBpm = 0.0; // the audio's tempo; audio needs 60..180
    double hostSampleRate = 0.0; // the audio's rate; audio made at another is made again
    juce::String title, key; // for the audio file's name
    std::map<int, std::string> renders; // tempo to render address, to make the audio from
    juce::String stem; // for a stem: its path below the "Samples" folder, as listTrackStems names it
};

// The page's request: "trackId", "fileName", "content" ("audio", "clip",
// "stem" or none), "stem", "title", "key", and the track's renders as a play request names them
// ("urlTemplate", "availableBpms").
CachedDragRequest
    cachedDragRequestFrom (const juce::var& payload, bool hostReadsClips, double hostBpm, double hostSampleRate);

enum class DragRefusal
{
    none,
    notCached, // no track folder, or no clip in it
    samplesMissing, // a pack's clip or set without its samples
    noTempo, // audio asked for while the host tempo is outside 60..180
    noRender, // audio asked for, not made yet, and the track names no render
    noStem // a stem that is not an audio file of the pack's own, inside its track folder
};

struct DragOffer
{
    DragContent content = DragContent::clip;
    DragRefusal refusal = DragRefusal::none;
    // In the order the host gets them: nothing a host that takes only audio
    // cannot read ever comes before the audio.
    juce::Array<juce::File> files;
    // Audio that is not on disk yet: it must be made (off the message thread)
    // before the drag can start. It is then the first of files.
    bool audioToMake = false;

    bool refused() const noexcept { return refusal != DragRefusal::none; }
};

// "Deep Groove Am 120 BPM.wav": the title, the key and the tempo, each left
// out when unknown, the track id for a missing title; tempos to two decimals
// at most. Characters a file name cannot hold are left out.
juce::String
    audioFileNameFor (const juce::String& title, const juce::String& key, double bpm, const juce::String& trackId);

// Looks at the track's folder only (a listing or two, or the header of the
// audio made before): audio is offered when chosen, or by default on a host
// that does not read clips. Audio made before at the same tempo and rate is
// reused. Writes the "[DRAG]" lines of the clip lookup
// and "[INTEGRITY]" for a pack without samples.
DragOffer offerCachedDrag (const CachedDragRequest& request);
} // namespace alc
