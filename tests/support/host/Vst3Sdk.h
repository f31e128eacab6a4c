#pragma once

// The VST 3 SDK's interfaces, from the copy inside Debian's JUCE, for test hosts
// that drive a module directly. Their IIDs are defined once, in the host's JUCE
// library (its VST 3 hosting compiles the SDK's sources).

#include <juce_core/juce_core.h>

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
