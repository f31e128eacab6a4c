#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace alc::wire
{
// The JSON header of a frame to the helper, on one line: {"type": type} and
// the fields in their order. The helper reads it with json-glib, a strict
// reader: any text (a URL, a script's name) arrives as it was sent.
juce::String header (const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> fields = {});

// The same for a frame about one page: {"type": type, "view": view} and the fields.
juce::String viewHeader (const juce::String& type,
                         juce::int64 view,
                         std::initializer_list<std::pair<const char*, juce::var>> fields = {});
} // namespace alc::wire
