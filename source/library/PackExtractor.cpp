/*
 * Unpacks a zip archive into a folder and stops at the first entry it refuses or cannot write. The
 * central directory is read twice, by JUCE and by our own parser, and both lists must agree entry
 * for entry, because one index later picks the entry from one and its CRC from the other. The
 * stated total is then checked, and only after that does the walk over the entries touch the disk.
 * Each name is judged as text first, then against links on disk, and the data goes through a
 * temporary file. Errors travel as strings, where empty means success.
 */
#include "library/PackExtractor.h"

#include "core/NativePath.h"
#include "core/Utf8.h"
#include "library/AtomicFileWriter.h"
#include "library/TrackCache.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace alc
{
namespace
{
    bool stopped (const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

    bool isAbsoluteEntry (const juce::String& name)
    {
        // Any letter before a colon counts, so "C:x" and "a:b.wav" are both refused, on every
        // platform. Callers have already turned "\" into "/", so a leading backslash is caught as
        // well.
        const bool drivePrefix = name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':';
        return name.startsWithChar ('/') || drivePrefix;
    }

    // Finder metadata that archives made on a Mac carry beside the real files.
    bool isMacMetadata (const juce::String& name)
    {
        // Without a "/" the whole name is tested, so a top-level "._x" matches too.
        return name.startsWith ("__MACOSX/") || name.fromLastOccurrenceOf ("/", false, false).startsWith ("._");
    }

    juce::uint32 littleEndian16 (const std::vector<char>& bytes, size_t at)
    {
        // The cast through uint8 keeps bytes from 0x80 up from being sign-extended where char is
        // signed. The caller must ensure that at + 1 is in range.
        return (juce::uint32) (juce::uint8) bytes[at] | ((juce::uint32) (juce::uint8) bytes[at + 1] << 8);
    }

    juce::uint32 littleEndian32 (const std::vector<char>& bytes, size_t at)
    {
        return littleEndian16 (bytes, at) | (littleEndian16 (bytes, at + 2) << 16);
    }

    struct DirectoryRecord
    {
        std::string name;
        juce::uint32 crc = 0;
    };

    // The central directory as the archive states it: the name and CRC-32 of
    // every entry, in order (juce::ZipFile keeps no CRC). Nothing for an
    // archive whose directory cannot be read.
    std::optional<std::vector<DirectoryRecord>> readDirectory (const juce::File& archive)
    {
        // The archive comment's length is a 16-bit field, so the end record starts within the last
        // 22 + 65535 = 65557 bytes.
        constexpr size_t endRecordBytes = 22, recordBytes = 46, longestComment = 65535;
        juce::FileInputStream in (archive);
        if (! in.openedOk())
            return std::nullopt;

        const auto size = (size_t) in.getTotalLength();
        if (size < endRecordBytes)
            return std::vector<DirectoryRecord>();

        const auto tailBytes = std::min (size, endRecordBytes + longestComment);
        std::vector<char> tail (tailBytes);
        in.setPosition ((juce::int64) (size - tailBytes));
        if (in.read (tail.data(), (int) tailBytes) != (int) tailBytes)
            return std::nullopt;

        // Runs backwards, so the record nearest the end wins. With a tail of 100 bytes the first
        // position tried is 78, the last one where 22 bytes still fit; the decrement inside the
        // test lets the unsigned index reach 0 without wrapping.
        for (auto at = tailBytes - endRecordBytes + 1; at-- > 0;)
        {
            if (littleEndian32 (tail, at) != 0x06054b50)
                continue;

            const auto count = littleEndian16 (tail, at + 10);
            auto offset = (size_t) littleEndian32 (tail, at + 16);
            if (offset >= size)
                return std::nullopt;

            // Takes everything from the directory to the end of the file, so each record below can
            // be bounds-checked against one buffer.
            std::vector<char> directory (size - offset);
            in.setPosition ((juce::int64) offset);
            if (in.read (directory.data(), (int) directory.size()) != (int) directory.size())
                return std::nullopt;

            std::vector<DirectoryRecord> records;
            size_t pos = 0;
            for (juce::uint32 i = 0; i < count; ++i)
            {
                if (pos + recordBytes > directory.size() || littleEndian32 (directory, pos) != 0x02014b50)
                    return std::nullopt;
                const auto nameBytes = littleEndian16 (directory, pos + 28);
                if (pos + recordBytes + nameBytes > directory.size())
                    return std::nullopt;
                records.push_back ({ std::string (directory.data() + pos + recordBytes, nameBytes),
                                     littleEndian32 (directory, pos + 16) });
                // The extra field and the entry comment follow the name and are stepped over: a
                // 9-byte name with 24 extra bytes and no comment advances 46 + 9 + 24 = 79.
                pos += recordBytes + nameBytes + littleEndian16 (directory, pos + 30)
                       + littleEndian16 (directory, pos + 32);
            }
            return records;
        }
        // No end record gives an empty list, which the caller accepts only if JUCE found no
        // entries either.
        return std::vector<DirectoryRecord>();
    }

    // Whether any folder from `destination` down to `relative` (or the target
    // itself) is a link, which could lead anywhere.
    bool passesThroughLink (const juce::File& destination, const juce::String& relative)
    {
        juce::String prefix;
        for (const auto& part : juce::StringArray::fromTokens (relative, "/", ""))
        {
            // For "a/b/c" this tests "a", "a/b" and "a/b/c" in turn. Parts that do not exist yet
            // are not links and pass.
            prefix += (prefix.isEmpty() ? "" : "/") + part;
            std::error_code error;
            if (std::filesystem::is_symlink (
                    std::filesystem::symlink_status (nativePath (childByName (destination, prefix)), error)))
                return true;
        }
        return false;
    }

    // The entry's group and other permission bits, when it comes from a Unix
    // archiver; the owner may always read and write what we unpack.
    std::optional<std::filesystem::perms> entryPermissions (const juce::ZipFile::ZipEntry& entry)
    {
        // The Unix mode sits in the upper 16 bits, and only a regular file's mode is used. Execute
        // bits are dropped: 0755 becomes 0044 for group and others, plus 0600 for the owner, so
        // 0644.
        const auto mode = entry.externalFileAttributes >> 16;
        if ((mode & 0170000) != 0100000)
            return std::nullopt;
        return std::filesystem::perms (mode & 0066) | std::filesystem::perms::owner_read
               | std::filesystem::perms::owner_write;
    }

    // Returns an empty string on success, else the reason. The target is replaced only by the
    // commit at the end, so every earlier return leaves it as it was.
    juce::String writeEntry (juce::ZipFile& zip,
                             int index,
                             const juce::ZipFile::ZipEntry& entry,
                             juce::uint32 statedCrc,
                             const juce::File& target,
                             const std::atomic<bool>* stop,
                             const PackLimits& limits)
    {
        const auto statedBytes = entry.uncompressedSize;
        if (statedBytes < 0 || statedBytes > limits.maxEntryBytes)
            return "entry too large: " + entry.filename;

        if (! target.getParentDirectory().createDirectory())
            return "cannot create the folder for: " + entry.filename;

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
            return "cannot read entry: " + entry.filename;

        AtomicFileWriter writer (target);
        if (! writer.openedOk())
            return "cannot write: " + entry.filename;

        juce::HeapBlock<char> buffer (65536);
        juce::int64 total = 0;
        auto crc = crc32 (0, nullptr, 0);
        for (;;)
        {
            if (stopped (stop))
                return "stopped";

            const auto n = in->read (buffer.get(), 65536);
            // The end of the data and a read error both leave the loop here; the size and CRC
            // check after it tells them apart from a whole entry.
            if (n <= 0)
                break;

            total += n;
            // Tested before the write, so the temporary never grows past the stated size that
            // checkTotal counted.
            if (total > statedBytes)
                return "entry inflates beyond its stated size: " + entry.filename;

            crc = crc32 (crc, reinterpret_cast<const Bytef*> (buffer.get()), (uInt) n);
            if (! writer.write (buffer.get(), (size_t) n))
                return "write failed: " + entry.filename;
        }

        if (total != statedBytes || (juce::uint32) crc != statedCrc)
            return "damaged entry: " + entry.filename;

        if (const auto permissions = entryPermissions (entry))
        {
            // Set before the commit, so the file does not appear under its final name with wider
            // permissions.
            std::error_code error;
            std::filesystem::permissions (nativePath (writer.getTemporaryFile()), *permissions, error);
            if (error)
                return "write failed: " + entry.filename;
        }

        if (! writer.commit())
            return "write failed: " + entry.filename;

        return {};
    }

    // Negative sizes count as zero so that they cannot lower the sum; writeEntry refuses them
    // later. With 1024 MB free and 256 MB to keep, an archive stating 800 MB is refused, since
    // only 768 MB may be used.
    juce::String checkTotal (juce::ZipFile& zip, const juce::File& destination, const PackLimits& limits)
    {
        juce::int64 stated = 0;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            stated += std::max ((juce::int64) 0, zip.getEntry (i)->uncompressedSize);

        if (stated > limits.maxTotalBytes)
            return "archive unpacks to more than " + juce::String (limits.maxTotalBytes) + " bytes";
        if (stated > destination.getBytesFreeOnVolume() - limits.keepFreeBytes)
            return "not enough free space to unpack " + juce::String (stated) + " bytes";
        return {};
    }
} // namespace

// For example, "a\b/../c.wav" gives "a/c.wav", "./" gives an empty path, and "a/../../c" gives
// nothing.
std::optional<juce::String> containedEntryPath (const juce::String& name)
{
    const auto slashed = name.replaceCharacter ('\\', '/');
    if (isAbsoluteEntry (slashed))
        return std::nullopt;

    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (slashed, "/", ""))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            // Refused at the moment of climbing, even if later parts would lead back in.
            if (parts.isEmpty())
                return std::nullopt;
            parts.remove (parts.size() - 1);
            continue;
        }
        parts.add (part);
    }
    return parts.joinIntoString ("/");
}

