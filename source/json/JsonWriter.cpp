#include "json/JsonWriter.h"

namespace alc::json
{
juce::String toText (const juce::var& value, bool allOnOneLine)
{
    const auto written = juce::JSON::toString (value, allOnOneLine);

    if (! written.contains ("\\a"))
        return written;

    // juce::JSON's output is ASCII, and a backslash only ever starts a
    // two-character escape inside a string ("\\\\" for the backslash itself).
    const auto* text = written.toRawUTF8();
    const auto size = written.getNumBytesAsUTF8();
    juce::MemoryOutputStream strict (size + 16);

    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '\\' && i + 1 < size)
        {
            if (text[++i] == 'a')
                strict << "\\u0007";
            else
                strict << '\\' << text[i];
        }
        else
        {
            strict << text[i];
        }
    }

    return strict.toUTF8();
}
} // namespace alc::json
