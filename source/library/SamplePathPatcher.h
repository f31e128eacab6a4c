#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Rewrites, in place, the sample references of a clip (.alc) or set (.als)
// so that the host finds samples where they now lie: every reference of
// relative-path type 3 whose sample is found, at its stored relative path
// from the clip's folder or by its file name (letter for letter, ignoring
// only case) anywhere below that folder, gets the relative path from the
// clip's folder, this machine's absolute path and type 0. A sample counts
// only when, with links resolved, it lies inside the track's folder; a
// reference that leads anywhere else stays as it was. Files that are not
// gzip, cannot be read whole, are beyond the size ceiling or hold nothing to
// change stay byte for byte as they were. The outcome goes to the diagnostics
// log as "[PATCH]" lines; nothing is returned or thrown. No shared state:
// calls on different files may run at once. One pass over the document.
//
// The track's folder is the folder of the track cache that holds the file;
// for a file outside the cache, the file's own folder.
void patchAlcSamplePaths (const juce::File& file);

// The same with the folder that samples must lie in given by the caller.
void patchAlcSamplePaths (const juce::File& file, const juce::File& trackFolder);

// A track folder still being staged: samples are looked for below
// `trackFolder`, and the absolute paths written are where they will lie once
// that folder is installed as `installedFolder`, so a track is whole the
// moment it appears in the cache.
void patchAlcSamplePaths (const juce::File& file, const juce::File& trackFolder, const juce::File& installedFolder);

// Ceiling on the clip as stored and on its document before and after the
// rewrite. A patch holds the document once, plus its compressed rewrite.
constexpr size_t maxPatchedDocumentBytes = 64 * 1024 * 1024;
constexpr juce::int64 maxPatchedFileBytes = (juce::int64) maxPatchedDocumentBytes;
} // namespace alc
