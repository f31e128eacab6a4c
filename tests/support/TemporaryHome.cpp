/*
 * Makes one uniquely named folder in the system's temporary directory and points the process
 * environment at it. The string home is both the result and the record that this was done: a later
 * isolateHome call returns it unchanged, and removeHome does nothing while it is empty.
 */
#include "support/TemporaryHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support
{
namespace
{
    std::string home;

    void removeHome()
    {
        if (! home.empty() && std::getenv ("ZARNU_KEEP_TEST_HOME") == nullptr)
        {
            // The error_code overload reports a failed removal here instead of throwing during
            // exit.
            std::error_code ignored;
            std::filesystem::remove_all (home, ignored);
        }
    }
} // namespace

std::string isolateHome()
{
    if (! home.empty())
        return home;

    const auto base = std::filesystem::temp_directory_path() / "zarnu-test-home-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary HOME");

    home = pattern;
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv ("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    std::atexit (removeHome);
    return home;
}

const std::string& temporaryHome() { return home; }
} // namespace testing_support
