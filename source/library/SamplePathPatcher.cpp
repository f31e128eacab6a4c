#include "library/SamplePathPatcher.h"

#include "core/Utf8.h"
#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "library/ContainedPath.h"
#include "library/GzipCodec.h"
#include "library/TrackCache.h"
#include "library/XmlAttributeText.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace alc
{
namespace
{
    // The markers are matched as exact text, so an element with other spacing is not found.
    constexpr std::string_view anchor = "<RelativePathType Value=\"3\" />";
    constexpr std::string_view patchedAnchor = "<RelativePathType Value=\"0\" />";
    constexpr std::string_view relativePathStart = "<RelativePath Value=\"";
    constexpr std::string_view pathStart = "<Path Value=\"";
    // Bounds the gap between elements taken as one reference. Without it, an anchor lacking a path
    // of its own would pair with the path of some later reference.
    constexpr size_t windowChars = 300;

    // No file system holds a path this long, even written with a reference
    // for every character; longer values are not looked up.
    constexpr size_t maxPathValueBytes = 64 * 1024;

    static_assert (anchor.size() == patchedAnchor.size());

    // The first occurrence of a piece at or after a position. Asked with
    // positions that never go back, it reads every byte of the text at most
    // once, however many anchors ask.
    class ForwardSearch
    {
    public:
        ForwardSearch (std::string_view textToSearch, std::string_view pieceToFind)
            : text (textToSearch), piece (pieceToFind)
        {
        }

        size_t from (size_t position)
        {
            if (! searched || position < lastFrom || (found != std::string_view::npos && found < position))
            {
                found = text.find (piece, position);
                lastFrom = position;
                searched = true;
            }
            return found;
        }

    private:
        std::string_view text, piece;
        size_t lastFrom = 0, found = std::string_view::npos;
        bool searched = false;
    };

    // Whether text[to] lies at most `limit` characters (code points, not
    // bytes) after text[from]. A continuation byte beyond the three a UTF-8
    // character may have counts as a character of its own, so no character
    // is longer than four bytes and the count never reads beyond the window.
    bool withinChars (std::string_view text, size_t from, size_t to, size_t limit)
    {
        if (to - from <= limit)
            return true;
        if (to - from > 4 * limit)
            return false;

        size_t chars = 0, continuation = 0;
        for (auto i = from; i < to; ++i)
        {
            if ((static_cast<unsigned char> (text[i]) & 0xc0) == 0x80 && continuation < 3)
            {
                ++continuation;
                continue;
            }
            continuation = 0;
            if (++chars > limit)
                return false;
        }
        return true;
    }

    enum class ReadOutcome
    {
        ok,
        silent, // cannot be opened, or not gzip
        unreadable,
        tooLarge
    };

    ReadOutcome readGzipDocument (const juce::File& file, std::string& document)
    {
        juce::MemoryBlock compressed;
        {
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return ReadOutcome::silent;

            unsigned char signature[2] {};
            if (in.read (signature, 2) != 2 || ! hasGzipSignature (signature, 2))
                return ReadOutcome::silent;

            const auto size = in.getTotalLength();
            if (size > maxPatchedFileBytes)
                return ReadOutcome::tooLarge;
            if (! in.setPosition (0) || in.readIntoMemoryBlock (compressed) != (size_t) size)
                return ReadOutcome::unreadable;
        }

        auto inflated = gunzip (compressed.getData(), compressed.getSize(), maxPatchedDocumentBytes);
        if (inflated.status == GunzipResult::Status::tooLarge)
            return ReadOutcome::tooLarge;
        if (inflated.status != GunzipResult::Status::ok)
            return ReadOutcome::unreadable;

        document = std::move (inflated.bytes);
        return ReadOutcome::ok;
    }

    // The document as UTF-8 without a byte-order mark, as it is written back.
    // UTF-8 is viewed where it lies; UTF-16 is converted once and the
    // original let go.
    class DocumentText
    {
    public:
        explicit DocumentText (std::string bytes) : utf8 (std::move (bytes))
        {
            const auto startsWith = [this] (std::string_view prefix)
            { return std::string_view (utf8).substr (0, prefix.size()) == prefix; };

            if (startsWith ("\xff\xfe") || startsWith ("\xfe\xff"))
            {
                converted = juce::String::createStringFromData (utf8.data(), (int) utf8.size());
                std::string().swap (utf8);
                text = std::string_view (converted.toRawUTF8(), converted.getNumBytesAsUTF8());
                return;
            }

            text = utf8;
            if (startsWith ("\xef\xbb\xbf"))
                text.remove_prefix (3);
        }

        std::string_view text;

    private:
        std::string utf8;
        juce::String converted;

        JUCE_DECLARE_NON_COPYABLE (DocumentText)
    };

    // Where a sample reference leads, inside the track's folder only.
    class SampleLocator
    {
    public:
        SampleLocator (const juce::File& clipFolderToSearch, const juce::File& trackFolder)
            : clipFolder (clipFolderToSearch), trackRoot (resolvedPathText (trackFolder))
        {
        }

        enum class Outcome
        {
            found,
            notFound,
            emptyName,
            outside // only files outside the track's folder answer to it
        };

        struct Result
        {
            Outcome outcome = Outcome::notFound;
            juce::File sample;
        };

        Result locate (const juce::String& storedPath)
        {
            bool sawOutside = false;

            // Text alone decides where the stored path leads ("~" is not home);
            // the file system then says whether it stays inside.
            const auto resolved = joinedPathText (clipFolder, storedPath);
            const juce::File candidate (resolved);
            if (candidate.existsAsFile())
            {
                if (isInside (candidate))
                    return { Outcome::found, candidate };
                sawOutside = true;
            }

            const auto name = resolved.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
            if (name.isEmpty())
                return { Outcome::emptyName, {} };

            if (const auto byName = firstNamed (name, sawOutside); byName != juce::File())
                return { Outcome::found, byName };
            return { sawOutside ? Outcome::outside : Outcome::notFound, {} };
        }

    private:
        bool isInside (const juce::File& file) const { return liesBelow (resolvedPathText (file), trackRoot); }

        // The first file below the clip's folder, in sorted order, whose name
        // is `name` letter for letter but for case, and which lies inside.
        // Folders linked from elsewhere are not searched.
        juce::File firstNamed (const juce::String& name, bool& sawOutside)
        {
            if (! listed)
            {
                files = clipFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
                files.sort();
                for (int i = 0; i < files.size(); ++i)
                    indicesByName[files.getReference (i).getFileName().toLowerCase().toStdString()].push_back (i);
                listed = true;
            }

            const auto key = name.toLowerCase().toStdString();
            if (const auto known = answers.find (key); known != answers.end())
            {
                sawOutside = sawOutside || known->second.sawOutside;
                return known->second.file;
            }

            Answer answer;
            if (const auto named = indicesByName.find (key); named != indicesByName.end())
            {
                for (const auto index : named->second)
                {
                    if (isInside (files.getReference (index)))
                    {
                        answer.file = files.getReference (index);
                        break;
                    }
                    answer.sawOutside = true;
                }
            }

            answers.emplace (key, answer);
            sawOutside = sawOutside || answer.sawOutside;
            return answer.file;
        }

        struct Answer
        {
            juce::File file;
            bool sawOutside = false;
        };

        juce::File clipFolder;
        juce::String trackRoot;
        juce::Array<juce::File> files;
        std::unordered_map<std::string, std::vector<int>> indicesByName;
        std::unordered_map<std::string, Answer> answers;
        bool listed = false;
    };

    // XML 1.0 can carry TAB, LF and CR as references, but no other control
    // character in any form.
    bool isWritableInXml (const juce::String& path)
    {
        for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
        }
        return true;
    }

    std::string attributeValue (const juce::String& path) { return escapeXmlAttribute (path.toStdString()); }

    // The patched document, gzip-compressed as it is produced, so that it is
    // never held whole beside the original. Nothing is compressed before the
    // first change, so a document that changes nowhere costs no compression.
    class PatchedOutput
    {
    public:
        void append (std::string_view piece)
        {
            if (overLimit)
                return;
            if (piece.size() > maxPatchedDocumentBytes - written)
            {
                overLimit = true;
                return;
            }
            if (gzip == nullptr)
                gzip = std::make_unique<juce::GZIPCompressorOutputStream> (
                    compressed, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip->write (piece.data(), piece.size());
            written += piece.size();
        }

        bool isOverLimit() const noexcept { return overLimit; }

        // The whole gzip stream; empty when nothing was appended.
        const juce::MemoryOutputStream& finish()
        {
            gzip.reset();
            return compressed;
        }

    private:
        juce::MemoryOutputStream compressed { 256 };
        std::unique_ptr<juce::GZIPCompressorOutputStream> gzip;
        size_t written = 0;
        bool overLimit = false;
    };

    // Working left to right: text before `copied` is final and already in
    // `out`; every later search starts at or after it, so each search reads
    // on from where the last one of its kind stopped.
    // Where a sample found below `found` will lie once that folder is
    // installed as `installed` (the same place when nothing moves).
    struct InstalledPlace
    {
        juce::File found, installed;

        juce::String of (const juce::File& sample) const
        {
            if (found == installed)
                return sample.getFullPathName();
            // Joined as text: JUCE would read a leading "~" of the rest as a home folder.
            return installed.getFullPathName() + juce::File::getSeparatorString() + sample.getRelativePathFrom (found);
        }
    };

    bool patchReferences (std::string_view text,
                          SampleLocator& locator,
                          const juce::File& clipFolder,
                          const InstalledPlace& place,
                          PatchedOutput& out)
    {
        ForwardSearch anchors (text, anchor), relativePaths (text, relativePathStart), paths (text, pathStart);
        ForwardSearch relativeQuotes (text, "\""), pathQuotes (text, "\"");
        const auto rest = [text] (size_t from, size_t to) { return text.substr (from, to - from); };

        size_t copied = 0;
        bool modified = false;

        for (auto a = anchors.from (0); a != std::string_view::npos && ! out.isOverLimit();)
        {
            const auto r = relativePaths.from (a);
            if (r == std::string_view::npos || ! withinChars (text, a, r, windowChars))
            {
                a = anchors.from (a + 1);
                continue;
            }

            const auto v = r + relativePathStart.size();
            const auto q = relativeQuotes.from (v);
            if (q == std::string_view::npos)
            {
                a = anchors.from (a + 1);
                continue;
            }

            const auto raw = rest (v, q);
            SampleLocator::Result location;
            if (raw.size() <= maxPathValueBytes && raw.find ('\0') == std::string_view::npos)
            {
                auto decoded = decodeXmlCharacterReferences (raw);
                std::replace (decoded.begin(), decoded.end(), '\\', '/');
                if (utf8::isWellFormed (decoded.data(), decoded.size()))
                    location = locator.locate (juce::String::fromUTF8 (decoded.data(), (int) decoded.size()));
            }

            const char* skipped = nullptr;
            if (location.outcome == SampleLocator::Outcome::emptyName)
                skipped = "empty name";
            else if (location.outcome == SampleLocator::Outcome::outside)
                skipped = "outside track folder";
            else if (location.outcome == SampleLocator::Outcome::notFound)
                skipped = "not found";
            else if (! isWritableInXml (place.of (location.sample)))
                skipped = "unwritable name";

            if (skipped != nullptr)
            {
                diagLog ("[PATCH] skip (%s): %.*s", skipped, (int) std::min<size_t> (raw.size(), 512), raw.data());
                a = anchors.from (a + 1);
                continue;
            }

            const auto& sample = location.sample;
            diagLog ("[PATCH] patching: %s", sample.getFileName().toRawUTF8());
            const auto newRelative = attributeValue (sample.getRelativePathFrom (clipFolder));

            // The path element is looked for after the relative path's value,
            // which in the original text ends at q.
            const auto p = paths.from (q);
            auto pathValue = std::string_view::npos, pathQuote = std::string_view::npos;
            if (p != std::string_view::npos && withinChars (text, q, p, windowChars))
            {
                pathValue = p + pathStart.size();
                pathQuote = pathQuotes.from (pathValue);
            }

            if (pathQuote == std::string_view::npos)
            {
                // Abandoned: the new relative path stays in the working text,
                // the anchor keeps its type and counts for nothing.
                out.append (rest (copied, v));
                out.append (newRelative);
                copied = q;
                a = anchors.from (q);
                continue;
            }

            out.append (rest (copied, a));
            out.append (patchedAnchor);
            out.append (rest (a + anchor.size(), v));
            out.append (newRelative);
            out.append (rest (q, pathValue));
            out.append (attributeValue (place.of (sample)));
            copied = pathQuote;
            modified = true;

            // The escaped path holds no quote, so no anchor starts inside it.
            a = anchors.from (pathQuote);
        }

        if (modified)
            out.append (text.substr (copied));
        return modified;
    }

    // The folder of the track cache that holds the file, else its own folder.
    juce::File trackFolderHolding (const juce::File& file)
    {
        const auto root = getTrackCacheRoot();
        for (auto folder = file.getParentDirectory(); folder.getParentDirectory() != folder;
             folder = folder.getParentDirectory())
            if (folder.getParentDirectory() == root)
                return folder;
        return file.getParentDirectory();
    }
} // namespace

void patchAlcSamplePaths (const juce::File& file) { patchAlcSamplePaths (file, trackFolderHolding (file)); }

void patchAlcSamplePaths (const juce::File& file, const juce::File& trackFolder)
{
    patchAlcSamplePaths (file, trackFolder, trackFolder);
}

void patchAlcSamplePaths (const juce::File& file, const juce::File& trackFolder, const juce::File& installedFolder)
{
    const auto name = file.getFileName();
    std::string bytes;
    switch (readGzipDocument (file, bytes))
    {
        case ReadOutcome::silent:
            return;
        case ReadOutcome::unreadable:
            diagLog ("[PATCH] unreadable: %s", name.toRawUTF8());
            return;
        case ReadOutcome::tooLarge:
            diagLog ("[PATCH] too large: %s", name.toRawUTF8());
            return;
        case ReadOutcome::ok:
            break;
    }

    const DocumentText document (std::move (bytes));
    if (document.text.empty())
    {
        diagLog ("[PATCH] empty xml");
        return;
    }

    const auto clipFolder = file.getParentDirectory();
    SampleLocator locator (clipFolder, trackFolder);
    PatchedOutput out;
    const auto modified = patchReferences (document.text, locator, clipFolder, { trackFolder, installedFolder }, out);
    if (out.isOverLimit())
    {
        diagLog ("[PATCH] too large: %s", name.toRawUTF8());
        return;
    }

    diagLog ("[PATCH] modified=%s", modified ? "yes" : "no");
    if (! modified)
        return;

    const auto& gzipped = out.finish();
    if (gzipped.getDataSize() == 0)
        return;

    const auto written = replaceFileAtomically (file, gzipped.getData(), gzipped.getDataSize());
    diagLog ("[PATCH] replaceWithData=%s", written ? "ok" : "FAILED");
}
} // namespace alc
