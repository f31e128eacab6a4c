#include "library/AtomicFileWriter.h"

#include "platform/ProcessId.h"

#include <atomic>

namespace alc
{
namespace
{
    // Unique across threads (a counter) and processes (the process id);
    // juce::Random::getSystemRandom() is not safe to share between threads.
    juce::File uniqueTemporaryBeside (const juce::File& target)
    {
        static std::atomic<juce::uint64> counter { 0 };
        const auto process = juce::String::toHexString ((juce::int64) currentProcessId());

        for (;;)
        {
            const auto suffix = process + "-" + juce::String::toHexString ((juce::int64) counter++);
            const auto candidate = target.getSiblingFile ("." + target.getFileName() + ".part-" + suffix);
            if (! candidate.exists())
                return candidate;
        }
    }
} // namespace

AtomicFileWriter::AtomicFileWriter (const juce::File& targetFile) : target (targetFile)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return;

    temporary = uniqueTemporaryBeside (target);
    auto out = std::make_unique<juce::FileOutputStream> (temporary);
    if (out->openedOk())
        stream = std::move (out);
}

AtomicFileWriter::~AtomicFileWriter()
{
    stream.reset();
    if (! committed && temporary != juce::File())
        temporary.deleteFile();
}

bool AtomicFileWriter::write (const void* data, size_t numBytes)
{
    if (stream == nullptr || failed)
        return false;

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
    stream.reset();

    if (! wroteAll || temporary.getSize() != bytesWritten || target.isDirectory())
        return false;

    committed = temporary.replaceFileIn (target);
    return committed;
}

bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    AtomicFileWriter writer (target);
    return writer.openedOk() && writer.write (data, numBytes) && writer.commit();
}
} // namespace alc
