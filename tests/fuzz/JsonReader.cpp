// Outside JSON (settings, page messages, catalogue answers): whatever the
// reader accepts, the writer writes so that it reads back as the same value,
// and a lower nesting limit never accepts more.

#include "json/JsonReader.h"
#include "FuzzSupport.h"
#include "json/JsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto parsed = alc::json::parse (data, size);

    if (! parsed.has_value())
        return 0;

    for (const bool oneLine : { true, false })
    {
        const auto text = alc::json::toText (*parsed, oneLine);
        const auto again = alc::json::parse (text);
        fuzzing::require (again.has_value(), "what the writer writes, the reader reads");
        fuzzing::require (alc::json::toText (*again, oneLine) == text, "written and read again, a value is unchanged");
    }

    fuzzing::require (! alc::json::parse (data, size, 0).has_value() || (! parsed->isArray() && ! parsed->isObject()),
                      "with no nesting allowed, no array or object is read");
    return 0;
}
