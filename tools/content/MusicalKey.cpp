#include "MusicalKey.h"

namespace content
{
const juce::StringArray& minorKeyNames()
{
    static const juce::StringArray names {
        "Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"
    };
    return names;
}

std::optional<MusicalKey> parseMinorKey (const juce::String& name)
{
    const auto index = minorKeyNames().indexOf (name);
    if (index < 0)
        return std::nullopt;

    // The list starts at A (pitch class 9) and climbs by semitones.
    return MusicalKey { name, (9 + index) % 12 };
}
} // namespace content
