/*
 * Checks how helper::HeaderJson reads JSON headers: which numbers it accepts, what it does with
 * extreme nesting, and whether it agrees with the writer in alc::wire. Most inputs are literal
 * headers, but the last test builds its text with alc::wire::header and reads it back, so a change
 * to the escaping or number format on either side shows up there. Rejected input never raises an
 * error to the caller: a number becomes the given fallback and an unreadable header gives empty
 * strings.
 */
#include "webview/helper/HeaderJson.h"

#include "webview/WireHeader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

TEST (HeaderJson, NumbersAreReadOnlyWithinTheirRange)
{
    struct Case
    {
        const char* header;
        std::int64_t low, high;
        std::int64_t expected; // the fallback is -7
    };

    // Fractions are cut towards zero (42.9 gives 42) and true counts as 1, but a quoted number is
    // not converted. Both bounds are inclusive. 9.3e18 lies just above the int64 maximum of about
    // 9.22e18, so it must be refused before any cast, while -2^63 is exact as a double and is
    // accepted.
    const Case cases[] = {
        { R"({"n": 42})", int64Min, int64Max, 42 },
        { R"({"n": 42.9})", int64Min, int64Max, 42 },
        { R"({"n": true})", int64Min, int64Max, 1 },
        { R"({"n": "42"})", int64Min, int64Max, -7 },
        { R"({"n": null})", int64Min, int64Max, -7 },
        { R"({"n": [1]})", int64Min, int64Max, -7 },
        { R"({})", int64Min, int64Max, -7 },
        { R"({"n": 9223372036854775807})", int64Min, int64Max, int64Max },
        { R"({"n": -9223372036854775808})", int64Min, int64Max, int64Min },
        { R"({"n": 1e300})", int64Min, int64Max, -7 },
        { R"({"n": -1e300})", int64Min, int64Max, -7 },
        { R"({"n": 9.3e18})", int64Min, int64Max, -7 },
        { R"({"n": -9223372036854775808.0})", int64Min, int64Max, int64Min },
        { R"({"n": 200})", 100, 599, 200 },
        { R"({"n": 99})", 100, 599, -7 },
        { R"({"n": 600})", 100, 599, -7 },
        { R"({"n": 4294967696})", 1, 32767, -7 }, // would wrap to 400 in a 32-bit int
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.header);
        // The fallback is not held to the range: with 100 to 599, a value of 99 still gives -7,
        // not 100.
        EXPECT_EQ (helper::HeaderJson (c.header).getInt ("n", -7, c.low, c.high), c.expected);
    }
}

TEST (HeaderJson, DeepNestingReadsAsAnEmptyHeader)
{
    // Opens and closes the same number of arrays, so the text is valid JSON and depth is the only
    // ground for refusing it.
    const auto nested = [] (int depth) {
        return R"({"type": "load", "x": )" + std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']')
               + "}";
    };

    EXPECT_EQ (helper::HeaderJson (nested (8)).getString ("type"), "load");
    // The whole header is dropped, including the "type" that stands before the nested value.
    EXPECT_EQ (helper::HeaderJson (nested (100000)).getString ("type"), "");
    EXPECT_EQ (helper::HeaderJson (std::string (100000, '[')).getString ("type"), "");
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ (helper::HeaderJson (R"({"type": "[[[[[[[[[[[[[[[[[[[[\"[[[[[[[[["})").getString ("type"),
               "[[[[[[[[[[[[[[[[[[[[\"[[[[[[[[[");
}

// What the plug-in sends, the helper reads back as it was: every control
// character, text beyond the BMP, numbers in and out of 32 bits.
TEST (HeaderJson, ReadsWhatThePluginWrites)
{
    std::string awkward;
    // Starts at 1, leaving out the null character.
    for (char c = 1; c < 0x20; ++c)
        awkward += c;
    awkward += "\"\\/\x7f \xc3\xbc\xf0\x9f\x8e\xb5";

    const auto text = alc::wire::header ("goToURL",
                                         { { "url", juce::String::fromUTF8 (awkward.data(), (int) awkward.size()) },
                                           { "id", (juce::int64) 1 << 40 },
                                           { "status", 404 } });
    const helper::HeaderJson read (text.toStdString());

    EXPECT_EQ (read.getString ("type"), "goToURL");
    EXPECT_EQ (read.getString ("url"), awkward) << text;
    // The cast binds before the shift; shifting a 32-bit int by 40 would be undefined. Called
    // without bounds, getInt must let this value through.
    EXPECT_EQ (read.getInt ("id"), (std::int64_t) 1 << 40);
    EXPECT_EQ (read.getInt ("status"), 404);
}
} // namespace
