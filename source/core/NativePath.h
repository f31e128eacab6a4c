#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace alc
{
// A file's path for std::filesystem. Windows paths are wide: a narrow one
// would pass through the code page and lose what it cannot show.
inline std::filesystem::path nativePath (const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (file.getFullPathName().toStdString());
#endif
}
} // namespace alc
