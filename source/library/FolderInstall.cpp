#include "library/FolderInstall.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#if ! JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace alc
{
namespace
{
    namespace fs = std::filesystem;

    // Lays what `from` holds and `to` lacks into `to`. A file that vanishes
    // meanwhile (another process replaced the folder) is simply not carried.
    bool carryOver (const fs::path& from, const fs::path& to, const std::string& dropFromOld)
    {
        std::error_code error;
        fs::recursive_directory_iterator it (from, error), end;
        if (error)
            return error == std::errc::no_such_file_or_directory;

        for (; it != end; it.increment (error))
        {
            if (error)
                return false;
            const auto relative = it->path().lexically_relative (from);
            const auto destination = to / relative;
            std::error_code ignored;

            if (it.depth() == 0 && relative.string() == dropFromOld)
            {
                it.disable_recursion_pending();
                continue;
            }

            const auto status = it->symlink_status (ignored);
            if (fs::exists (fs::symlink_status (destination, ignored)))
            {
                // The staged entry wins, with everything below it.
                if (! (fs::is_directory (status) && fs::is_directory (fs::symlink_status (destination, ignored))))
                    it.disable_recursion_pending();
                continue;
            }

            if (fs::is_symlink (status))
            {
                const auto linkTarget = fs::read_symlink (it->path(), ignored);
                if (! ignored)
                    fs::create_symlink (linkTarget, destination, ignored);
            }
            else if (fs::is_directory (status))
            {
                if (! fs::create_directory (destination, error))
                    return false;
            }
            else if (fs::is_regular_file (status))
            {
                fs::create_hard_link (it->path(), destination, error);
                if (error && error != std::errc::no_such_file_or_directory)
                {
                    error.clear();
                    fs::copy_file (it->path(), destination, error);
                    if (error && error != std::errc::no_such_file_or_directory)
                        return false;
                }
                error.clear();
            }
        }
        return true;
    }

    // Windows paths are wide: a narrow one would pass through the code page.
    fs::path pathOf (const juce::File& file)
    {
#if JUCE_WINDOWS
        return fs::path (file.getFullPathName().toWideCharPointer());
#else
        return fs::path (file.getFullPathName().toStdString());
#endif
    }

#if JUCE_WINDOWS
    // Windows cannot swap two folders in one step: the caller's fallback moves
    // the old one aside first.
    bool exchange (const fs::path&, const fs::path& b)
    {
        std::error_code error;
        errno = fs::exists (b, error) ? ENOSYS : ENOENT;
        return false;
    }

    bool renamePath (const fs::path& from, const fs::path& to) { return _wrename (from.c_str(), to.c_str()) == 0; }
#else
    bool exchange (const fs::path& a, const fs::path& b)
    {
        return renameat2 (AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    }

    bool renamePath (const fs::path& from, const fs::path& to) { return ::rename (from.c_str(), to.c_str()) == 0; }
#endif
} // namespace

bool installFolder (const juce::File& staged,
                    const juce::File& target,
                    const juce::String& dropFromOld,
                    const std::function<bool()>& finishStaged)
{
    const auto stagedPath = pathOf (staged);
    const auto targetPath = pathOf (target);
    std::error_code error;

    if (target.existsAsFile() || target.isSymbolicLink())
        return false;

    if (! carryOver (targetPath, stagedPath, dropFromOld.toStdString()))
        return false;
    if (finishStaged != nullptr && ! finishStaged())
        return false;

    // Swapped in one step; a target that is not there yet is simply created.
    if (exchange (stagedPath, targetPath))
        return true;
    if (errno == ENOENT && renamePath (stagedPath, targetPath))
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without the exchange: the old folder steps aside first.
    auto aside = stagedPath;
    aside += ".old";
    fs::rename (targetPath, aside, error);
    if (error)
        return false;
    fs::rename (stagedPath, targetPath, error);
    if (error)
    {
        fs::rename (aside, targetPath, error);
        return false;
    }
    fs::rename (aside, stagedPath, error);
    return true;
}
} // namespace alc
