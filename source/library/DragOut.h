#pragma once

#include <juce_core/juce_core.h>

// Which file of a cached track is dragged out to the host, and whether its
// samples are there. The drag itself belongs to the window; this only looks
// at the track folder (one listing, plus one of the "Samples" folder).
namespace alc
{
struct CachedDragChoice
{
    juce::File file; // the empty file: nothing fit to drag
    bool packFormat = false; // a pack's clip or set: its "Samples" folder must hold files
};

// In this order: the preferred file directly in the track folder (pack-format
// when the track folder has a "Samples" folder); else the first "*.als", then
// the first "*.alc", directly in the track's pack folder (pack-format); else
// the first "*.alc" at any depth (pack-format when it lies deeper than the
// track folder). Names are sorted, so the first is the same everywhere.
// Writes the "[DRAG]" lines of each step it takes; an invalid id chooses
// nothing without looking at the disk.
CachedDragChoice chooseCachedDragFile (const juce::String& trackId, const juce::String& preferredFileName);

// The "Samples" folder beside the file holds at least one file at any depth
// (folders alone do not count).
bool hasSamplesBeside (const juce::File& file);
} // namespace alc
