#pragma once

#include "AudioFiles.h"
#include "LoopSynth.h"

#include <vector>

namespace content
{
// One track of our content: a loose clip (one instrument) or a pack (a set
// and a clip per instrument, sharing one chord progression).
struct TrackPlan
{
    juce::String id; // the cache's and catalogue's folder name
    juce::String title; // shown to users; names the files
    juce::String category; // "drums", "bass", "keys", "pads", "fx", "packs"
    juce::String genre;
    MusicalKey key;
    bool keyInNames = true; // drum loops carry no key in their names
    int bpm = 120;
    bool pack = false;
    std::vector<Instrument> instruments;
    juce::uint32 seed = 1;
    SampleFormat sampleFormat = SampleFormat::wav;
    int clipBeats = 16; // length of each sample and clip
    juce::String added; // the day it joined the catalogue ("2026-11-20"); empty when none

    // "Night_Drive_Bass_Am_124": words of the title, key and tempo.
    juce::String baseName() const;
    // The pack's folder inside the track folder (the title, made safe).
    juce::String packFolderName() const;
};

// Writes the track folder as the track cache holds it. Loose: the clip and its
// sample side by side (the clip still names the sample where its author kept
// it, in Samples/Imported, so the cache's patcher finds it by name). Pack: a
// folder holding the set, a clip per instrument and a Samples folder, every
// reference relative to the document (type 3) with the author's absolute path.
bool writeTrackFolder (const TrackPlan&, const juce::File& trackFolder);

// The track's preview: every instrument mixed, exactly 32 beats at `bpm`.
juce::AudioBuffer<float> renderPreview (const TrackPlan&, int bpm, double sampleRate = 44100.0);

// A zip of everything below `folder`, entries relative to it, in name order
// and with one fixed time stamp, so the same files give the same archive.
bool zipFolderContents (const juce::File& folder, const juce::File& archive);
} // namespace content
