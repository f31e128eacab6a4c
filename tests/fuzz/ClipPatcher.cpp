// Clip and set files as a download or the bundle delivers them, patched in a
// folder that holds a few samples. The first byte chooses whether the rest is
// the file itself or a document that is gzip-compressed first. Properties: a
// file that is not a whole gzip stream, or holds no reference to patch, stays
// byte for byte as it was; a patched file is a whole gzip stream again, and
// differs from the original only between quotes: a type 3 become 0, or a path
// escaped for an attribute (so markup is never broken or injected).

#include "FuzzSupport.h"
#include "library/GzipCodec.h"
#include "library/SamplePathPatcher.h"

#include <juce_core/juce_core.h>

namespace
{
struct ClipFolder
{
    juce::File folder, clip;

    ClipFolder()
    {
        folder = juce::File (fuzzing::isolatedHome().string()).getChildFile ("Pack");
        for (const auto* sample :
             { "Samples/kick.wav", "Samples/Deep/snare.wav", "Samples/R&B \"hat\".wav", "a<b>.wav" })
            folder.getChildFile (sample).create();
        clip = folder.getChildFile ("Clip.alc");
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

// No markup and only the four entities the patcher writes.
bool isEscapedValue (const std::string& value)
{
    if (value.find_first_of ("<>") != std::string::npos)
        return false;
    for (auto at = value.find ('&'); at != std::string::npos; at = value.find ('&', at + 1))
    {
        const auto rest = std::string_view (value).substr (at);
        if (! (rest.starts_with ("&amp;") || rest.starts_with ("&lt;") || rest.starts_with ("&gt;")
               || rest.starts_with ("&quot;")))
            return false;
    }
    return true;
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
    alc::patchAlcSamplePaths (setup.clip);
    const auto after = bytesOf (setup.clip);

    const auto original = alc::gunzip (before.data(), before.size(), alc::maxPatchedDocumentBytes);
    const bool wholeGzip = original.status == alc::GunzipResult::Status::ok;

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
        // or a path written escaped.
        for (size_t i = 0; i < was.size(); ++i)
            if (was[i] != is[i])
                fuzzing::require ((was[i] == "3" && is[i] == "0") || isEscapedValue (is[i]),
                                  "only types and escaped paths between quotes change");
    }
    return 0;
}
