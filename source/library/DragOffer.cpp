/*
 * Decides which file a drag of a cached track hands to the host, or why it hands over none.
 * cachedDragRequestFrom turns the page's payload into a request, and offerCachedDrag settles the
 * kind of content and follows the audio, stem or clip branch. An accepted offer holds one file and
 * a refused one holds none. No audio is made here: a missing WAV is offered by its future path
 * with audioToMake set, and the caller must have it made before the drag starts.
 */
#include "library/DragOffer.h"

#include "diagnostics/DiagLog.h"
#include "library/ContainedPath.h"
#include "library/DragOut.h"
#include "library/TrackCache.h"
#include "library/TrackStems.h"
#include "renders/RenderPreparation.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace alc
{
namespace
{
    constexpr double minAudioBpm = 60.0;
    constexpr double maxAudioBpm = 180.0;
    // Bounds the title or id alone. With a 12-character key and a tempo such as 179.99 the whole
    // name reaches 120 + 13 + 11 + 4 = 148 characters.
    constexpr int maxNameCharacters = 120;

    // Two decimals at most, trailing zeros dropped: 120, 120.5, 97.25.
    juce::String tempoText (double bpm)
    {
        auto text = juce::String (std::round (bpm * 100.0) / 100.0, 2);
        // 120 starts as "120.00" and loses both zeros, then the point. The test for a point stops
        // it there, or "120" would shrink on to "12".
        while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
            text = text.dropLastCharacters (1);
        return text;
    }

    // Letters, digits and a few marks; anything else (separators, controls,
    // quotes) becomes a space, and runs of spaces one.
    juce::String nameWord (const juce::String& text)
    {
        juce::String word;
        for (auto c : text)
        {
            // Dots are not kept either, so "Vol. 2/B" becomes "Vol 2 B" and a title can name
            // neither another folder nor an extension.
            const bool keep = juce::CharacterFunctions::isLetterOrDigit (c) || c == '#' || c == '-' || c == '_'
                              || c == '(' || c == ')' || c == '&' || c == '+' || c == '\'' || c == ',';
            word << juce::String::charToString (keep ? c : ' ');
        }
        // One pass only halves a long run, four spaces to two, so it repeats until no pair is
        // left.
        while (word.contains ("  "))
            word = word.replace ("  ", " ");
        return word.trim();
    }
    // Audio made before: a WAV with frames in it, at the rate asked for (any
    // rate when none is).
    bool isWholeWavAt (const juce::File& file, double sampleRate)
    {
        if (! file.existsAsFile())
            return false;
        juce::WavAudioFormat wav;
        // Passing true has the stream deleted even when no reader can be made from it.
        const std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (file.createInputStream().release(), true));
        // The file's header holds a whole-number rate and the host's is a double, hence the
        // tolerance of under 1 Hz; 44100 against 48000 still fails.
        return reader != nullptr && reader->lengthInSamples > 0
               && (sampleRate <= 0.0 || std::abs (reader->sampleRate - sampleRate) < 1.0);
    }
} // namespace

std::optional<DragContent> dragContentFromText (const juce::String& text)
{
    // The match is exact, case included. An empty or unknown word gives no value, which lets the
    // host's default decide.
    if (text == "audio")
        return DragContent::audio;
    if (text == "clip")
        return DragContent::clip;
    if (text == "stem")
        return DragContent::stem;
    return std::nullopt;
}

const char* dragContentText (DragContent content) noexcept
{
    switch (content)
    {
        case DragContent::audio:
            return "audio";
        case DragContent::stem:
            return "stem";
        case DragContent::clip:
            break;
    }
    return "clip";
}

DragContent defaultDragContent (bool hostReadsClips) noexcept
{
    return hostReadsClips ? DragContent::clip : DragContent::audio;
}

bool hostReadsClipFiles() { return juce::PluginHostType().isAbletonLive(); }

