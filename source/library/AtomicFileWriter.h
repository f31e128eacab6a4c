#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace alc
{
// Writes a file's new contents into a hidden temporary beside it and renames
// that over the target only once every byte was written and synced, so a
// reader sees the old file or the new one, never a mix, and a full disk or a
// failed write leaves the old file as it was. (juce::File::replaceWithData
// ignores write errors and would install a truncated file.) The temporary's
// name never ends in the target's extension, so listings for "*.alc" skip it.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const juce::File& target);

    // Removes the temporary unless commit() succeeded.
    ~AtomicFileWriter();

    bool openedOk() const noexcept { return stream != nullptr; }

    // False once any write failed; later writes are ignored.
    bool write (const void* data, size_t numBytes);

    // Syncs, closes and renames the temporary over the target. False (and the
    // target untouched) when the temporary could not be written whole.
    bool commit();

    juce::int64 getBytesWritten() const noexcept { return bytesWritten; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

private:
    juce::File target, temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::int64 bytesWritten = 0;
    bool failed = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFileWriter)
};

// Deletes the temporaries below folder that writers in crashed processes left
// behind: those whose process has ended, and any left untouched for a day
// (its process id may have been reused). A live writer's stays. Returns how
// many were deleted.
int removeAbandonedTemporaries (const juce::File& folder);

// The whole-buffer form. An empty buffer is written as an empty file.
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes);
} // namespace alc
