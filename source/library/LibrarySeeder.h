#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Seeding: the bundle's free tracks (Resources/free-tracks, one folder per
// track id) are copied into the track cache once, and every clip of each is
// passed through the sample-path patcher. The sentinel ".seed-version" in the
// cache root records a pass without failures; later starts then do nothing.
namespace alc
{
// The free-tracks folder of the bundle this module was loaded from: first
// Contents/Resources/free-tracks beside the module's platform folder, else
// Resources/free-tracks five levels above the module (need not exist).
juce::File getFreeTracksFolder();

// The same choice for a given module file.
juce::File findFreeTracksFolder (const juce::File& moduleFile);

// One pass from getFreeTracksFolder(). True when nothing more is needed
// (no free tracks, sentinel current, or a pass without failures); false when
// cancelled or when a track failed (the sentinel is then withheld, so the
// next start tries again).
//
// A track is copied into a staging folder beside the cache and moved into
// place only when every file arrived whole, so a failed, cancelled or
// interrupted copy never leaves a half-copied track that would count as
// cached. `cancel` is read before every track, every file and every chunk of
// a file, and before every clip patch, so a cancelled pass ends within one
// chunk's write.
bool seedFreeTracks (const std::atomic<bool>& cancel);

// The same pass from a given free-tracks folder.
bool seedFreeTracksFrom (const juce::File& freeTracksFolder, const std::atomic<bool>& cancel);

// Where tracks are assembled before they are moved into the cache: a hidden
// folder inside the cache root, on the cache's own file system whatever disk
// the root leads to, so that the move is a rename.
juce::File getSeedStagingFolder();
} // namespace alc
