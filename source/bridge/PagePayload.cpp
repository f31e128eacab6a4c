#include "bridge/PagePayload.h"

#include <limits>

namespace alc::payload
{
namespace
{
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

    // A page number beyond int would make the plain conversion undefined.
    if (value->isDouble())
        return static_cast<int> (juce::jlimit<double> (
            std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), static_cast<double> (*value)));

    return static_cast<int> (*value);
}

double number (const juce::var& payload, const juce::Identifier& key, double fallback)
{
    const auto* value = find (payload, key);
    return value != nullptr ? static_cast<double> (*value) : fallback;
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
