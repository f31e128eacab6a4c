#pragma once

#include "TrackWriter.h"

#include "library/TrackEntry.h"

namespace content
{
// The three free tracks that ship in the plug-in's bundle: two loose clips
// (one with a WAV sample, one with Ogg) and a pack.
std::vector<TrackPlan> freeTrackPlans();

// The free tracks followed by generated ones, `count` in all (at least the
// free tracks), spread over keys, tempos, categories and genres. The same
// count always gives the same plans.
std::vector<TrackPlan> cataloguePlans (int count);

// The tempos a track's previews are rendered at: its own and one below and
// above, within the previews' 60..180.
juce::Array<int> renderTempos (int bpm);

// Writes one folder per free track (named by its id) into `folder`, each with
// the entry and renders a downloaded track keeps for offline use.
juce::Result writeFreeTracks (const juce::File& folder);

// The entry and one render per renderTempos() tempo, in the track folder's
// ".zarnu" folder as the plug-in's track cache keeps them (library/TrackEntry.h).
juce::Result writeKeptEntry (const TrackPlan& plan, const juce::File& trackFolder, float quality, double sampleRate);

// Writes the demo catalogue's content below `folder`:
//   tracks/<id>/meta.json, tracks/<id>/renders/<bpm>.ogg, tracks/<id>/download/<fileName>
// Every download is a zip (a loose clip beside its sample, or a pack folder).
// An earlier catalogue in the same folder is replaced; a "tracks" folder this
// tool did not write is left alone and reported as an error.
juce::Result writeCatalogue (const juce::File& folder, int trackCount, int threads);
} // namespace content
