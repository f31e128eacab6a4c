#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace alc
{
// How one channel's rate conversion is cut into spans that convert
// independently (in parallel) and put together give the output of converting
// the channel in one go, to float rounding.
//
// For a ratio (source rate / target rate) of p / q in lowest terms, output
// sample k0 a multiple of q lies on input sample k0 * p / q exactly. A span
// starts its input a margin (a multiple of p) before that, so that its own
// output sample 0 also lies on an input sample, with the filter's whole
// support behind it, and ends a margin after its last output's input.

// source / target = p / q in lowest terms.
struct RateFraction
{
    std::int64_t p = 1;
    std::int64_t q = 1;
};

// The fraction equal to ratio (to the double's rounding) with p and q at most
// largestTerm; none when the ratio has no such fraction (a rate that is not a
// round number, a drifting clock).
std::optional<RateFraction> smallRateFraction (double ratio, std::int64_t largestTerm = 4096);

struct ConversionSpan
{
    int outBegin = 0; // the output samples this span provides: [outBegin, outEnd)
    int outEnd = 0;
    std::int64_t inBegin = 0; // the input it converts: [inBegin, inEnd); past the source's end it wraps
    std::int64_t inEnd = 0;
    int skip = 0; // its own output samples before outBegin, converted from the margin
};

// Spans of about segmentFrames output samples (rounded up to a multiple of q)
// covering [0, outLength), with input margins of at least marginFrames on
// either side (none before input 0). One span when segmentFrames covers it all.
std::vector<ConversionSpan>
    planConversion (int outLength, RateFraction fraction, int segmentFrames, std::int64_t marginFrames);
} // namespace alc
