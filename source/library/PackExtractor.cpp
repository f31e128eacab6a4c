/*
 * Unpacks a zip archive into a folder and judges each entry's name and target path before writing
 * it. The loop takes entries in archive order; folders are created directly, files are streamed
 * block by block into an atomic writer. Errors travel as strings, an empty one meaning success,
 * and the first non-empty one ends the loop with the count of files written so far. The stop flag
 * is polled before each entry and each block.
 */
#include "library/PackExtractor.h"

#include "core/Utf8.h"
#include "library/AtomicFileWriter.h"

#include <cstring>

namespace alc
{
namespace
{
    bool stopped (const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

    bool isAbsoluteEntry (const juce::String& name)
    {
        // "C:/x" and "C:x" both count, on every platform, so an archive is judged the same
        // wherever it is opened.
        const bool drivePrefix = name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':';
        return name.startsWithChar ('/') || drivePrefix;
    }

    // Finder metadata that archives made on a Mac carry beside the real files.
    bool isMacMetadata (const juce::String& name)
    {
        // The second test sees the last component alone: "a/._b" is skipped, "._a/b" is not. A
        // name without a slash is tested whole.
        return name.startsWith ("__MACOSX/") || name.fromLastOccurrenceOf ("/", false, false).startsWith ("._");
    }

    // A folder on the way from destination to target that is a link could
    // lead anywhere.
    bool passesThroughLink (const juce::File& destination, const juce::File& target)
    {
        // Walks up from the target's parent and stops at the destination, which is not tested
        // itself. The target is tested last, as an existing link may already bear its name.
        for (auto folder = target.getParentDirectory(); folder != destination && folder.isAChildOf (destination);
             folder = folder.getParentDirectory())
            if (folder.isSymbolicLink())
                return true;
        return target.isSymbolicLink();
    }

    // Returns an empty string on success, else the reason. Each failure before the commit returns
    // without reaching it, and the commit is what puts the file in place.
    juce::String writeEntry (juce::ZipFile& zip,
                             int index,
                             const juce::ZipFile::ZipEntry& entry,
                             const juce::File& target,
                             const std::atomic<bool>* stop)
    {
        const auto statedBytes = entry.uncompressedSize;
        if (statedBytes < 0 || statedBytes > maxPackEntryBytes)
            return "entry too large: " + entry.filename;

        if (! target.getParentDirectory().createDirectory())
            return "cannot create the folder for: " + entry.filename;

        // Asked of the parent folder, which exists by now; the target itself may not.
        if (statedBytes > target.getParentDirectory().getBytesFreeOnVolume())
            return "not enough free space for: " + entry.filename;

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
            return "cannot read entry: " + entry.filename;

        AtomicFileWriter writer (target);
        if (! writer.openedOk())
            return "cannot write: " + entry.filename;

        juce::HeapBlock<char> buffer (65536);
        juce::int64 total = 0;
        for (;;)
        {
            if (stopped (stop))
                return "stopped";

            const auto n = in->read (buffer.get(), 65536);
            if (n <= 0)
                break;

            total += n;
            // Tested before the block is written: with 10 bytes stated and a block that brings the
            // total to 12, that block never reaches the writer.
            if (total > statedBytes)
                return "entry inflates beyond its stated size: " + entry.filename;

            if (! writer.write (buffer.get(), (size_t) n))
                return "write failed: " + entry.filename;
        }

        // A read error and an early end leave the loop in the same way; the short total gives both
        // away.
        if (total != statedBytes)
            return "damaged entry: " + entry.filename;

        if (! writer.commit())
            return "write failed: " + entry.filename;

        return {};
    }
} // namespace

PackExtraction
    extractPackArchive (const juce::File& archive, const juce::File& destination, const std::atomic<bool>* stop)
{
    PackExtraction result;
    juce::ZipFile zip (archive);

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (stopped (stop))
        {
            result.error = "stopped";
            return result;
        }

        const auto& entry = *zip.getEntry (i);

        // JUCE keeps a name's bytes as they came; its path operations go wrong
        // on bytes that are not UTF-8, so such a name is refused before any.
        const auto* rawName = entry.filename.toRawUTF8();
        if (! utf8::isWellFormed (rawName, std::strlen (rawName)))
        {
            result.error = "entry name is not UTF-8";
            return result;
        }

        // From here on a backslash is a separator, so "a\..\..\x" meets the same checks as its
        // slash form.
        const auto name = entry.filename.replaceCharacter ('\\', '/');
        if (name.isEmpty() || isMacMetadata (name))
            continue;

        // A failed check does not return at once: it sets result.error, the later steps test that,
        // and the end of the loop body returns.
        if (isAbsoluteEntry (name))
            result.error = "absolute entry refused: " + entry.filename;
        else if (entry.isSymbolicLink)
            result.error = "link entry refused: " + entry.filename;

        const auto target = destination.getChildFile (name);
        // The child test compares path names only and cannot see links on the disk, hence the
        // second test.
        if (result.error.isEmpty() && (! target.isAChildOf (destination) || passesThroughLink (destination, target)))
            result.error = "entry outside the folder refused: " + entry.filename;

        if (result.error.isEmpty())
        {
            if (name.endsWithChar ('/'))
            {
                if (! target.createDirectory())
                    result.error = "cannot create folder: " + entry.filename;
            }
            else
            {
                result.error = writeEntry (zip, i, entry, target, stop);
                if (result.error.isEmpty())
                    ++result.filesWritten;
            }
        }

        if (result.error.isNotEmpty())
            return result;
    }

    // Reached only when no entry failed, so an archive whose entries were all skipped also ends
    // here, with filesWritten at 0.
    result.ok = true;
    return result;
}
} // namespace alc
