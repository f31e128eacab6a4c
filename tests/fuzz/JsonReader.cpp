// Outside JSON (settings, page messages, catalogue answers): any text at all
// is written as UTF-8 JSON that nlohmann's strict reader takes; whatever the
// reader accepts is written so that it reads back as the same value, of the
// same types, every double bit for bit; nothing but white space may follow a
// value; and a lower nesting limit never accepts more.

#include "json/JsonReader.h"
#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "json/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace
{
bool sameValue (const juce::var& a, const juce::var& b)
{
    if (a.isDouble() || b.isDouble())
    {
        const double x = a, y = b;
        return a.isDouble() && b.isDouble() && std::memcmp (&x, &y, sizeof (double)) == 0;
    }

    if (a.isInt() || a.isInt64() || b.isInt() || b.isInt64())
        return (a.isInt() || a.isInt64()) && (b.isInt() || b.isInt64()) && (juce::int64) a == (juce::int64) b;

    if (const auto* items = a.getArray())
    {
        const auto* others = b.getArray();
        if (others == nullptr || others->size() != items->size())
            return false;
        for (int i = 0; i < items->size(); ++i)
            if (! sameValue (items->getReference (i), others->getReference (i)))
                return false;
        return true;
    }

    if (auto* object = a.getDynamicObject())
    {
        auto* other = b.getDynamicObject();
        if (other == nullptr)
            return false;
        const auto& mine = object->getProperties();
        const auto& theirs = other->getProperties();
        if (theirs.size() != mine.size())
            return false;
        for (int i = 0; i < mine.size(); ++i)
            if (theirs.getName (i) != mine.getName (i)
                || ! sameValue (*mine.getVarPointerAt (i), *theirs.getVarPointerAt (i)))
                return false;
        return true;
    }

    return a.isString() == b.isString() && a.isBool() == b.isBool() && a.isVoid() == b.isVoid() && a == b;
}
} // namespace

// The input as text from elsewhere (a log, a file name) that a juce::String
// holds as JUCE decoded it, surrogates and all: written as JSON, UTF-8 that a
// strict reader takes.
void requireStrictTextFromAnyBytes (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    for (const bool oneLine : { true, false })
    {
        const auto written = alc::json::toText (juce::Array<juce::var> { text }, oneLine);
        const auto* bytes = written.toRawUTF8();
        const auto length = written.getNumBytesAsUTF8();
        fuzzing::require (alc::utf8::isWellFormed (bytes, length) && nlohmann::json::accept (bytes, bytes + length),
                          "any text is written as UTF-8 JSON that a strict reader takes");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    requireStrictTextFromAnyBytes (data, size);
    const auto parsed = alc::json::parse (data, size);

    if (! parsed.has_value())
        return 0;

    for (const bool oneLine : { true, false })
    {
        const auto text = alc::json::toText (*parsed, oneLine);
        const auto* bytes = text.toRawUTF8();
        const auto length = text.getNumBytesAsUTF8();
        fuzzing::require (alc::utf8::isWellFormed (bytes, length), "the writer writes UTF-8");
        fuzzing::require (nlohmann::json::accept (bytes, bytes + length),
                          "what the writer writes, a strict reader takes");

        const auto again = alc::json::parse (text);
        fuzzing::require (again.has_value(), "what the writer writes, the reader reads");
        fuzzing::require (sameValue (*again, *parsed), "written and read again, a value is the same, numbers exactly");
        fuzzing::require (alc::json::toText (*again, oneLine) == text, "written and read again, a value is unchanged");
    }

    // A byte that no JSON token goes on with, after the value: never taken.
    using namespace std::string_literals;
    for (const auto& tail : { "\0"s, "\0x"s, "x"s, " \0"s, "\x01"s })
    {
        const auto longer = std::string (reinterpret_cast<const char*> (data), size) + tail;
        fuzzing::require (! alc::json::parse (longer.data(), longer.size()).has_value(),
                          "nothing but white space may follow the value");
    }

    fuzzing::require (! alc::json::parse (data, size, 0).has_value() || (! parsed->isArray() && ! parsed->isObject()),
                      "with no nesting allowed, no array or object is read");
    return 0;
}
