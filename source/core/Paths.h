#pragma once

#include <juce_core/juce_core.h>

// The fixed names of the files and folders the plug-in keeps, and the
// folders they live in. Users, the installer and earlier versions know these
// names, so they never change; every subsystem takes them from here.
namespace alc::paths
{
// Folder names.
inline constexpr const char* productFolderName = "ZarnuPlugin"; // app data, temp, web view data
inline constexpr const char* makerFolderName = "Kolvane"; // in the Music folder
inline constexpr const char* libraryFolderPath = "Kolvane/Library"; // in the Music folder
inline constexpr const char* trackCacheFolderName = "track-cache"; // in the product folder
inline constexpr const char* webViewFolderName = "webview"; // in the XDG data and cache product folders

// File names.
inline constexpr const char* settingsFileName = "settings.json"; // product folder
inline constexpr const char* tokenKeyFileName = "token.key"; // product folder
inline constexpr const char* installIdFileName = "plugin-install-id.txt"; // maker folder
inline constexpr const char* logFileName = "diagnostics.log"; // maker folder
inline constexpr const char* previousLogFileName = "diagnostics.old.log"; // maker folder
inline constexpr const char* seedSentinelFileName = ".seed-version"; // track cache
inline constexpr const char* installerLogFileName = "zarnu.logs";
inline constexpr const char* installerLogUploadedMarkerName = ".zarnu-logs-uploaded";

// ~/.config/ZarnuPlugin (JUCE's user application-data folder).
juce::File productDataFolder();
// ~/Music/Kolvane.
juce::File makerMusicFolder();
// ~/Music/Kolvane/Library: where the user's sample packs are looked for.
juce::File defaultLibraryFolder();
// ~/.config/ZarnuPlugin/track-cache.
juce::File trackCacheRoot();
} // namespace alc::paths
