#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace alc
{
// Largest single archive entry a pack may unpack to.
constexpr juce::int64 maxPackEntryBytes = (juce::int64) 1 << 30;

struct PackExtraction
{
    bool ok = false;
    juce::String error; // why the first failing entry failed
    int filesWritten = 0;
};

// Unpacks a pack archive into `destination` (an existing folder), entry by
// entry in the archive's order, replacing files of the same name. Each file is
// written through a temporary and checked against the size the archive
// states, so a damaged entry or a full disk never leaves a half-written file
// where a whole one stood. The first entry that fails stops the extraction;
// entries before it stay. Refused: names that are not UTF-8, entries that would land outside
// `destination` (".." climbing out, absolute paths, drive prefixes, through a
// linked folder), symbolic-link entries, and entries inflating beyond
// maxPackEntryBytes or the free space. Skipped: "__MACOSX/" and "._*"
// resource forks. An archive with no readable entries extracts nothing and
// succeeds. `stop`, when raised, ends the extraction between blocks.
PackExtraction extractPackArchive (const juce::File& archive,
                                   const juce::File& destination,
                                   const std::atomic<bool>* stop = nullptr);
} // namespace alc
