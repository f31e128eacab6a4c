#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace testing_support
{
// The process's diagnostics log lines written after this object was made (or
// since the file began), as messages without their timestamps. Every read
// flushes the process-wide log first. The text itself is parsed as in
// LogLines.h, which the host-side tests share.
class LogTail
{
public:
    LogTail();

    // The whole file, for suites that share one process log.
    static LogTail sinceStartOfFile();

    // Every new message, or only those starting with `prefix` (such as "[PATCH]").
    juce::StringArray lines (const juce::String& prefix = {}) const;

    // Every new message, each on a line of its own.
    juce::String text() const;

    // Whether any new message contains `fragment`.
    bool contains (const juce::String& fragment) const { return count (fragment) > 0; }

    // How many new messages contain `fragment`.
    int count (const juce::String& fragment) const;

    // The fragments appear in this order, each in a message of its own
    // (other messages may come between).
    bool inOrder (std::initializer_list<const char*> fragments) const;

private:
    explicit LogTail (juce::int64 offset) : startOffset (offset) {}

    juce::int64 startOffset = 0;
};
} // namespace testing_support
