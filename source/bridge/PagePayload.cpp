/*
 * Reads single properties out of a page payload without failing on a wrong shape. Every reader
 * goes through one lookup that yields null for a non-object or a missing key, and then applies its
 * fallback or converts the value found.
 */
#include "bridge/PagePayload.h"

#include "core/NumberText.h"

#include <cmath>
#include <limits>

namespace alc::payload
{
namespace
{
    // The pointer refers into the payload's own object, so it is used only while the payload
    // lives.
    const juce::var* find (const juce::var& payload, const juce::Identifier& key)
    {
        if (auto* object = payload.getDynamicObject())
            return object->getProperties().getVarPointer (key);
        return nullptr;
    }
} // namespace

juce::String text (const juce::var& payload, const juce::Identifier& key, const juce::String& fallback)
{
    const auto* value = find (payload, key);
    return value != nullptr ? value->toString() : fallback;
}

int integer (const juce::var& payload, const juce::Identifier& key, int fallback)
{
    const auto* value = find (payload, key);
    if (value == nullptr)
        return fallback;

    if (value->isInt())
        return static_cast<int> (*value);

    // Through double, limited to int: beyond it the plain conversion would be
    // undefined, and JUCE's own reading of a text overflows on long digit runs.
    const auto number = numberFromVar (*value);
    // A value that reads as NaN counts as missing.
    if (std::isnan (number))
        return fallback;

    // 3e9 becomes 2147483647, and -7.9 becomes -7.
    return static_cast<int> (
        juce::jlimit<double> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number));
}

double number (const juce::var& payload, const juce::Identifier& key, double fallback)
{
    const auto* value = find (payload, key);
    // Unlike integer, this passes NaN and infinities on, so callers have to check for them.
    return value != nullptr ? numberFromVar (*value) : fallback;
}

juce::StringArray nonEmptyTexts (const juce::var& payload, const juce::Identifier& key)
{
    juce::StringArray texts;
    if (const auto* value = find (payload, key))
        if (const auto* array = value->getArray())
            for (const auto& item : *array)
                if (auto itemText = item.toString(); itemText.isNotEmpty())
                    texts.add (itemText);
    return texts;
}
} // namespace alc::payload
