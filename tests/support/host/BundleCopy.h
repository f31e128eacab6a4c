#pragma once

#include <filesystem>
#include <string>

namespace testing_support
{
// A fresh copy of the bundle the build made (not of an earlier copy named by
// ZARNU_VST3_BUNDLE), in a folder of its own below the test HOME, for tests
// that change its page. Returns the copy's bundle folder.
std::filesystem::path copyOfBuiltBundle (const std::string& folderName);

// The bundle's page folder.
inline std::filesystem::path uiFolderOf (const std::filesystem::path& bundle)
{
    return bundle / "Contents" / "Resources" / "ui";
}
} // namespace testing_support
