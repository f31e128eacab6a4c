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

namespace
{
    // A control character as printable text, so that no logged text (a page's
    // message, a server's name) can start a line of its own or hide what
    // follows it: C0 controls and DEL as \n, \r, \t or \xHH, C1 controls and
    // the Unicode line and paragraph separators as \uHHHH. Returns the
    // escape's length, 0 when the character stands for itself.
    size_t escapeFor (const char* character, size_t characterBytes, char (&escape)[8]) noexcept
    {
        constexpr const char* hex = "0123456789ABCDEF";
        const auto byte = [character] (size_t i) { return static_cast<unsigned char> (character[i]); };

        if (characterBytes == 1 && (byte (0) < 0x20 || byte (0) == 0x7f))
        {
            const auto c = byte (0);
            const char named = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : 0;
            if (named != 0)
            {
                escape[0] = '\\';
                escape[1] = named;
                return 2;
            }
            escape[0] = '\\';
            escape[1] = 'x';
            escape[2] = hex[c >> 4];
            escape[3] = hex[c & 0xf];
            return 4;
        }

        unsigned codePoint = 0;
        if (characterBytes == 2 && byte (0) == 0xc2 && byte (1) < 0xa0)
            codePoint = byte (1); // U+0080 to U+009F
        else if (characterBytes == 3 && byte (0) == 0xe2 && byte (1) == 0x80 && (byte (2) == 0xa8 || byte (2) == 0xa9))
            codePoint = 0x2000u | (byte (2) - 0x80u); // U+2028, U+2029
        else
            return 0;

        escape[0] = '\\';
        escape[1] = 'u';
        for (int i = 0; i < 4; ++i)
            escape[2 + i] = hex[(codePoint >> (12 - 4 * i)) & 0xf];
        return 6;
    }
} // namespace

void DiagnosticLog::copyLine (char* slot, const char* line) noexcept
{
    // The cut falls before a character (or its escape) that would not fit
    // whole, and a byte that is not part of well-formed UTF-8 is written as
    // '?', so every line is valid UTF-8 and one line. A look at three bytes
    // past the cut tells a character that is cut from one that is malformed.
    const auto available = strnlen (line, (size_t) maxLineBytes + 3);
    size_t read = 0, length = 0;

    while (read < available)
    {
        const auto characterBytes = utf8::sequenceLength (line + read, available - read);

        if (characterBytes == 0)
        {
            if (length + 1 > (size_t) maxLineBytes)
                break;

            slot[length++] = '?';
            ++read;
            continue;
        }

        char escape[8];
        const auto escapeBytes = escapeFor (line + read, characterBytes, escape);
        const auto* written = escapeBytes > 0 ? escape : line + read;
        const auto writtenBytes = escapeBytes > 0 ? escapeBytes : characterBytes;

        if (length + writtenBytes > (size_t) maxLineBytes)
            break;

        std::memcpy (slot + length, written, writtenBytes);
        length += writtenBytes;
        read += characterBytes;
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
