#pragma once

// Shared by the harnesses: a broken property stops the run (libFuzzer keeps
// the input that broke it), and every run works in a fresh HOME.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing
{
[[noreturn]] inline void fail (const char* property)
{
    std::fprintf (stderr, "\n*** property broken: %s\n", property);
    std::abort();
}

inline void require (bool holds, const char* property)
{
    if (! holds)
        fail (property);
}

// HOME and the XDG folders point at a temporary folder for the whole run, so
// the log, settings and caches that the code under test finds are its own.
// Call before anything asks JUCE for a special location.
inline const std::filesystem::path& isolatedHome()
{
    static const std::filesystem::path home = []
    {
        // In memory where there is a choice: some harnesses write files for every input.
        std::error_code noShm;
        const auto folder = std::getenv ("TMPDIR") == nullptr && std::filesystem::is_directory ("/dev/shm", noShm)
                                ? std::filesystem::path ("/dev/shm")
                                : std::filesystem::temp_directory_path();
        std::string pattern = (folder / "zarnu-fuzz-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            fail ("a temporary HOME can be made");

        setenv ("HOME", pattern.c_str(), 1);
        for (const auto* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR" })
            unsetenv (name);
        unsetenv ("DBUS_SESSION_BUS_ADDRESS"); // never a real keyring
        return std::filesystem::path (pattern);
    }();

    // Registered once home exists, so it runs before home is destroyed.
    static const bool removedAtExit = []
    {
        std::atexit (
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all (isolatedHome(), ignored);
            });
        return true;
    }();

    (void) removedAtExit;
    return home;
}
} // namespace fuzzing
