// Lines for the diagnostics log, any bytes at all: every line that reaches the
// file is at most 511 bytes, well-formed UTF-8, one line, the start of what
// was logged with malformed bytes shown as '?' and control characters
// escaped, and cut only where the next character would not fit.

#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "diagnostics/DiagnosticLog.h"

#include <glib.h>

#include <string>
#include <vector>

namespace
{
// The log's escapes, written out independently of its own code.
std::string escapedForLog (const std::string& character)
{
    char text[16];
    const auto c = static_cast<unsigned char> (character[0]);
    if (character.size() == 1 && (c < 0x20 || c == 0x7f))
    {
        if (c == '\n' || c == '\r' || c == '\t')
            return c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        std::snprintf (text, sizeof (text), "\\x%02X", c);
        return text;
    }
    const auto* s = character.c_str();
    if (character.size() == 2 && c == 0xc2 && static_cast<unsigned char> (s[1]) < 0xa0)
    {
        std::snprintf (text, sizeof (text), "\\u%04X", static_cast<unsigned char> (s[1]));
        return text;
    }
    if (character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9")
        return character.back() == '\xA8' ? "\\u2028" : "\\u2029";
    return character;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static alc::DiagnosticLog log (juce::File (fuzzing::isolatedHome().string()).getChildFile ("log"));

    // Each input starts a fresh file; flush creates it again.
    log.getLogFile().deleteFile();

    // One logged line per input line; a NUL ends a C string early.
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i <= size; ++i)
    {
        if (i == size || data[i] == '\n')
        {
            lines.push_back (current.substr (0, current.find ('\0')));
            current.clear();
        }
        else
        {
            current += static_cast<char> (data[i]);
        }
    }

    // A full ring drops lines by design; the queued ones are checked.
    std::vector<std::string> queued;
    for (const auto& line : lines)
        if (log.append (line.c_str()))
            queued.push_back (line);

    log.flush();
    juce::MemoryBlock bytes;
    log.getLogFile().loadFileAsData (bytes);
    const std::string written (static_cast<const char*> (bytes.getData()), bytes.getSize());

    std::size_t at = 0;
    for (const auto& line : queued)
    {
        const auto end = written.find ('\n', at);
        fuzzing::require (end != std::string::npos, "every queued line is written");
        const auto stamped = written.substr (at, end - at);
        at = end + 1;

        const auto prefixEnd = stamped.find ("] ");
        fuzzing::require (prefixEnd != std::string::npos, "a written line starts with its time stamp");
        const auto message = stamped.substr (prefixEnd + 2);

        fuzzing::require (message.size() <= 511, "a queued line is at most 511 bytes");
        fuzzing::require (g_utf8_validate (message.data(), (gssize) message.size(), nullptr),
                          "a queued line is well-formed UTF-8");
        // What the line should read: malformed bytes as '?', control
        // characters escaped; the written line is its start, cut between units.
        std::vector<std::string> units;
        for (std::size_t i = 0; i < line.size();)
        {
            const auto length = alc::utf8::sequenceLength (line.data() + i, line.size() - i);
            const auto character = length == 0 ? std::string ("?") : line.substr (i, length);
            i += length == 0 ? 1 : length;
            units.push_back (escapedForLog (character));
        }

        std::string expected;
        std::size_t whole = 0;
        while (whole < units.size() && expected.size() + units[whole].size() <= 511)
            expected += units[whole++];
        fuzzing::require (message == expected, "a queued line is what was logged, escaped and cut between characters");
    }

    fuzzing::require (at == written.size(), "nothing is written but the queued lines");
    return 0;
}
