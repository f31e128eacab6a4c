#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The number at the start of a text, as juce::String::getDoubleValue reads it
// (white space and a '+' skipped, what follows the number ignored, "nan" and
// "inf" understood, 0 when there is no number) but without JUCE's digit loops,
// which overflow on long runs of digits or a long exponent. A number beyond
// the range of double reads as an infinity of its sign, one too small as 0.
// Independent of the C locale.
double numberFromText (const juce::String& text);

// A var as a number: numbers as they are, text through numberFromText, a
// boolean as 1 or 0, anything else 0.
double numberFromVar (const juce::var& value);
} // namespace alc
