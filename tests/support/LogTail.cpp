/*
 * Answers questions about the log messages written after a remembered byte offset. The constructor
 * takes the current file size as that offset, and lines() reads from there to the end and has
 * messagesWithTag strip the stamps and filter. The other queries start from lines(), so each call
 * rereads the file and may see newer messages.
 */
#include "support/LogTail.h"

#include "diagnostics/DiagnosticLog.h"
#include "support/LogLines.h"

namespace testing_support
{
LogTail::LogTail()
{
    auto& log = alc::DiagnosticLog::instance();
    // Without this flush, lines still queued would land behind the offset and pass for new ones.
    log.flush();
    startOffset = log.getLogFile().getSize();
}

LogTail LogTail::sinceStartOfFile() { return LogTail (juce::int64 { 0 }); }

juce::StringArray LogTail::lines (const juce::String& prefix) const
{
    auto& log = alc::DiagnosticLog::instance();
    log.flush();

    juce::FileInputStream in (log.getLogFile());
    juce::StringArray result;
    if (! in.openedOk() || ! in.setPosition (startOffset))
        return result;

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);
    for (const auto& message : messagesWithTag (bytes.toString().toStdString(), prefix.toStdString()))
        result.add (juce::String::fromUTF8 (message.data(), static_cast<int> (message.size())));
    return result;
}

juce::String LogTail::text() const
{
    juce::String joined;
    for (const auto& line : lines())
        joined << line << "\n";
    return joined;
}

int LogTail::count (const juce::String& fragment) const
{
    int found = 0;
    for (const auto& line : lines())
        if (line.contains (fragment))
            ++found;
    return found;
}

bool LogTail::inOrder (std::initializer_list<const char*> fragments) const
{
    const auto all = lines();
    int at = 0;
    for (const auto* fragment : fragments)
    {
        while (at < all.size() && ! all[at].contains (juce::String::fromUTF8 (fragment)))
            ++at;
        if (at == all.size())
            return false;
        // Moves past the match, so listing the same fragment twice requires two separate messages.
        ++at;
    }
    return true;
}
} // namespace testing_support
