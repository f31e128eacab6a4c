#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// The diagnostics log lines written after this object was made, without
// their timestamps. Reading flushes the process-wide log first.
class LogTail
{
public:
    LogTail();

    // Every new line, or only those starting with `prefix` (such as "[PATCH]").
    juce::StringArray lines (const juce::String& prefix = {}) const;

private:
    juce::int64 startOffset = 0;
};
} // namespace testing_support
