// Clip and set files as a download or the bundle delivers them, patched in a
// folder that holds a few samples, a link to a file outside it and a link to
// a folder outside it. The first byte chooses whether the rest is the file
// itself or a document that is gzip-compressed first. Properties:
// - a file that is not a whole gzip stream within the size ceiling, or holds
//   no reference to patch, stays byte for byte as it was;
// - a patched file is a whole gzip stream again, and differs from the
//   original only between quotes: a type 3 become 0, or a path escaped for an
//   attribute, which reads back as the very path (so markup is never broken
//   or injected, and no control character is written raw);
// - every path written leads, with links resolved, to a file inside the
//   folder; a relative path is replaced only by one to the same file or to a
//   file of the same name (letter for letter but for case: no wildcards);
// - the patch takes time in proportion to the document, not to its square.

#include "FuzzSupport.h"
#include "library/ContainedPath.h"
#include "library/GzipCodec.h"
#include "library/SamplePathPatcher.h"
#include "library/XmlAttributeText.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>

namespace
{
struct ClipFolder
{
    juce::File folder, clip;
    juce::String resolvedFolder;

    ClipFolder()
    {
        const juce::File home (fuzzing::isolatedHome().string());
        folder = home.getChildFile ("Pack");
        for (const auto* sample : { "Samples/kick.wav",
                                    "Samples/Deep/snare.wav",
                                    "Samples/R&B \"hat\".wav",
                                    "a<b>.wav",
                                    "Samples/a*b?.wav",
                                    "Samples/tab\there.wav",
                                    "Samples/line\nbreak.wav" })
            folder.getChildFile (sample).create();

        const auto secret = home.getChildFile ("secret.wav");
        secret.create();
        home.getChildFile ("Outside/kick.wav").create();
        secret.createSymbolicLink (folder.getChildFile ("Samples/link.wav"), true);
        home.getChildFile ("Outside").createSymbolicLink (folder.getChildFile ("Samples/Linked"), true);

        clip = folder.getChildFile ("Clip.alc");
        resolvedFolder = alc::resolvedPathText (folder);
    }
};

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

std::vector<std::string> splitAtQuotes (const std::string& text)
{
    std::vector<std::string> pieces (1);
    for (const auto c : text)
    {
        if (c == '"')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// No markup, no raw control character, and written exactly as the escaping
// writes the text it stands for.
bool isEscapedValue (const std::string& value)
{
    for (const auto c : value)
        if (c == '<' || c == '>' || (unsigned char) c < 0x20)
            return false;
    return alc::escapeXmlAttribute (alc::decodeXmlCharacterReferences (value)) == value;
}

juce::String storedPath (const std::string& value)
{
    auto decoded = alc::decodeXmlCharacterReferences (value);
    std::replace (decoded.begin(), decoded.end(), '\\', '/');
    return juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
}

juce::String lastComponent (const juce::String& path) { return path.fromLastOccurrenceOf ("/", false, false); }

bool leadsInside (const ClipFolder& setup, const juce::String& path)
{
    const juce::File file (alc::joinedPathText (setup.folder, path));
    return file.existsAsFile() && alc::liesBelow (alc::resolvedPathText (file), setup.resolvedFolder);
}

void checkRewrittenValue (const ClipFolder& setup,
                          const std::string& before,
                          const std::string& was,
                          const std::string& is)
{
    const auto endsWith = [&before] (std::string_view element)
    {
        return before.size() >= element.size()
               && before.compare (before.size() - element.size(), element.size(), element) == 0;
    };

    if (endsWith ("<RelativePath Value="))
    {
        const auto oldPath = storedPath (was), newPath = storedPath (is);
        fuzzing::require (leadsInside (setup, newPath), "a rewritten relative path leads inside the folder");
        // Compared as the patcher reads them: "a/./b/" is "a/b".
        const auto oldTarget = alc::joinedPathText (setup.folder, oldPath);
        const auto newTarget = alc::joinedPathText (setup.folder, newPath);
        fuzzing::require (oldTarget == newTarget
                              || lastComponent (oldTarget).toLowerCase() == lastComponent (newTarget).toLowerCase(),
                          "a relative path is rewritten only to its own file or to one of its literal name");
    }
    else if (endsWith ("<Path Value="))
    {
        fuzzing::require (storedPath (is).startsWithChar ('/') && leadsInside (setup, storedPath (is)),
                          "a rewritten absolute path leads inside the folder");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const ClipFolder setup;
    if (size == 0)
        return 0;

    const bool asDocument = (data[0] & 1) != 0;
    const std::string rest (reinterpret_cast<const char*> (data + 1), size - 1);
    std::string before = rest;
    if (asDocument)
    {
        const auto gz = alc::gzipCompress (rest.data(), rest.size(), 1);
        before.assign (static_cast<const char*> (gz.getData()), gz.getSize());
    }

    setup.clip.replaceWithData (before.data(), before.size());
    const auto started = std::chrono::steady_clock::now();
    alc::patchAlcSamplePaths (setup.clip);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto after = bytesOf (setup.clip);

    const auto original = alc::gunzip (before.data(), before.size(), alc::maxPatchedDocumentBytes);
    const bool wholeGzip = original.status == alc::GunzipResult::Status::ok;

    // Generous: a second plus a microsecond per byte, where a search that
    // starts over from every anchor, or a wildcard match, takes minutes.
    const auto budget = std::chrono::seconds (1) + std::chrono::microseconds (original.bytes.size() + before.size());
    fuzzing::require (elapsed < budget, "the patch takes time in proportion to the document");

    // The patcher reads UTF-16 as such and writes UTF-8 without a byte-order
    // mark; the original is compared after the same conversion.
    auto text = original.bytes;
    if (text.starts_with ("\xef\xbb\xbf"))
        text.erase (0, 3);
    else if (text.starts_with ("\xff\xfe") || text.starts_with ("\xfe\xff"))
        text = juce::String::createStringFromData (text.data(), (int) text.size()).toStdString();
    const bool hasAnchor = wholeGzip && text.find ("<RelativePathType Value=\"3\" />") != std::string::npos;

    if (! wholeGzip || ! hasAnchor)
        fuzzing::require (after == before, "a file with nothing to patch stays byte for byte");

    if (after != before)
    {
        const auto patched = alc::gunzip (after.data(), after.size(), alc::maxPatchedDocumentBytes);
        fuzzing::require (patched.status == alc::GunzipResult::Status::ok, "a patched file is a whole gzip stream");
        fuzzing::require (patched.bytes.find ("<RelativePathType Value=\"0\" />") != std::string::npos,
                          "a patched file holds a rewritten reference");

        const auto was = splitAtQuotes (text), is = splitAtQuotes (patched.bytes);
        fuzzing::require (was.size() == is.size(), "patching adds or removes no quote");
        // Every rewrite lies between two quotes: a type "3" that became "0",
        // or a path written escaped that leads inside the folder.
        for (size_t i = 0; i < was.size(); ++i)
        {
            if (was[i] == is[i])
                continue;
            if (was[i] == "3" && is[i] == "0")
                continue;
            fuzzing::require (isEscapedValue (is[i]), "only types and escaped paths between quotes change");
            checkRewrittenValue (setup, i > 0 ? is[i - 1] : std::string(), was[i], is[i]);
        }
    }
    return 0;
}
