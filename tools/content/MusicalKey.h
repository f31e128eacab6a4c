#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace content
{
// A minor key, named the way the track cache reads keys out of file names
// ("Am", "C#m", ... sharps only), so every clip we write is found by its key.
struct MusicalKey
{
    juce::String name;
    int rootPitchClass = 9; // 0 = C

    // MIDI note of the root in the given octave (octave 4 holds middle C).
    int rootNote (int octave) const { return 12 * (octave + 1) + rootPitchClass; }
};

// The twelve minor keys in the cache's order: "Am", "A#m", ... "G#m".
const juce::StringArray& minorKeyNames();

std::optional<MusicalKey> parseMinorKey (const juce::String& name);
} // namespace content
