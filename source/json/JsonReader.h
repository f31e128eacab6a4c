#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace alc::json
{
// Nesting of arrays and objects allowed in outside JSON. Far above anything
// we exchange (settings, page messages, catalogue answers), far below what
// would exhaust memory or a stack that walks the result.
inline constexpr int defaultMaxDepth = 64;

// Reads JSON that comes from outside the plug-in (files, the page, the
// network) into a juce::var. Strict: one value of RFC 8259 JSON in UTF-8,
// nothing but white space after it. Objects keep the text's key order (a
// repeated key keeps its first place and takes its last value); integers
// become int when they fit, else int64, else double; numbers with a
// fraction or exponent become double; null becomes void. Half of a UTF-16
// surrogate pair, escaped alone as JavaScript writes it, reads as U+FFFD.
//
// Nothing when the text is not such JSON, nests deeper than maxDepth, holds a
// number beyond the range of double, a NUL character or an empty key (which
// juce::var cannot hold). Never recurses, so no input can exhaust the stack.
std::optional<juce::var> parse (const void* data, std::size_t size, int maxDepth = defaultMaxDepth);
std::optional<juce::var> parse (const juce::String& text, int maxDepth = defaultMaxDepth);
std::optional<juce::var> parse (const juce::MemoryBlock& bytes, int maxDepth = defaultMaxDepth);
} // namespace alc::json
