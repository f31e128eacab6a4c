#pragma once

#include <juce_core/juce_core.h>

namespace alc::json
{
// JSON text in juce::JSON's layout (multi-line: one member per line, two
// spaces of indent, CR LF; or all on one line) that strict readers take as
// it is meant, ours, the page's, the helper's and the services':
// - text is UTF-8 JSON whatever bytes the juce::String holds: every byte that
//   starts no well-formed sequence is written as U+FFFD; control characters
//   and everything beyond ASCII are escaped (beyond the BMP as a surrogate
//   pair), the bell as "\u0007" (juce::JSON writes "\a", which JSON lacks);
// - a double is the shortest text that reads back as the same double, with a
//   fraction or an exponent so that it reads back as a double ("3.0"); ints
//   and int64s are written exactly;
// - what JSON cannot hold (NaN, infinities, undefined, methods, binary data)
//   is null.
juce::String toText (const juce::var& value, bool allOnOneLine = false);
} // namespace alc::json
