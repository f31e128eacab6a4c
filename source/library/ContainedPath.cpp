/*
 * Builds absolute path text from a folder and a relative path, finds a file's real place on disk,
 * and tests whether one resolved path lies under another. The joined text comes from string work
 * alone, so links in it are not followed; only resolvedPathText asks the file system. liesBelow
 * compares plain text, so both its arguments must come from resolvedPathText for the answer to
 * hold.
 */
#include "library/ContainedPath.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace alc
{
juce::String joinedPathText (const juce::File& folder, const juce::String& relative)
{
#if JUCE_WINDOWS
    // Either slash separates; the root is the folder's drive ("C:"), or the
    // drive the path names, which makes it absolute as juce::File has it.
    const char* separators = "/\\";
    const auto folderPath = folder.getFullPathName();
    const juce::String separator ("\\");
    const auto first = relative[0];
    const bool namesDrive = ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && relative[1] == ':';
    const auto root = namesDrive ? relative.substring (0, 2) : folderPath.upToFirstOccurrenceOf ("\\", false, false);
    const bool fromRoot = namesDrive || relative.startsWithChar ('/') || relative.startsWithChar ('\\');
    const auto path = namesDrive ? relative.substring (2) : relative;
#else
    const char* separators = "/";
    const auto folderPath = folder.getFullPathName();
    const juce::String root, separator ("/");
    const bool fromRoot = relative.startsWithChar ('/');
    const auto& path = relative;
#endif
    juce::StringArray steps;
    // The folder's steps go in first, so ".." can climb out of it: "/lib/packs" with "../a//b"
    // keeps lib, a, b and gives "/lib/a/b".
    if (! fromRoot)
        steps.addTokens (folderPath.substring (root.length()), separators, {});
    steps.addTokens (path, separators, {});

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

    // With no step kept this is the bare root, "/" or "C:\".
    return root + separator + kept.joinIntoString (separator);
}

juce::String resolvedPathText (const juce::File& file)
{
#if JUCE_WINDOWS
    std::error_code error;
    const auto resolved = std::filesystem::canonical (file.getFullPathName().toWideCharPointer(), error);
    return error ? juce::String() : juce::String (resolved.wstring().c_str());
#else
    // realpath allocates its result when given no buffer, so free must release it once the text is
    // copied.
    const std::unique_ptr<char, decltype (&std::free)> resolved (
        ::realpath (file.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return resolved == nullptr ? juce::String() : juce::String::fromUTF8 (resolved.get());
#endif
}

bool liesBelow (const juce::String& resolvedPath, const juce::String& resolvedFolder)
{
    // Empty means the path did not resolve; an empty folder would otherwise become a bare
    // separator.
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    const auto separator = juce::File::getSeparatorChar();
    // The closing separator keeps "/lib/packs2/a" from counting as below "/lib/packs".
    const auto prefix = resolvedFolder.endsWithChar (separator) ? resolvedFolder : resolvedFolder + separator;
    return resolvedPath.length() > prefix.length() && resolvedPath.startsWith (prefix);
}
} // namespace alc
