// Lines for the diagnostics log, any bytes at all: every line that reaches the
// file is at most 511 bytes, well-formed UTF-8, the start of what was logged
// with malformed bytes shown as '?', and cut only where the next character
// would not fit.

#include "FuzzSupport.h"
#include "diagnostics/DiagnosticLog.h"

#include <glib.h>

#include <vector>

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
        fuzzing::require (message.size() <= line.size(), "a queued line is never longer than what was logged");

        for (std::size_t i = 0; i < message.size(); ++i)
            fuzzing::require (message[i] == line[i] || message[i] == '?', "a queued line is what was logged");

        fuzzing::require (message.size() == line.size() || message.size() > 511 - 4,
                          "a line is cut only where the next character would not fit");
    }

    fuzzing::require (at == written.size(), "nothing is written but the queued lines");
    return 0;
}
