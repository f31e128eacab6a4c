/*
 * Repairs sample references in a gzip-compressed XML document and writes the file back only if a
 * reference was fully changed. The compressed bytes are read whole, inflated, brought to UTF-8,
 * edited as plain text without an XML parser, then compressed and swapped in. The editing pass
 * looks for an anchor element and expects the relative path and the absolute path close behind it.
 * Samples whose stored path leads nowhere are looked up by name in a file list that lives for one
 * document.
 */
#include "library/SamplePathPatcher.h"

#include "core/Utf8.h"
#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "library/GzipCodec.h"
#include "library/XmlAttributeText.h"

#include <optional>
#include <string_view>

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

    static_assert (anchor.size() == patchedAnchor.size());

    // Whether text[to] lies at most `limit` characters (code points, not
    // bytes) after text[from].
    bool withinChars (const std::string& text, size_t from, size_t to, size_t limit)
    {
        // A distance in bytes is never smaller than the same distance in code points, so a short
        // one needs no counting.
        if (to - from <= limit)
            return true;

        size_t chars = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: a three-byte
        // character adds 1, not 3.
        for (auto i = from; i < to; ++i)
            if ((static_cast<unsigned char> (text[i]) & 0xc0) != 0x80 && ++chars > limit)
                return false;
        return true;
    }

    // isGzip tells the caller why nothing came back. It is true for a gzip file that is too large
    // or cannot be read whole, which gets logged; a file without the signature sets it to false,
    // and one that does not open leaves it as the caller set it.
    std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, bool& isGzip)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return std::nullopt;

        unsigned char signature[2] {};
        isGzip = in.read (signature, 2) == 2 && hasGzipSignature (signature, 2);
        if (! isGzip)
            return std::nullopt;

        juce::MemoryBlock bytes;
        const auto size = in.getTotalLength();
        // The signature check has consumed two bytes, so the stream is rewound before the whole
        // file is read.
        if (size > maxPatchedFileBytes || ! in.setPosition (0) || in.readIntoMemoryBlock (bytes) != (size_t) size)
            return std::nullopt;
        return bytes;
    }

    // The document as UTF-8 without a byte-order mark, as it is written back.
    std::string asUtf8Text (std::string bytes)
    {
        const auto startsWith = [&bytes] (std::string_view prefix)
        { return std::string_view (bytes).substr (0, prefix.size()) == prefix; };

        // UTF-16 in either byte order is recognised by its mark and converted. The cast to int
        // holds because the caller caps the document at 512 MiB, below the largest int.
        if (startsWith ("\xff\xfe") || startsWith ("\xfe\xff"))
            return juce::String::createStringFromData (bytes.data(), (int) bytes.size()).toStdString();

        if (startsWith ("\xef\xbb\xbf"))
            bytes.erase (0, 3);
        return bytes;
    }

    // Samples searched for by name: every file below the clip's folder, listed
    // once per document and sorted so the first match is the same every time.
    class SampleSearch
    {
    public:
        explicit SampleSearch (const juce::File& folder) : clipFolder (folder) {}

        juce::File firstNamed (const juce::String& name)
        {
            // Listing walks the whole tree below the clip, so it waits for the first reference
            // whose stored path fails. A document whose samples all lie in place never pays for
            // it.
            if (! listed)
            {
                files =
                    clipFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles);
                files.sort();
                listed = true;
            }

            // Letter case is ignored, so "Kick.wav" also finds "kick.WAV"; of several matches the
            // first in sorted order wins.
            for (const auto& f : files)
                if (f.getFileName().matchesWildcard (name, true))
                    return f;
            return {};
        }

    private:
        juce::File clipFolder;
        juce::Array<juce::File> files;
        bool listed = false;
    };

    // A file name may hold characters such as & or a quote; unescaped, they would break the
    // attribute it is written into.
    std::string nativeAttributeValue (const juce::String& path) { return escapeXmlAttribute (path.toStdString()); }

    struct PatchedText
    {
        std::string text;
        bool modified = false;
    };

    // Working left to right: text before `copied` is final and already in
    // `out`; every later search starts at or after it.
    PatchedText patchReferences (const std::string& text, const juce::File& clipFolder)
    {
        PatchedText result;
        auto& out = result.text;
        out.reserve (text.size() + text.size() / 8);
        size_t copied = 0;
        SampleSearch search (clipFolder);

        auto a = text.find (anchor);
        while (a != std::string::npos)
        {
            const auto r = text.find (relativePathStart, a);
            if (r == std::string::npos || ! withinChars (text, a, r, windowChars))
            {
                // A skipped reference copies nothing: `copied` stays put, and the next append
                // takes the skipped text along unchanged.
                a = text.find (anchor, a + 1);
                continue;
            }

            // v and q enclose the stored value: in Value="a/b.wav", v is at the "a" and q at the
            // closing quote.
            const auto v = r + relativePathStart.size();
            const auto q = text.find ('"', v);
            if (q == std::string::npos)
            {
                a = text.find (anchor, a + 1);
                continue;
            }

            const std::string_view raw (text.data() + v, q - v);
            // Decoding comes first, so "&amp;" in the document is compared as "&" on disk, and a
            // backslash written as a character reference is turned into a slash too.
            auto decoded = decodeXmlCharacterReferences (raw);
            std::replace (decoded.begin(), decoded.end(), '\\', '/');

            juce::File sample;
            // Bytes that are not UTF-8 are kept from the path functions; `sample` then stays empty
            // and the reference is skipped below.
            if (utf8::isWellFormed (decoded.data(), decoded.size()))
            {
                const auto resolved = clipFolder.getChildFile (juce::String::fromUTF8 (decoded.c_str()));
                if (resolved.existsAsFile())
                {
                    sample = resolved;
                }
                else
                {
                    // Only the last component is searched for: a stored "../Old/Kick.wav" is
                    // looked up as "Kick.wav".
                    const auto name = resolved.getFileName();
                    if (name.isEmpty())
                    {
                        diagLog ("[PATCH] skip (empty name): %.*s", (int) raw.size(), raw.data());
                        a = text.find (anchor, a + 1);
                        continue;
                    }
                    sample = search.firstNamed (name);
                }
            }

            if (sample == juce::File())
            {
                diagLog ("[PATCH] skip (not found): %.*s", (int) raw.size(), raw.data());
                a = text.find (anchor, a + 1);
                continue;
            }

            diagLog ("[PATCH] patching: %s", sample.getFileName().toRawUTF8());
            const auto newRelative = nativeAttributeValue (sample.getRelativePathFrom (clipFolder));

            // The path element is looked for after the relative path's value,
            // which in the original text ends at q.
            const auto p = text.find (pathStart, q);
            // pathQuote stays npos when the path element is missing, too far away or has no
            // closing quote, so a single test covers all three.
            auto pathValue = std::string::npos, pathQuote = std::string::npos;
            if (p != std::string::npos && withinChars (text, q, p, windowChars))
            {
                pathValue = p + pathStart.size();
                pathQuote = text.find ('"', pathValue);
            }

            if (pathQuote == std::string::npos)
            {
                // Abandoned: the new relative path stays in the working text,
                // the anchor keeps its type and counts for nothing.
                out.append (text, copied, v - copied);
                out += newRelative;
                // Resuming at the closing quote drops the old value. `modified` is not set, so a
                // document with no other change is not written back.
                copied = q;
                a = text.find (anchor, q);
                continue;
            }

            // Pieces go out in document order: text up to the anchor, new anchor, text up to the
            // relative value, new value, text up to the absolute value, new value. The length v -
            // a - anchor.size() cannot wrap, because the anchor's name goes on with "Type" where
            // relativePathStart has a space, so the element found at r starts after the anchor.
            out.append (text, copied, a - copied);
            out += patchedAnchor;
            out.append (text, a + anchor.size(), v - a - anchor.size());
            out += newRelative;
            out.append (text, q, pathValue - q);
            out += nativeAttributeValue (sample.getFullPathName());
            copied = pathQuote;
            result.modified = true;

            // The escaped path holds no quote, so no anchor starts inside it.
            a = text.find (anchor, pathQuote);
        }

        // Adds what follows the last edit; with no edit at all, this copies the whole text.
        out.append (text, copied, std::string::npos);
        return result;
    }
} // namespace

