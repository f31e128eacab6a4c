#include "support/LogTail.h"

#include "diagnostics/DiagnosticLog.h"

namespace testing_support
{
LogTail::LogTail()
{
    auto& log = alc::DiagnosticLog::instance();
    log.flush();
    startOffset = log.getLogFile().getSize();
}

juce::StringArray LogTail::lines (const juce::String& prefix) const
{
    auto& log = alc::DiagnosticLog::instance();
    log.flush();

    juce::FileInputStream in (log.getLogFile());
    juce::StringArray result;
    if (! in.openedOk() || ! in.setPosition (startOffset))
        return result;

    for (const auto& line : juce::StringArray::fromLines (in.readEntireStreamAsString()))
    {
        // Each line reads "[timestamp] message".
        const auto message = line.fromFirstOccurrenceOf ("] ", false, false);
        if (line.isNotEmpty() && message.startsWith (prefix))
            result.add (message);
    }
    return result;
}
} // namespace testing_support
