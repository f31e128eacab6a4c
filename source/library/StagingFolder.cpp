/*
 * Creates uniquely named folders stamped with the owner's process id and deletes them when the
 * object dies. A folder that outlives its process is found later by removeAbandoned, which reads
 * the stamp back through ownerOf and measures the folder with bytesBelow before deleting it. File
 * system errors end as an invalid object or a removal that is not counted.
 */
#include "library/StagingFolder.h"

#include "core/NativePath.h"
#include "platform/ProcessId.h"

#include <filesystem>
#include <limits>

namespace alc
{
namespace
{
    constexpr juce::int64 abandonedAfterMs = 24 * 60 * 60 * 1000;

    // The owner recorded in the folder, or -1.
    int ownerOf (const juce::File& folder)
    {
        // A missing file loads as empty text and gives -1. Ten digits fit in 64 bits, so the range
        // test sees the true value: "4294967296" passes the text test but exceeds 2147483647 and
        // gives -1 instead of wrapping to 0.
        const auto text = folder.getChildFile (StagingFolder::ownerFileName).loadFileAsString().trim();
        if (text.isEmpty() || text.length() > 10 || ! text.containsOnly ("0123456789"))
            return -1;
        const auto id = text.getLargeIntValue();
        return id <= std::numeric_limits<int>::max() ? (int) id : -1;
    }
} // namespace

StagingFolder::StagingFolder (const juce::File& parent, const juce::String& name)
{
    const auto process = currentProcessId();
    folder = juce::File::createFileWithoutCheckingPath (parent.getFullPathName() + "/" + name + "-"
                                                        + juce::String (process) + "-" + juce::Uuid().toString());
    // Downloads of other tracks may be creating the parent at the same moment.
    std::error_code error;
    std::filesystem::create_directories (nativePath (parent), error);
    valid = parent.isDirectory() && folder.createDirectory()
            && folder.getChildFile (ownerFileName).replaceWithText (juce::String (process));
}

StagingFolder::~StagingFolder()
{
    std::error_code ignored;
    if (folder != juce::File())
        std::filesystem::remove_all (nativePath (folder), ignored);
}

StagingFolder::Removal StagingFolder::removeAbandoned (const juce::File& parent)
{
    const auto now = juce::Time::getCurrentTime();
    const auto ownProcess = currentProcessId();
    Removal removal;

    for (const auto& folder :
         parent.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto owner = ownerOf (folder);
        // The test owner > 0 keeps an unreadable owner (-1) from counting as an ended process;
        // such a folder goes by age alone. Touched two hours ago, it has 7200000 ms against
        // 86400000 and stays.
        const auto ownerGone = owner > 0 && owner != ownProcess && ! isProcessRunning (owner);
        const auto untouchedMs = (now - folder.getLastModificationTime()).inMilliseconds();
        if (! ownerGone && untouchedMs <= abandonedAfterMs)
            continue;

        const auto bytes = bytesBelow (folder);
        std::error_code error;
        std::filesystem::remove_all (nativePath (folder), error);
        if (! error)
        {
            ++removal.folders;
            removal.bytes += bytes;
        }
    }
    return removal;
}

juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    std::error_code error;
    // The iterator enters no linked folder by default, but is_regular_file looks through a link to
    // its target, so the symlink test is what keeps linked files out.
    for (std::filesystem::recursive_directory_iterator it (nativePath (folder), error), end; ! error && it != end;
         it.increment (error))
        if (it->is_regular_file (error) && ! it->is_symlink (error))
            total += (juce::int64) it->file_size (error);
    return total;
}
} // namespace alc
