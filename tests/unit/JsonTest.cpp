/*
 * Checks the JSON parser and writer against juce::JSON and against fixed expectations. Text goes
 * through read into an optional juce::var, which is then compared by its one-line juce::JSON form,
 * by its type or by its UTF-8 bytes; refused input shows as an empty optional. The nesting test
 * builds its input with repeat, and the writer test feeds toText's output back into parse, so
 * there the two halves check each other.
 */
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The length is passed explicitly, so the parser's bounds come from the size and not from a
// terminator: read ("") hands over zero bytes.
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

    // The text decides the type: 4294967296 is 2^32, too large for a 32-bit int, so it becomes an
    // int64, and 1.0 stays a double although its value is whole.
    EXPECT_TRUE (read ("1")->isInt());
    EXPECT_TRUE (read ("4294967296")->isInt64());
    EXPECT_TRUE (read ("1.0")->isDouble());
}

TEST (JsonReader, NumbersBeyondInt64BecomeDoublesAndBeyondDoubleAreRefused)
{
    // The first number is 2^63, one above the largest int64, and the third is one below the
    // smallest. A double cannot hold that last unit, so the literals in the comparisons round in
    // the same way.
    const auto big = read ("[9223372036854775808, 18446744073709551616, -9223372036854775809, 1e308]");
    ASSERT_TRUE (big.has_value());
    for (const auto& value : *big->getArray())
        EXPECT_TRUE (value.isDouble()) << juce::JSON::toString (value);
    EXPECT_DOUBLE_EQ ((double) (*big)[0], 9223372036854775808.0);
    EXPECT_DOUBLE_EQ ((double) (*big)[2], -9223372036854775809.0);

    // These exceed the largest double, about 1.8e308. A single such number refuses the whole text,
    // as in [1,2,1e400], and two of the exponents do not even fit a 32-bit int.
    for (const auto* text : { "1e999", "-1e999", "1e2748368848", "[1,2,1e400]", "123456789e999999999999" })
        EXPECT_FALSE (read (text).has_value()) << text;
}

TEST (JsonReader, DecodesEveryCodePointAndRefusesMalformedText)
{
    // In a raw string the escapes reach the parser undecoded. The pair combines as 0x10000 + 0x3D
    // * 0x400 + 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8.
    const auto pair = read (R"(["\ud83d\ude00", "\u00e9\u4e2d", "\/\b\f\n\r\t\"\\"])");
    ASSERT_TRUE (pair.has_value());
    EXPECT_EQ (utf8Of ((*pair)[0]), "\xF0\x9F\x98\x80");
    EXPECT_EQ (utf8Of ((*pair)[1]), "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ (utf8Of ((*pair)[2]), "/\b\f\n\r\t\"\\");

    // Unescaped UTF-8 passes through byte for byte: the e and the combining accent after it stay
    // two code points.
    const auto raw = read ("\"\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81\"");
    ASSERT_TRUE (raw.has_value());
    EXPECT_EQ (utf8Of (*raw), "\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81");

    // Half of a pair, as JavaScript may write it, reads as U+FFFD; an escaped
    // backslash before "ud83d" is no escape at all.
    const auto halves = read (R"(["\ud83d", "a\ude00\ud83db", "\ud83d\ud83d\ude00", "\\ud83d", {"\udfff": 1}])");
    ASSERT_TRUE (halves.has_value());
    EXPECT_EQ (utf8Of ((*halves)[0]), "\xEF\xBF\xBD");
    // The literal is split before the b because b is a hex digit and would otherwise be read as
    // part of the \xBD escape.
    EXPECT_EQ (utf8Of ((*halves)[1]),
               "a\xEF\xBF\xBD\xEF\xBF\xBD"
               "b");
    // The first high half has no partner and is replaced alone; the second still joins the low
    // half after it.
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

TEST (JsonReader, NestingDeeperThanTheLimitIsRefusedWithoutExhaustingTheStack)
{
    const auto nested = [] (int depth) { return repeat ("[", depth) + repeat ("]", depth); };

    EXPECT_TRUE (read (nested (alc::json::defaultMaxDepth)).has_value());
    EXPECT_FALSE (read (nested (alc::json::defaultMaxDepth + 1)).has_value());
    // nested (3) is "[[[]]]", six characters with three arrays open at once, so a limit of 3
    // accepts it and a limit of 2 refuses it.
    EXPECT_TRUE (alc::json::parse (nested (3).c_str(), 6, 3).has_value());
    EXPECT_FALSE (alc::json::parse (nested (3).c_str(), 6, 2).has_value());

    // What used to overflow the stack while a processor was being constructed.
    EXPECT_FALSE (read (repeat ("[", 50000)).has_value());
    EXPECT_FALSE (read (repeat ("{\"a\":", 40000)).has_value());
    // This text is balanced and valid but for its depth, so depth alone can refuse it; the two
    // before it also lack their closing brackets.
    EXPECT_FALSE (read (repeat ("{\"a\":", 40000) + "1" + repeat ("}", 40000)).has_value());
}

TEST (JsonWriter, WritesJsonThatReadsBackEqual)
{
    auto* object = new juce::DynamicObject();
    // The var shares ownership of the reference-counted object, so the raw pointer stays usable
    // for the calls below and nothing has to delete it.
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
        // Both sides are written on one line, so the layout being tested does not affect the
        // comparison.
        EXPECT_EQ (alc::json::toText (*back, true), alc::json::toText (value, true));
        EXPECT_EQ (utf8Of ((*back)["bell"]), "\x07\\a\\\\a");
    }

    // Without a bell, exactly juce::JSON's text.
    const juce::var plain (juce::Array<juce::var> { "a\\b", 3 });
    EXPECT_EQ (alc::json::toText (plain, false), juce::JSON::toString (plain, false));
}
} // namespace
