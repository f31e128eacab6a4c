#include "diagnostics/DiagnosticLog.h"

#include "core/BuildInfo.h"
#include "core/Paths.h"
#include "core/Utf8.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace alc
{
namespace
{
    constexpr size_t streamBufferBytes = 16384;

    juce::String timeText (juce::Time time) { return time.toString (true, true, true, true); }

    // The desktop may only be asked about its displays on the message thread,
    // and only once a message manager exists; a log created anywhere else (a
    // worker's first line, a headless test) simply leaves the line out.
    void writeDisplayLine (juce::OutputStream& out)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
            return;

        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            out << "[SYSTEM] Display: " << display->totalArea.getWidth() << "x" << display->totalArea.getHeight()
                << " @ " << juce::String (display->dpi) << " DPI\n";
    }
} // namespace

DiagnosticLog& DiagnosticLog::instance()
{
    static DiagnosticLog log { getDefaultFolder() };
    return log;
}

juce::File DiagnosticLog::getDefaultFolder() { return paths::makerMusicFolder(); }

DiagnosticLog::DiagnosticLog (const juce::File& folder)
{
    if (! folder.isDirectory())
        folder.createDirectory();

    logFile = folder.getChildFile (paths::logFileName);

    // A failed delete or move leaves the large file in place; the log keeps
    // appending to it rather than losing anything.
    if (logFile.existsAsFile() && logFile.getSize() > rotationThresholdBytes)
    {
        const auto previous = folder.getChildFile (paths::previousLogFileName);
        previous.deleteFile();
        logFile.moveFileTo (previous);
    }

    writeSessionHeader();
}

DiagnosticLog::~DiagnosticLog()
{
    stopTimer();
    flush();
}

void DiagnosticLog::writeSessionHeader()
{
    juce::FileOutputStream out (logFile, streamBufferBytes);

    if (! out.openedOk())
        return;

    using juce::SystemStats;

    out << "\n=== Session started " << timeText (juce::Time::getCurrentTime()) << " ===\n";
    out << "[SYSTEM] Plugin: " << build::pluginName << " v" << build::pluginVersion << "\n";
    out << "[SYSTEM] Build: " << build::buildText << "\n";
    out << "[SYSTEM] OS: " << SystemStats::getOperatingSystemName() << " | CPU: " << SystemStats::getCpuModel() << " ("
        << SystemStats::getNumCpus() << " cores)"
        << " | RAM: " << SystemStats::getMemorySizeInMegabytes() << " MB"
        << " | JUCE: " << build::frameworkVersion << "\n";
    writeDisplayLine (out);
}

void DiagnosticLog::copyLine (char* slot, const char* line) noexcept
{
    // The cut falls before a character that would not fit whole, and a byte
    // that is not part of well-formed UTF-8 is written as '?', so every line
    // is valid UTF-8. A look at three bytes past the cut tells a character
    // that is cut from one that is malformed.
    const auto available = strnlen (line, (size_t) maxLineBytes + 3);
    size_t length = 0;

    while (length < available)
    {
        const auto characterBytes = utf8::sequenceLength (line + length, available - length);

        if (characterBytes == 0)
        {
            if (length + 1 > (size_t) maxLineBytes)
                break;

            slot[length++] = '?';
            continue;
        }

        if (length + characterBytes > (size_t) maxLineBytes)
            break;

        std::memcpy (slot + length, line + length, characterBytes);
        length += characterBytes;
    }

    slot[length] = '\0';
}

bool DiagnosticLog::append (const char* line) noexcept
{
    if (line == nullptr)
        return false;

    std::uint64_t claimed = 0;

    for (;;)
    {
        // Read index first: it never passes the write index, so this order
        // keeps the difference below from going negative.
        const auto oldest = readIndex.load (std::memory_order_acquire);
        claimed = writeIndex.load (std::memory_order_relaxed);

        if (claimed - oldest >= (std::uint64_t) maxWaitingLines)
            return false;

        if (writeIndex.compare_exchange_weak (claimed, claimed + 1, std::memory_order_relaxed))
            break;
    }

    copyLine (lines[claimed % numSlots], line);

    readyStamps[claimed % numSlots].store (claimed + 1, std::memory_order_release);
    return true;
}

bool DiagnosticLog::isFull() const noexcept
{
    const auto oldest = readIndex.load (std::memory_order_acquire);
    return writeIndex.load (std::memory_order_relaxed) - oldest >= (std::uint64_t) maxWaitingLines;
}

void DiagnosticLog::flush()
{
    const std::lock_guard<std::mutex> guard (flushMutex);

    juce::FileOutputStream out (logFile, streamBufferBytes);

    if (! out.openedOk())
        return;

    const auto prefix = "[" + timeText (juce::Time::getCurrentTime()) + "] ";
    const auto* prefixBytes = prefix.toRawUTF8();
    const auto prefixLength = prefix.getNumBytesAsUTF8();

    const auto end = writeIndex.load (std::memory_order_acquire);

    for (auto next = readIndex.load (std::memory_order_relaxed); next != end; ++next)
    {
        const auto slot = next % numSlots;

        // A writer that claimed this slot is still copying: its line and every
        // later one wait for the next flush, so order is kept.
        if (readyStamps[slot].load (std::memory_order_acquire) != next + 1)
            break;

        out.write (prefixBytes, prefixLength);
        out.write (lines[slot], strnlen (lines[slot], (size_t) slotBytes));
        out.write ("\n", 1);

        // The stream has copied the bytes; the slot may be reused.
        readIndex.store (next + 1, std::memory_order_release);
    }
}

void DiagnosticLog::timerCallback() { flush(); }

void diagLog (const char* format, ...) noexcept
{
    auto& log = DiagnosticLog::instance();

    // Skips the formatting cost while the ring is full; append decides for good.
    if (format == nullptr || log.isFull())
        return;

    // Three bytes more than a slot holds, so that append sees whether the
    // character at the cut is whole.
    char buffer[DiagnosticLog::slotBytes + 3];

    va_list args;
    va_start (args, format);
    const auto written = std::vsnprintf (buffer, sizeof (buffer), format, args);
    va_end (args);

    if (written < 0)
        return;

    log.append (buffer);
}

void diagLog (const juce::String& line) { DiagnosticLog::instance().append (line.toRawUTF8()); }
} // namespace alc
