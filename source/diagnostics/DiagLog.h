#pragma once

#include <juce_core/juce_core.h>

// Writing a line to the process-wide diagnostics log (DiagnosticLog.h): all
// that code which only logs needs, so a change to the log itself does not
// rebuild every subsystem.
namespace alc
{
// printf-style entry: formats into a stack buffer of a little over 512 bytes, real-time safe.
void diagLog (const char* format, ...) noexcept
#if defined(__MINGW32__)
    // mingw's C++ runtime formats with its own C99 printf, not msvcrt's.
    __attribute__ ((format (gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

// For lines already assembled as text. Allocates: never on the audio thread.
void diagLog (const juce::String& line);
} // namespace alc
