#pragma once

#include <juce_core/juce_core.h>

namespace alc::payload
{
// Readers of the page's event payloads. Each property has a default that
// applies when it is missing or the payload is not an object; a present
// property takes the value's own conversion (a number becomes its decimal
// text, a fraction is truncated to an integer).

juce::String text (const juce::var& payload, const juce::Identifier& key, const juce::String& fallback = {});
int integer (const juce::var& payload, const juce::Identifier& key, int fallback);
double number (const juce::var& payload, const juce::Identifier& key, double fallback);

// The texts of an array property in order, empty ones left out; empty when
// the property is missing or not an array.
juce::StringArray nonEmptyTexts (const juce::var& payload, const juce::Identifier& key);
} // namespace alc::payload
