#include "support/TemporaryHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support
{
namespace
{
    std::string home;

    [[maybe_unused]] void removeHome()
    {
        if (! home.empty() && std::getenv ("ZARNU_KEEP_TEST_HOME") == nullptr)
        {
            std::error_code ignored;
            std::filesystem::remove_all (home, ignored);
        }
    }
} // namespace

std::string isolateHome()
{
    if (! home.empty())
        return home;

#if defined(_WIN32)
    // JUCE takes the user's folders from the shell, not from HOME: each test
    // runs in a wine prefix of its own (scripts/wine-run), whose user profile
    // is this process's alone. HOME names it, for the tests that build paths
    // below it; it is the prefix's to remove, never this process's.
    if (const auto* profile = std::getenv ("USERPROFILE"); profile != nullptr && *profile != 0)
    {
        home = profile;
        setenv ("HOME", home.c_str(), 1);
        return home;
    }
    throw std::runtime_error ("no USERPROFILE to stand for HOME");
#else

    const auto base = std::filesystem::temp_directory_path() / "zarnu-test-home-XXXXXX";
    std::string pattern = base.string();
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
#endif
}

const std::string& temporaryHome() { return home; }
} // namespace testing_support
