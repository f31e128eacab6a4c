#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The page's system information: host version, OS, build identity, the
// instance's ids and the host's process id, in a fixed key order.
// Reads the host version afresh on every call.
juce::var buildSystemInfo (const juce::String& sessionId, const juce::String& installId);
} // namespace alc
