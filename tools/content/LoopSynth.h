#pragma once

#include "MusicalKey.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace content
{
enum class Instrument
{
    drums,
    bass,
    keys,
    pad,
    fx
};

juce::String instrumentName (Instrument); // "drums", "bass", "keys", "pad", "fx"
std::optional<Instrument> parseInstrument (const juce::String& name);

// One loop to synthesise. The same recipe always gives the same samples.
struct LoopRecipe
{
    Instrument instrument = Instrument::drums;
    double bpm = 120.0;
    MusicalKey key = { "Am", 9 };
    int beats = 32;
    juce::uint32 seed = 1; // picks the pattern, chord progression and noise
    double sampleRate = 44100.0;
};

// floor (sampleRate * 60 * beats / bpm): the length a preview loader measures
// for `beats` beats, so a render of this length loops with nothing cut off.
int loopLengthInFrames (double bpm, int beats, double sampleRate);

// A stereo loop of exactly loopLengthInFrames frames, peak at -1 dBFS. Notes
// that ring past the end are wrapped round into its start, so it repeats
// seamlessly with no markers and no silent gap.
juce::AudioBuffer<float> synthesiseLoop (const LoopRecipe&);

// Loops of one length summed with per-instrument levels, peak at -1 dBFS.
juce::AudioBuffer<float> mixLoops (const std::vector<std::pair<Instrument, juce::AudioBuffer<float>>>& loops);
} // namespace content