// The same title, key, tempo and id give the same name, which is how offerCachedDrag finds audio
// made earlier.
juce::String
    audioFileNameFor (const juce::String& title, const juce::String& key, double bpm, const juce::String& trackId)
{
    // Trimmed again because the cut may fall just after a space. A title made up only of dropped
    // characters ends up empty and falls through to the id, then to "Loop".
    auto name = nameWord (title).substring (0, maxNameCharacters).trim();
    if (name.isEmpty())
        name = nameWord (trackId).substring (0, maxNameCharacters).trim();
    if (name.isEmpty())
        name = "Loop";

    if (const auto keyWord = nameWord (key).substring (0, 12).trim(); keyWord.isNotEmpty())
        name << " " << keyWord;
    // An infinite or NaN tempo is left out of the name, as is zero.
    if (std::isfinite (bpm) && bpm > 0.0)
        name << " " << tempoText (bpm) << " BPM";
    return name + ".wav";
}

CachedDragRequest
    cachedDragRequestFrom (const juce::var& payload, bool hostReadsClips, double hostBpm, double hostSampleRate)
{
    const auto text = [&payload] (const char* key)
    {
        const auto value = payload.getProperty (key, {});
        return value.isVoid() ? juce::String() : value.toString();
    };

    CachedDragRequest request;
    request.trackId = text ("trackId");
    request.preferredFileName = text ("fileName");
    request.chosen = dragContentFromText (text ("content"));
    request.hostReadsClips = hostReadsClips;
    request.hostBpm = hostBpm;
    request.hostSampleRate = hostSampleRate;
    request.title = text ("title");
    request.key = text ("key");
    request.stem = text ("stem");
    // A missing or non-array value leaves renders empty. That matters only when audio has to be
    // made.
    if (const auto* bpms = payload.getProperty ("availableBpms", {}).getArray(); bpms != nullptr)
        request.renders = buildTrackRenderMap (text ("urlTemplate").toStdString(), *bpms);
    return request;
}

DragOffer offerCachedDrag (const CachedDragRequest& request)
{
    DragOffer offer;
    // The user's choice wins over the default, even for a clip on a host that does not read clips.
    offer.content = request.chosen.value_or (defaultDragContent (request.hostReadsClips));

    if (offer.content == DragContent::audio)
    {
        const auto folder = getTrackCacheFolder (request.trackId);
        if (folder == juce::File() || ! folder.isDirectory())
        {
            offer.refusal = DragRefusal::notCached;
            return offer;
        }
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The bounds themselves pass, and an unknown tempo of 0 does not.
        if (! (request.hostBpm >= minAudioBpm && request.hostBpm <= maxAudioBpm))
        {
            offer.refusal = DragRefusal::noTempo;
            return offer;
        }

        const auto audio =
            folder.getChildFile (audioFileNameFor (request.title, request.key, request.hostBpm, request.trackId));
        offer.files.add (audio);
        // The rate is not part of the name. A WAV made at 44100 for a host now at 48000 keeps its
        // path but is marked to be made again.
        offer.audioToMake = ! isWholeWavAt (audio, request.hostSampleRate);
        // Audio already on disk needs no render, so an empty map refuses only when there is
        // something to make. The path added above is taken out again to keep a refused offer
        // empty.
        if (offer.audioToMake && request.renders.empty())
        {
            offer.files.clear();
            offer.refusal = DragRefusal::noRender;
        }
        return offer;
    }

    if (offer.content == DragContent::stem)
    {
        const auto stem = trackStemFile (request.trackId, request.stem);
        // An empty file is the lookup's refusal of this id and stem.
        if (stem == juce::File())
        {
            diagLog ("[DRAG] stem refused: " + request.trackId + " " + request.stem);
            offer.refusal = DragRefusal::noStem;
            return offer;
        }
        offer.files.add (stem);
        return offer;
    }

    const auto choice = chooseCachedDragFile (request.trackId, request.preferredFileName);
    if (choice.file == juce::File())
    {
        offer.refusal = DragRefusal::notCached;
        return offer;
    }
    // Only a pack's clip needs its samples beside it; a loose clip is offered without this check.
    if (choice.packFormat && ! hasSamplesBeside (choice.file))
    {
        diagLog ("[INTEGRITY] missing/empty Samples/ for " + request.trackId);
        offer.refusal = DragRefusal::samplesMissing;
        return offer;
    }
    offer.files.add (choice.file);
    return offer;
}
} // namespace alc