// On failure filesWritten still counts the files already in place, and ok stays false; it is set
// only after the last entry.
PackExtraction extractPackArchive (const juce::File& archive,
                                   const juce::File& destination,
                                   const std::atomic<bool>* stop,
                                   const PackLimits& limits)
{
    PackExtraction result;
    juce::ZipFile zip (archive);

    // The CRCs come from our own reading of the directory; where it and
    // JUCE's disagree on the entries, neither is trusted.
    const auto directory = readDirectory (archive);
    // Counts are compared first, which keeps the indexing in the loop below within both lists.
    bool agrees = directory.has_value() && (int) directory->size() == zip.getNumEntries();
    for (int i = 0; agrees && i < zip.getNumEntries(); ++i)
        agrees =
            juce::String::fromUTF8 ((*directory)[(size_t) i].name.data(), (int) (*directory)[(size_t) i].name.size())
            == zip.getEntry (i)->filename;
    // An archive in which JUCE finds no entries passes here, skips the loop below and succeeds
    // with nothing written.
    if (! agrees && zip.getNumEntries() > 0)
    {
        result.error = "archive directory unreadable";
        return result;
    }

    result.error = checkTotal (zip, destination, limits);
    if (result.error.isNotEmpty())
        return result;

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

        const auto name = entry.filename.replaceCharacter ('\\', '/');
        if (name.isEmpty() || isMacMetadata (name))
            continue;

        const auto relative = containedEntryPath (name);
        // The absolute case comes first to get its own message, as containedEntryPath returns
        // nothing for it too. The link test dereferences the path, so it must follow the has_value
        // test.
        if (isAbsoluteEntry (name))
            result.error = "absolute entry refused: " + entry.filename;
        else if (! relative.has_value())
            result.error = "entry outside the folder refused: " + entry.filename;
        else if (entry.isSymbolicLink)
            result.error = "link entry refused: " + entry.filename;
        else if (passesThroughLink (destination, *relative))
            result.error = "entry outside the folder refused: " + entry.filename;

        // An empty path names the destination itself, as "a/.." does, so there is nothing to
        // create.
        if (result.error.isEmpty() && relative->isNotEmpty())
        {
            const auto target = childByName (destination, *relative);
            // The trailing slash that marks a folder is gone from the relative path, so the
            // entry's name is asked instead.
            if (name.endsWithChar ('/'))
            {
                if (! target.createDirectory())
                    result.error = "cannot create folder: " + entry.filename;
            }
            else
            {
                result.error = writeEntry (zip, i, entry, (*directory)[(size_t) i].crc, target, stop, limits);
                if (result.error.isEmpty())
                    ++result.filesWritten;
            }
        }

        if (result.error.isNotEmpty())
            return result;
    }

    result.ok = true;
    return result;
}
} // namespace alc
