/*
 * Checks the reader and the writer of alc::json, alone and against each other. Reader tests feed
 * text through read and look at the type and value of the resulting juce::var, or at the empty
 * optional that stands for refused text. Writer tests turn vars into text and mostly parse it
 * again, so that a value must survive the round trip with its type. juce::JSON and nlohmann::json
 * serve as outside judges, so that a mistake shared by reader and writer can still show.
 */
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <string>

namespace
{
// Passes the length along, so a NUL inside the text reaches the parser instead of ending the text.
std::optional<juce::var> read (const std::string& text) { return alc::json::parse (text.data(), text.size()); }

std::string repeat (const std::string& unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

std::string utf8Of (const juce::var& value) { return value.toString().toStdString(); }

TEST (JsonReader, ReadsJsonIntoVarsOfJucesOwnTypes)
{
    struct Case
    {
        const char* text;
        // The text shows the order of the properties as well as their values: in the second case k
        // keeps the first place although its last value, 3, wins.
        const char* writtenBack; // juce::JSON on one line
    };

    const Case cases[] = {
        { R"({"b": 1, "a": [true, false, null], "c": {"z": "x", "y": -2.5}})",
          R"({"b": 1, "a": [true, false, null], "c": {"z": "x", "y": -2.5}})" },
        { R"({"k": 1, "j": 2, "k": 3})", R"({"k": 3, "j": 2})" }, // a repeated key keeps its place
        { "[2147483647, -2147483648, 2147483648, -9223372036854775808]",
          "[2147483647, -2147483648, 2147483648, -9223372036854775808]" },
        { "  \"text\"\r\n", "\"text\"" },
        { "0", "0" },
        { "-0", "0" },
        { "1.5e3", "1500.0" },
        { "1e-400", "0.0" }, // underflows to zero
        { "[]", "[]" },
        { "{}", "{}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = read (c.text);
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ (juce::JSON::toString (*value, true), juce::String (c.writtenBack));
    }

    // The table cannot tell an int from an int64 by its text, so the types are checked here.
    // 4294967296 is 2^32, too large for an int, and the fraction makes 1.0 a double though its
    // value is whole.
    EXPECT_TRUE (read ("1")->isInt());
    EXPECT_TRUE (read ("4294967296")->isInt64());
    EXPECT_TRUE (read ("1.0")->isDouble());
}

TEST (JsonReader, NumbersBeyondInt64BecomeDoublesAndBeyondDoubleAreRefused)
{
    // The first number is 2^63, one more than the largest int64, and the third is one less than
    // the smallest. 1e308 still lies within the range of a double.
    const auto big = read ("[9223372036854775808, 18446744073709551616, -9223372036854775809, 1e308]");
    ASSERT_TRUE (big.has_value());
    for (const auto& value : *big->getArray())
        EXPECT_TRUE (value.isDouble()) << juce::JSON::toString (value);
    EXPECT_DOUBLE_EQ ((double) (*big)[0], 9223372036854775808.0);
    EXPECT_DOUBLE_EQ ((double) (*big)[2], -9223372036854775809.0);

    // Refused rather than turned into infinity, and one such number refuses the whole array around
    // it. Too small is different: 1e-400 reads as 0.0 in the first table.
    for (const auto* text : { "1e999", "-1e999", "1e2748368848", "[1,2,1e400]", "123456789e999999999999" })
        EXPECT_FALSE (read (text).has_value()) << text;
}

TEST (JsonReader, DecodesEveryCodePointAndRefusesMalformedText)
{
    // 0xD83D and 0xDE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 form is the
    // four bytes expected for the first string.
    const auto pair = read (R"(["\ud83d\ude00", "\u00e9\u4e2d", "\/\b\f\n\r\t\"\\"])");
    ASSERT_TRUE (pair.has_value());
    EXPECT_EQ (utf8Of ((*pair)[0]), "\xF0\x9F\x98\x80");
    EXPECT_EQ (utf8Of ((*pair)[1]), "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ (utf8Of ((*pair)[2]), "/\b\f\n\r\t\"\\");

    const auto raw = read ("\"\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81\"");
    ASSERT_TRUE (raw.has_value());
    EXPECT_EQ (utf8Of (*raw), "\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81");

    // Half of a pair, as JavaScript may write it, reads as U+FFFD; an escaped
    // backslash before "ud83d" is no escape at all.
    const auto halves = read (R"(["\ud83d", "a\ude00\ud83db", "\ud83d\ud83d\ude00", "\\ud83d", {"\udfff": 1}])");
    ASSERT_TRUE (halves.has_value());
    EXPECT_EQ (utf8Of ((*halves)[0]), "\xEF\xBF\xBD");
    // The literal is split before b, as \xBD followed by b would be read as one longer hexadecimal
    // escape.
    EXPECT_EQ (utf8Of ((*halves)[1]),
               "a\xEF\xBF\xBD\xEF\xBF\xBD"
               "b");
    EXPECT_EQ (utf8Of ((*halves)[2]), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ (utf8Of ((*halves)[3]), "\\ud83d");
    EXPECT_TRUE ((*halves)[4].hasProperty (juce::Identifier (juce::String::fromUTF8 ("\xEF\xBF\xBD"))));

    const char* refused[] = {
        "\"\xED\xA0\xBD\xED\xB8\x80\"", // surrogates encoded as UTF-8
        "\"\xC0\x80\"", // overlong
        "\"\xC3\"", // cut short
        "\"\xFF\"",
        R"("\u0000")", // juce::String ends at a NUL
        R"({"": 1})", // juce::Identifier cannot be empty
        R"("\a")",
        "'single'",
        "{\"a\": 1,}",
        "[1] [2]",
        "01",
        "- 1",
        "NaN",
        "",
        "\"unterminated",
    };

    for (const auto* text : refused)
        EXPECT_FALSE (read (text).has_value()) << text;
}

TEST (JsonReader, NothingButWhiteSpaceMayFollowTheValue)
{
    using namespace std::string_literals;

    // The s suffix keeps the NULs in the string: the first text is three characters long. A parser
    // that took the NUL for the end would see just 1 and accept it.
    for (const auto& text : { "1\0x"s,
                              "1\0"s,
                              "{}\0"s,
                              "\"a\"\0 "s,
                              "[1]\0{\"b\": 2}"s,
                              "true \0"s,
                              "null\0\0"s,
                              "1 x"s,
                              "{} {}"s,
                              "\"a\"\x01"s })
        EXPECT_FALSE (read (text).has_value()) << testing::PrintToString (text);

    for (const auto& text : { "1 \r\n\t"s, "{}\n"s, " [1] "s })
        EXPECT_TRUE (read (text).has_value()) << testing::PrintToString (text);
}

TEST (JsonReader, NestingDeeperThanTheLimitIsRefusedWithoutExhaustingTheStack)
{
    // Puts depth arrays inside each other: 3 makes [[[]]], six characters, which passes with a
    // limit of 3 and is refused with 2.
    const auto nested = [] (int depth) { return repeat ("[", depth) + repeat ("]", depth); };

    EXPECT_TRUE (read (nested (alc::json::defaultMaxDepth)).has_value());
    EXPECT_FALSE (read (nested (alc::json::defaultMaxDepth + 1)).has_value());
    EXPECT_TRUE (alc::json::parse (nested (3).c_str(), 6, 3).has_value());
    EXPECT_FALSE (alc::json::parse (nested (3).c_str(), 6, 2).has_value());

    // What used to overflow the stack while a processor was being constructed.
    EXPECT_FALSE (read (repeat ("[", 50000)).has_value());
    EXPECT_FALSE (read (repeat ("{\"a\":", 40000)).has_value());
    // The two texts before this one are unfinished and would be refused for that too. This one is
    // complete JSON, so only the depth limit can refuse it.
    EXPECT_FALSE (read (repeat ("{\"a\":", 40000) + "1" + repeat ("}", 40000)).has_value());
}

TEST (JsonWriter, WritesJsonThatReadsBackEqual)
{
    auto* object = new juce::DynamicObject();
    // The object is reference-counted and the var holds a reference, which keeps it alive while
    // properties are added through the raw pointer.
    const juce::var value (object);
    object->setProperty ("bell", juce::String::charToString (7) + "\\a\\\\a");
    object->setProperty ("emoji", juce::String::fromUTF8 ("\xF0\x9F\x98\x80"));
    object->setProperty ("list", juce::Array<juce::var> { 1, 2.5, "x" });

    for (const bool oneLine : { true, false })
    {
        const auto text = alc::json::toText (value, oneLine);
        EXPECT_TRUE (text.contains ("\\u0007")) << text;

        const auto back = alc::json::parse (text);
        ASSERT_TRUE (back.has_value()) << text;
        // Compared as text, since == on vars that hold objects compares the pointers.
        EXPECT_EQ (alc::json::toText (*back, true), alc::json::toText (value, true));
        EXPECT_EQ (utf8Of ((*back)["bell"]), "\x07\\a\\\\a");
    }

    // Without a bell, exactly juce::JSON's text.
    const juce::var plain (juce::Array<juce::var> { "a\\b", 3 });
    EXPECT_EQ (alc::json::toText (plain, false), juce::JSON::toString (plain, false));
}

// Any number read is written as the shortest text that reads back as the
// same value of the same type: doubles bit for bit, integers digit for digit.
TEST (JsonWriter, NumbersReadBackAsTheSameValue)
{
    struct Case
    {
        const char* text;
        const char* written;
    };

    // The .0 keeps the type: without it 1500 would be read back as an integer. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so an integer may not pass through one on its way.
    const Case cases[] = {
        { "1234567.1234567891", "1234567.1234567892" }, // the same double, in its shortest text
        { "0.1", "0.1" },
        { "-2.5", "-2.5" },
        { "1.5e3", "1500.0" },
        { "-0.0", "-0.0" },
        { "100000000000000000000.0", "1e+20" },
        { "18446744073709551616", "18446744073709551616.0" },
        { "9007199254740993", "9007199254740993" },
        { "-9223372036854775808", "-9223372036854775808" },
        { "9223372036854775808", "9223372036854775808.0" },
        { "4.9406564584124654e-324", "5e-324" },
        { "1.7976931348623157e308", "1.7976931348623157e+308" },
        { "2.2250738585072014e-308", "2.2250738585072014e-308" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = read (c.text);
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ (alc::json::toText (*value), juce::String (c.written));
    }

    // Compares bits because == takes -0.0 and 0.0 for equal.
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; };
    std::mt19937_64 random (15);
    for (int i = 0; i < 20000; ++i)
    {
        // Random bits rather than random numbers reach the whole range of exponents, and the fixed
        // seed repeats them in each run. Infinities and NaNs share one exponent pattern of 2048,
        // so about ten of the 20'000 are skipped; JSON has no number for them.
        const auto bits = random();
        double number;
        std::memcpy (&number, &bits, sizeof (number));
        if (! std::isfinite (number))
            continue;

        const auto text = alc::json::toText (number);
        const auto back = alc::json::parse (text);
        ASSERT_TRUE (back.has_value() && back->isDouble()) << text;
        ASSERT_TRUE (sameBits ((double) *back, number)) << text;
    }

    // << binds tighter than |, so the last value is 2^53 + 1, the first positive integer that a
    // double would round.
    for (const juce::int64 integer : { (juce::int64) 0,
                                       (juce::int64) -1,
                                       std::numeric_limits<juce::int64>::max(),
                                       std::numeric_limits<juce::int64>::min(),
                                       (juce::int64) 1 << 53 | 1 })
    {
        const auto back = alc::json::parse (alc::json::toText (integer));
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ ((juce::int64) *back, integer);
    }
}

// juce::String keeps surrogates and code points beyond U+10FFFF that it
// decoded from bytes that are not UTF-8; what goes out is UTF-8 JSON, with
// U+FFFD for each byte that starts no well-formed sequence.
TEST (JsonWriter, TextThatIsNotUtf8IsWrittenAsReplacementCharacters)
{
    // Three bytes for a lone surrogate, six for a pair of them and four for a code point above
    // U+10FFFF: one U+FFFD for each byte makes the 3, 6 and 4 expected below. The literal is split
    // before b, c and d because these are hexadecimal digits.
    const std::string bytes = "a\xed\xb3\x80"
                              "b\xed\xa0\xbd\xed\xb8\x80"
                              "c\xf4\x90\x80\x80"
                              "d";
    const auto text = juce::String (juce::CharPointer_UTF8 (bytes.c_str()));
    const auto written = alc::json::toText (text).toStdString();

    EXPECT_EQ (written.find ("\\ud"), std::string::npos) << written;
    // Judged by another parser, which also refuses text that is not UTF-8.
    EXPECT_TRUE (nlohmann::json::accept (written)) << written;
    const auto replaced = [] (int count)
    {
        std::string r;
        for (int i = 0; i < count; ++i)
            r += "\xEF\xBF\xBD";
        return r;
    };
    EXPECT_EQ (nlohmann::json::parse (written).get<std::string>(),
               "a" + replaced (3) + "b" + replaced (6) + "c" + replaced (4) + "d");
}
} // namespace
