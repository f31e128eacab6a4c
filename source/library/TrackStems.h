#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// A cached pack's own samples: the WAV, Ogg, FLAC and AIFF files in its
// "Samples" folder (at any depth), as paths below that folder with forward
// slashes, sorted. Links, and anything that resolves outside the track
// folder, are left out; none for a track that is not a pack.
juce::StringArray listTrackStems (const juce::String& trackId);

// The file of one stem as listTrackStems names it, checked the same way; the
// empty file when it is no stem of that track.
juce::File trackStemFile (const juce::String& trackId, const juce::String& stem);
} // namespace alc
