#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Rewrites, in place, the sample references of a clip (.alc) or set (.als)
// so that the host finds samples where they now lie: every reference of
// relative-path type 3 whose sample is found, at its stored relative path
// from the clip's folder or by its file name anywhere below that folder, gets
// the relative path from the clip's folder, this machine's absolute path and
// type 0. Files that are not gzip, cannot be read whole or hold nothing to
// change stay byte for byte as they were. The outcome goes to the diagnostics
// log as "[PATCH]" lines; nothing is returned or thrown. No shared state:
// calls on different files may run at once.
void patchAlcSamplePaths (const juce::File& file);

// Limits on what the patcher reads into memory.
constexpr juce::int64 maxPatchedFileBytes = 256 * 1024 * 1024;
constexpr size_t maxPatchedDocumentBytes = 512 * 1024 * 1024;
} // namespace alc
