#pragma once

#include "diagnostics/DiagLog.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace alc
{
// The process-wide diagnostics log. Lines from any thread, the audio thread
// included, go into a fixed ring without locking or allocating; a 100 ms timer
// on the message thread (run while an editor is open) appends them to
// ~/Music/Kolvane/diagnostics.log, each stamped with the time of the flush.
// Creating the log rotates a file above 2 MiB to diagnostics.old.log and
// writes a session header.
class DiagnosticLog final : private juce::Timer
{
public:
    static constexpr int numSlots = 256;
    static constexpr int slotBytes = 512;
    static constexpr int maxLineBytes = slotBytes - 1;
    // One slot always stays free, so a full ring holds 255 waiting lines.
    static constexpr int maxWaitingLines = numSlots - 1;
    static constexpr juce::int64 rotationThresholdBytes = 2 * 1024 * 1024;

    static DiagnosticLog& instance();

    // A log writing into `folder` instead of the user's Music/Kolvane folder.
    // The plug-in only ever uses instance(); this exists for tests and tools.
    explicit DiagnosticLog (const juce::File& folder);
    ~DiagnosticLog() override;

    // Queues one line, cut to at most 511 bytes at a character boundary, with
    // any byte that is not well-formed UTF-8 written as '?' and control
    // characters escaped ("\n", "\x1B", "\u2028"), so that text from outside
    // can never forge a line; dropped silently when the ring is full.
    // Returns whether it was queued. Real-time safe: no allocation, no lock, no
    // system call, any number of concurrent callers.
    bool append (const char* line) noexcept;

    bool isFull() const noexcept;

    // Writes every queued line to the file, opening and closing it each time.
    // If the file cannot be opened the lines stay queued. Message thread (or
    // unload) only; never on the audio thread.
    void flush();

    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;

    juce::File getLogFile() const { return logFile; }

    // Music folder / "Kolvane".
    static juce::File getDefaultFolder();

private:
    static void copyLine (char* slot, const char* line) noexcept;
    void timerCallback() override;
    void writeSessionHeader();

    // Writers claim a line number from writeIndex with a compare-and-swap, fill
    // slot (number % numSlots), then publish it by storing number + 1 in the
    // slot's ready stamp. flush consumes numbers in order from readIndex and
    // stops at the first slot not yet published, so it never reads a half-copied
    // line. Both indices count lines since creation (64-bit, they never wrap
    // in practice), which keeps a stalled writer's compare-and-swap from
    // succeeding on a recycled index.
    char lines[numSlots][slotBytes] {};
    alignas (64) std::atomic<std::uint64_t> writeIndex { 0 };
    alignas (64) std::atomic<std::uint64_t> readIndex { 0 };
    alignas (64) std::atomic<std::uint64_t> readyStamps[numSlots] {};

    juce::File logFile;
    std::mutex flushMutex; // readers only: keeps flush single even if misused

    JUCE_DECLARE_NON_COPYABLE (DiagnosticLog)
};
} // namespace alc
