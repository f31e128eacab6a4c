/*
 * Replaces a file through a uniquely named temporary in the same folder, and sweeps up temporaries
 * whose writers died. A writer opens its temporary on construction, takes any number of writes
 * while counting bytes, and installs the result in one commit; the destructor removes whatever was
 * not committed. The process id in each name links the two halves: the naming function writes it
 * and the sweep parses it back to ask whether that process still runs.
 */
#include "library/AtomicFileWriter.h"

#include "platform/ProcessId.h"

#include <atomic>

namespace alc
{
namespace
{
    constexpr const char* temporaryMarker = ".part-";

    // Untouched this long, a temporary's writer is gone whatever its id says.
    constexpr juce::int64 abandonedAfterMs = 24 * 60 * 60 * 1000;

    // The process id in a temporary's name, ".<target>.part-<pid>-<counter>"
    // in hex; -1 when the name is not one of ours.
    int writerProcessOf (const juce::String& name)
    {
        // The last marker counts, because the target's own name may contain the same text.
        const auto marker = name.lastIndexOf (temporaryMarker);
        if (! name.startsWithChar ('.') || marker < 1)
            return -1;

        const auto suffix = name.substring (marker + (int) strlen (temporaryMarker));
        const auto process = suffix.upToFirstOccurrenceOf ("-", false, false);
        const auto counter = suffix.fromFirstOccurrenceOf ("-", false, false);
        // Eight hex digits hold a 32-bit id. For ".a.alc.part-1f4-0" the process part is "1f4",
        // giving 500, and the counter part is "0".
        if (process.isEmpty() || counter.isEmpty() || process.length() > 8
            || ! process.containsOnly ("0123456789abcdef") || ! counter.containsOnly ("0123456789abcdef"))
            return -1;
        return (int) process.getHexValue64();
    }

    // Unique across threads (a counter) and processes (the process id);
    // juce::Random::getSystemRandom() is not safe to share between threads.
    juce::File uniqueTemporaryBeside (const juce::File& target)
    {
        static std::atomic<juce::uint64> counter { 0 };
        const auto process = juce::String::toHexString ((juce::int64) currentProcessId());

        for (;;)
        {
            const auto suffix = process + "-" + juce::String::toHexString ((juce::int64) counter++);
            const auto candidate = target.getSiblingFile ("." + target.getFileName() + temporaryMarker + suffix);
            // A leftover from an earlier process with the same id can occupy a name, so the
            // counter moves on until one is free.
            if (! candidate.exists())
                return candidate;
        }
    }
} // namespace

AtomicFileWriter::AtomicFileWriter (const juce::File& targetFile) : target (targetFile)
{
    // Returning here leaves the stream null, so openedOk, write and commit all report false.
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return;

    temporary = uniqueTemporaryBeside (target);
    auto out = std::make_unique<juce::FileOutputStream> (temporary);
    if (out->openedOk())
        stream = std::move (out);
}

AtomicFileWriter::~AtomicFileWriter()
{
    // The stream closes first because Windows does not normally delete a file that is still open.
    stream.reset();
    if (! committed && temporary != juce::File())
        temporary.deleteFile();
}

bool AtomicFileWriter::write (const void* data, size_t numBytes)
{
    if (stream == nullptr || failed)
        return false;

    // An empty write succeeds without touching the stream, so data may be null when numBytes is 0.
    if (numBytes > 0 && ! stream->write (data, numBytes))
        failed = true;
    else
        bytesWritten += (juce::int64) numBytes;

    return ! failed;
}

bool AtomicFileWriter::commit()
{
    if (stream == nullptr || failed || committed)
        return false;

    // FileOutputStream buffers: the flush (which also syncs) is where a full
    // disk shows, so its status decides.
    stream->flush();
    const auto wroteAll = stream->getStatus().wasOk() && stream->getPosition() == bytesWritten;
    // The handle must be closed before the size is read from disk and the file is renamed. After
    // this the writer is spent: further writes and commits return false.
    stream.reset();

    if (! wroteAll || temporary.getSize() != bytesWritten || target.isDirectory())
        return false;

    committed = temporary.replaceFileIn (target);
    return committed;
}

int removeAbandonedTemporaries (const juce::File& folder)
{
    const auto now = juce::Time::getCurrentTime();
    const auto ownProcess = currentProcessId();
    int removed = 0;

    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + temporaryMarker + "*"))
    {
        const auto writer = writerProcessOf (file.getFileName());
        if (writer < 0)
            continue;

        const auto untouchedMs = (now - file.getLastModificationTime()).inMilliseconds();
        // This process's own temporaries are never taken for orphans by id; only the age limit can
        // remove them.
        const auto writerGone = writer != ownProcess && ! isProcessRunning (writer);
        if ((writerGone || untouchedMs > abandonedAfterMs) && file.deleteFile())
            ++removed;
    }
    return removed;
}

bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    AtomicFileWriter writer (target);
    return writer.openedOk() && writer.write (data, numBytes) && writer.commit();
}
} // namespace alc
