/*
 * Turns a rate ratio into a small exact fraction, then cuts an output length into spans at places
 * where that fraction lands on whole input samples. Span positions come from integer arithmetic
 * alone, so no rounding builds up along a long channel. Input that cannot be used gives nullopt or
 * an empty plan.
 */
#include "renders/ConversionPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace alc
{
namespace
{
    std::int64_t roundUpToMultiple (std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }
} // namespace

std::optional<RateFraction> smallRateFraction (double ratio, std::int64_t largestTerm)
{
    // Written as a negation so that NaN is refused too.
    if (! (ratio > 0.0) || ! std::isfinite (ratio))
        return std::nullopt;

    // Continued fraction convergents h / k, until one equals the ratio.
    std::int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double rest = ratio;

    for (int step = 0; step < 64; ++step)
    {
        const auto whole = std::floor (rest);

        // Tested before the cast, which a huge rest would overflow.
        if (whole > static_cast<double> (largestTerm))
            return std::nullopt;

        // For 0.91875 the whole parts 0, 1, 11, 3, 4 give 0/1, 1/1, 11/12, 34/37, 147/160.
        const auto a = static_cast<std::int64_t> (whole);
        const auto h = a * h1 + h0, k = a * k1 + k0;

        if (h > largestTerm || k > largestTerm)
            return std::nullopt;

        const auto value = static_cast<double> (h) / static_cast<double> (k);
        if (std::abs (value - ratio) <= 4.0 * std::numeric_limits<double>::epsilon() * ratio)
            return RateFraction { h, k };

        h0 = h1, h1 = h, k0 = k1, k1 = k;
        const auto fraction = rest - whole;

        if (fraction <= 0.0)
            return std::nullopt;

        rest = 1.0 / fraction;
    }

    return std::nullopt;
}

std::vector<ConversionSpan>
    planConversion (int outLength, RateFraction fraction, int segmentFrames, std::int64_t marginFrames)
{
    std::vector<ConversionSpan> spans;

    if (outLength <= 0 || fraction.p <= 0 || fraction.q <= 0)
        return spans;

    const auto p = fraction.p, q = fraction.q;
    const auto step = roundUpToMultiple (std::max<std::int64_t> (segmentFrames, 1), q);
    const auto margin = roundUpToMultiple (std::max<std::int64_t> (marginFrames, 1), p);

    for (std::int64_t begin = 0; begin < outLength; begin += step)
    {
        const auto end = std::min<std::int64_t> (begin + step, outLength);
        const auto inStart = begin / q * p; // exact: begin is a multiple of q
        const auto inBegin = std::max<std::int64_t> (0, inStart - margin);
        const auto lastIn = (end * p + q - 1) / q; // the input at or just past the last output

        ConversionSpan span;
        span.outBegin = static_cast<int> (begin);
        span.outEnd = static_cast<int> (end);
        span.inBegin = inBegin;
        span.inEnd = lastIn + margin;
        // Exact even when inBegin is clamped to 0, since inStart is itself a multiple of p. With
        // 147/160, begin 1600 and margin 1029: inStart 1470, inBegin 441, skip 1120.
        span.skip = static_cast<int> ((inStart - inBegin) / p * q);
        spans.push_back (span);
    }

    return spans;
}
} // namespace alc
