/*
 * Derives the two folders from the XDG variables or the user's home, then creates them and
 * restricts access before returning them. Each call repeats this, so a folder deleted in between
 * is made again.
 */
#include "webview/DataFolders.h"

#include "core/Paths.h"

#include <sys/stat.h>

namespace alc::webview
{
// Not a folder that every account on the machine can read.
std::pair<juce::File, juce::File> webViewDataFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto xdg = [&] (const char* variable, const char* fallback)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
        // An unset, empty or relative value selects the fallback below the home folder.
        return juce::File::isAbsolutePath (value) ? juce::File (value) : home.getChildFile (fallback);
    };

    const auto data = xdg ("XDG_DATA_HOME", ".local/share")
                          .getChildFile (paths::productFolderName)
                          .getChildFile (paths::webViewFolderName);
    const auto cache = xdg ("XDG_CACHE_HOME", ".cache")
                           .getChildFile (paths::productFolderName)
                           .getChildFile (paths::webViewFolderName);
    for (const auto& folder : { data, cache })
    {
        folder.createDirectory();
        // Applied to existing folders too; parents keep their own mode.
        chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }
    return { data, cache };
}
} // namespace alc::webview
