#include "library/ContainedPath.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace alc
{
juce::String joinedPathText (const juce::File& folder, const juce::String& relative)
{
    juce::StringArray steps;
    if (! relative.startsWithChar ('/'))
        steps.addTokens (folder.getFullPathName(), "/", {});
    steps.addTokens (relative, "/", {});

    juce::StringArray kept;
    for (const auto& step : steps)
    {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..")
        {
            // Above the root is the root, as for the file system itself.
            if (! kept.isEmpty())
                kept.remove (kept.size() - 1);
            continue;
        }
        kept.add (step);
    }

    return "/" + kept.joinIntoString ("/");
}

juce::String resolvedPathText (const juce::File& file)
{
    const std::unique_ptr<char, decltype (&std::free)> resolved (
        ::realpath (file.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return resolved == nullptr ? juce::String() : juce::String::fromUTF8 (resolved.get());
}

bool liesBelow (const juce::String& resolvedPath, const juce::String& resolvedFolder)
{
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    const auto prefix = resolvedFolder.endsWithChar ('/') ? resolvedFolder : resolvedFolder + "/";
    return resolvedPath.length() > prefix.length() && resolvedPath.startsWith (prefix);
}
} // namespace alc
