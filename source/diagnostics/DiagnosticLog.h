#pragma once

#include <juce_events/juce_events.h>

namespace alc
{
    // The process-wide diagnostics log. Lines from any thread, the audio thread
    // included, go into a fixed ring without locking or allocating; a 100 ms timer
    // on the message thread (run while an editor is open) appends them to
    // ~/Music/Kolvane/diagnostics.log, each stamped with the time of the flush.
    class DiagnosticLog final : private juce::Timer
    {
    public:
        static DiagnosticLog& instance();

        // Queues one line (cut to 511 bytes); dropped silently when the ring is full.
        // Real-time safe: no allocation, no lock, no system call.
        void append (const char* line) noexcept;

        // Writes every queued line to the file. Message thread (or unload) only.
        void flush();

        using juce::Timer::startTimer;
        using juce::Timer::stopTimer;

        juce::File getLogFile() const { return logFile; }

        ~DiagnosticLog() override;

    private:
        DiagnosticLog();
        void timerCallback() override;

        // Implementation details live in the .cpp; the ring is a fixed member.
        struct Ring;
        std::unique_ptr<Ring> ring;
        juce::File logFile;

        JUCE_DECLARE_NON_COPYABLE (DiagnosticLog)
    };

    // printf-style entry: formats into a 512-byte stack buffer, real-time safe.
    void diagLog (const char* format, ...) noexcept
#if defined(__GNUC__)
        __attribute__ ((format (printf, 1, 2)))
#endif
        ;

    // For lines already assembled as text. Allocates: never on the audio thread.
    void diagLog (const juce::String& line);
} // namespace alc
