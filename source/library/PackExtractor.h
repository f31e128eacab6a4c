#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace alc
{
// Largest single archive entry a pack may unpack to.
constexpr juce::int64 maxPackEntryBytes = (juce::int64) 1 << 30;
// Largest total a pack may unpack to (a 4 MB archive can claim terabytes).
constexpr juce::int64 maxPackTotalBytes = (juce::int64) 2 << 30;
// What unpacking must leave free on the volume, for everything else.
constexpr juce::int64 packKeepFreeBytes = (juce::int64) 256 << 20;

struct PackLimits
{
    juce::int64 maxEntryBytes = maxPackEntryBytes;
    juce::int64 maxTotalBytes = maxPackTotalBytes;
    juce::int64 keepFreeBytes = packKeepFreeBytes;
};

struct PackExtraction
{
    bool ok = false;
    juce::String error; // why the first failing entry failed
    int filesWritten = 0;
};

// Unpacks a pack archive into `destination` (an existing folder, normally a
// fresh staging folder that the caller moves into place only on success),
// entry by entry in the archive's order, replacing files of the same name.
// Each file is written through a temporary and checked against the size and
// CRC-32 the archive states, so a damaged entry or a full disk never leaves a
// half-written file where a whole one stood. The first entry that fails stops
// the extraction; entries before it stay.
//
// Where an entry lands is decided on the entry's own name, as text: "\" reads
// as "/", "." and empty parts are dropped, ".." takes back one part and is
// refused when nothing is left to take back; the result is joined to
// `destination` as plain text (so "~" is just a name, never a home folder).
// Refused: names that are not UTF-8, absolute names and drive prefixes, names
// climbing out, paths through a link, symbolic-link entries, archives whose
// stated total exceeds the limits or the free space (less keepFreeBytes),
// entries inflating beyond their stated size or maxEntryBytes. Skipped:
// "__MACOSX/" and "._*" resource forks. Written files are never readable by
// more users than the entry's own Unix mode allows. An archive with no
// readable entries extracts nothing and succeeds. `stop`, when raised, ends
// the extraction between blocks.
PackExtraction extractPackArchive (const juce::File& archive,
                                   const juce::File& destination,
                                   const std::atomic<bool>* stop = nullptr,
                                   const PackLimits& limits = {});

// Where an entry named `name` lands below its folder, as a relative path of
// plain parts joined by "/": empty for an entry that names the folder itself,
// nothing when it is absolute or climbs out.
std::optional<juce::String> containedEntryPath (const juce::String& name);
} // namespace alc