void patchAlcSamplePaths (const juce::File& file)
{
    bool isGzip = false;
    const auto compressed = readWholeFile (file, isGzip);
    if (! compressed.has_value())
    {
        if (isGzip)
            diagLog ("[PATCH] unreadable: %s", file.getFileName().toRawUTF8());
        return;
    }

    // A small gzip file can inflate to a huge document, so the inflated size has a limit of its
    // own.
    auto document = gunzip (compressed->getData(), compressed->getSize(), maxPatchedDocumentBytes);
    if (document.status == GunzipResult::Status::tooLarge)
    {
        diagLog ("[PATCH] too large: %s", file.getFileName().toRawUTF8());
        return;
    }
    if (document.status != GunzipResult::Status::ok)
    {
        diagLog ("[PATCH] unreadable: %s", file.getFileName().toRawUTF8());
        return;
    }

    const auto text = asUtf8Text (std::move (document.bytes));
    if (text.empty())
    {
        diagLog ("[PATCH] empty xml");
        return;
    }

    const auto patched = patchReferences (text, file.getParentDirectory());
    diagLog ("[PATCH] modified=%s", patched.modified ? "yes" : "no");
    if (! patched.modified)
        return;

    const auto gzipped = gzipCompress (patched.text.data(), patched.text.size(), 6);
    // Valid gzip output has at least a header, so empty means that compression failed; writing it
    // would replace the clip with nothing.
    if (gzipped.isEmpty())
        return;

    const auto written = replaceFileAtomically (file, gzipped.getData(), gzipped.getSize());
    diagLog ("[PATCH] replaceWithData=%s", written ? "ok" : "FAILED");
}
} // namespace alc
