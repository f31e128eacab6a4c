#pragma once

// Windows: the POSIX environment calls that the tests use, on the C runtime's
// own (which updates the process environment as well). Included before every
// test source when building for Windows.
#if defined(_WIN32)
#include <cstdlib>
#include <process.h>

inline int setenv (const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv (name) != nullptr)
        return 0;
    return _putenv_s (name, value);
}

// An empty value removes the variable.
inline int unsetenv (const char* name) { return _putenv_s (name, ""); }

// The id of the process that started this one (0 when it cannot be told).
int getppid();
#endif
