#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testing_support
{
// Lines and listings as standard strings, for gmock's matchers.
inline std::vector<std::string> strings (const juce::StringArray& array)
{
    std::vector<std::string> result;
    for (const auto& s : array)
        result.push_back (s.toStdString());
    return result;
}

// A relative path written with "/" in the system's own form (backslashes on
// Windows), as the product writes paths it makes.
inline std::string nativePath (std::string relative)
{
    std::replace (relative.begin(), relative.end(), '/', (char) juce::File::getSeparatorChar());
    return relative;
}

// Every file below folder, relative to it with "/" between folders on every
// system, hidden ones included and links not followed, sorted byte-wise.
inline std::vector<std::string> filesBelow (const juce::File& folder)
{
    std::vector<std::string> paths;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        auto path = file.getRelativePathFrom (folder).toStdString();
        std::replace (path.begin(), path.end(), (char) juce::File::getSeparatorChar(), '/');
        paths.push_back (path);
    }
    std::sort (paths.begin(), paths.end());
    return paths;
}
} // namespace testing_support
