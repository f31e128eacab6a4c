#pragma once

#include <juce_core/juce_core.h>

namespace alc::json
{
// JSON text in juce::JSON's layout (multi-line: one member per line, two
// spaces of indent) that every JSON reader accepts, ours and the page's:
// juce::JSON writes the bell character as "\a", which JSON lacks; here it is
// "\u0007". Non-ASCII text is escaped, beyond the BMP as a surrogate pair.
juce::String toText (const juce::var& value, bool allOnOneLine = false);
} // namespace alc::json
