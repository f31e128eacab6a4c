/*
 * Turns text or a juce::var into a double with std::from_chars, which reads no locale and takes no
 * leading space or '+', so both are dropped first. When the number lies outside double's range,
 * from_chars leaves the value untouched, and a second scan of the matched characters chooses
 * between infinity and zero. Strings held in a var go down the same path.
 */
#include "core/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace alc
{
namespace
{
    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    // Out of range either way: the power of ten of the first significant
    // digit tells overflow (above 0) from underflow.
    bool overflows (const char* first, const char* last)
    {
        // Called only for numbers from_chars refused, so a rough size is enough: "0.001e400" gives
        // -2 + 400 = 398, an overflow, and "123e-400" gives 3 - 400 = -397, an underflow.
        long long power = 0;
        bool significant = false, pastPoint = false;
        const auto* p = first;

        for (; p != last && (isDigit (*p) || *p == '.'); ++p)
        {
            if (*p == '.')
            {
                pastPoint = true;
                continue;
            }

            significant = significant || *p != '0';

            if (significant && ! pastPoint)
                ++power; // a digit of the integer part
            else if (! significant && pastPoint)
                --power; // a zero between the point and the first digit
        }

        if (p != last && (*p == 'e' || *p == 'E'))
        {
            ++p;
            const bool negative = p != last && *p == '-';
            if (p != last && (*p == '-' || *p == '+'))
                ++p;

            long long exponent = 0;
            // The cap keeps a long exponent within long long: one more digit makes at most 1e13 +
            // 9 before the cap applies again.
            for (; p != last && isDigit (*p); ++p)
                exponent = std::min (exponent * 10 + (*p - '0'), 1'000'000'000'000LL);

            power += negative ? -exponent : exponent;
        }

        return power > 0;
    }
} // namespace

double numberFromText (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();
    const bool negative = first != last && *first == '-';

    if (first != last && *first == '+')
        ++first;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);

    if (error == std::errc::result_out_of_range)
    {
        // The minus sign is stepped over because the scan in overflows stops at the first
        // character that is neither digit nor point.
        const auto* digits = negative ? first + 1 : first;
        const auto magnitude = overflows (digits, end) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    return error == std::errc() ? value : 0.0;
}

double numberFromVar (const juce::var& value)
{
    if (value.isString())
        return numberFromText (value.toString());

    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return static_cast<double> (value);

    return 0.0;
}
} // namespace alc
