#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace alc
{
struct GunzipResult
{
    enum class Status
    {
        ok,
        corrupt, // not gzip, damaged, truncated, or trailing bytes after the data
        tooLarge // would inflate beyond the limit given
    };

    Status status = Status::corrupt;
    std::string bytes;
};

bool hasGzipSignature (const void* data, size_t numBytes) noexcept;

// Inflates every member of a gzip stream and checks each member's CRC and
// length, so a truncated or damaged file is told apart from a whole one.
GunzipResult gunzip (const void* data, size_t numBytes, size_t maxOutputBytes);

// A gzip stream (gzip wrapper, not bare zlib) at the given zlib level.
juce::MemoryBlock gzipCompress (const void* data, size_t numBytes, int level);
} // namespace alc
