/*
 * Clears the bundle override, locates the built bundle and copies it recursively below the
 * temporary HOME, which isolateHome must have set beforehand.
 */
#include "support/host/BundleCopy.h"

#include "support/TemporaryHome.h"
#include "support/host/PluginHost.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace testing_support
{
fs::path copyOfBuiltBundle (const std::string& folderName)
{
    unsetenv ("ZARNU_VST3_BUNDLE");
    const auto built = fs::path (PluginHost::builtBundle().getFullPathName().toStdString());
    const auto copy = fs::path (temporaryHome()) / folderName / built.filename();
    // Removes the whole named folder, so reusing folderName discards the earlier copy.
    fs::remove_all (copy.parent_path());
    fs::create_directories (copy.parent_path());
    fs::copy (built, copy, fs::copy_options::recursive);
    return copy;
}
} // namespace testing_support
