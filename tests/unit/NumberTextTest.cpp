#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
TEST (NumberText, ReadsTheLeadingNumberWithoutOverflowing)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* text;
        double expected;
    };

    const Case cases[] = {
        { "0.5", 0.5 },
        { "  +12abc", 12.0 },
        { "-3e2", -300.0 },
        { ".25", 0.25 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "1e999", inf },
        { "-1e999", -inf },
        { "1e-999", 0.0 },
        { "0.000000000000000000000000000000000000000000000001e-300", 0.0 },
        { "05e1333333333333333333333333333e12299", inf }, // what overflowed JUCE's exponent loop
        { "1e2748368848", inf },
        { "99999999999999999999999999999999999999999", 1e41 },
        { "inf", inf },
        { "-Infinity", -inf },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (alc::numberFromText (c.text), c.expected) << c.text;

    EXPECT_TRUE (std::isnan (alc::numberFromText ("nan")));
    EXPECT_TRUE (std::signbit (alc::numberFromText ("-1e-999")));
}

TEST (NumberText, VarsOfEveryKind)
{
    EXPECT_EQ (alc::numberFromVar (juce::var (7)), 7.0);
    EXPECT_EQ (alc::numberFromVar (juce::var ((juce::int64) 1 << 40)), 1099511627776.0);
    EXPECT_EQ (alc::numberFromVar (juce::var (2.5)), 2.5);
    EXPECT_EQ (alc::numberFromVar (juce::var (true)), 1.0);
    EXPECT_EQ (alc::numberFromVar (juce::var ("4.5")), 4.5);
    EXPECT_EQ (alc::numberFromVar (juce::var()), 0.0);
    EXPECT_EQ (alc::numberFromVar (juce::var (juce::Array<juce::var> { 3 })), 0.0);
}
} // namespace
