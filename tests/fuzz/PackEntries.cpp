// Pack archives as a download delivers them, unpacked into a staging folder
// that lies inside a sandbox inside HOME. The first byte chooses whether the
// rest is the archive itself or a list of entries (name, kind, contents) that
// is packed into a well-formed archive first, so that names and kinds get
// explored. Properties: nothing is written outside the staging folder, in the
// sandbox or anywhere else in HOME (so no "~" became a home folder), no link
// is ever created, no temporary is left behind, and a success wrote every
// file the archive lists (bar skipped metadata) where its name, read as plain
// text, says.

#include "FuzzSupport.h"
#include "library/PackExtractor.h"

#include "support/ZipArchiveWriter.h"

#include <juce_core/juce_core.h>

namespace
{
struct Sandbox
{
    juce::File root, track;

    Sandbox()
    {
        root = juce::File (fuzzing::isolatedHome().string()).getChildFile ("sandbox");
        track = root.getChildFile ("cache/.downloading/t-1/track");
    }
};

// Entries read from the input: [name length][name][kind][contents length][contents]...
std::string archiveFromEntries (const std::uint8_t* data, std::size_t size)
{
    testing_support::ZipArchiveWriter writer;
    std::size_t at = 0;
    const auto take = [&] (std::size_t n)
    {
        n = std::min (n, size - at);
        std::string piece (reinterpret_cast<const char*> (data + at), n);
        at += n;
        return piece;
    };

    while (at + 3 <= size)
    {
        const auto name = take (data[at++] % 48);
        if (at >= size)
            break;
        const auto kind = data[at++];
        const auto contents = take (at < size ? data[at++] : 0);
        const std::uint32_t mode = (kind & 3) == 1 ? 0120777 : (kind & 3) == 2 ? 040755 : 0100644;
        const std::int64_t stated = (kind & 4) != 0 ? (std::int64_t) contents.size() + (kind >> 4) - 8 : -1;
        writer.add ({ name, contents, (kind & 8) != 0, mode, stated });
    }
    return writer.bytes();
}

std::vector<juce::File> everythingBelow (const juce::File& folder)
{
    std::vector<juce::File> found;
    for (const auto& f :
         folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        found.push_back (f);
    return found;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const Sandbox sandbox;
    if (size == 0)
        return 0;

    sandbox.root.deleteRecursively();
    sandbox.track.createDirectory();
    const auto archive = sandbox.track.getChildFile ("Pack.zip");

    const auto bytes = (data[0] & 1) != 0 ? archiveFromEntries (data + 1, size - 1)
                                          : std::string (reinterpret_cast<const char*> (data + 1), size - 1);
    archive.replaceWithData (bytes.data(), bytes.size());

    const auto result = alc::extractPackArchive (archive, sandbox.track);
    archive.deleteFile();

    // Compared as text: the property must not lean on JUCE's own path rules.
    const auto trackPrefix = sandbox.track.getFullPathName() + "/";
    for (const auto& f : everythingBelow (sandbox.root))
    {
        const auto path = f.getFullPathName();
        fuzzing::require (path.startsWith (trackPrefix) || sandbox.track.getFullPathName().startsWith (path),
                          "nothing appears outside the staging folder");
        fuzzing::require (! f.isSymbolicLink(), "no link is created");
        fuzzing::require (! f.getFileName().contains (".part-"), "no temporary is left behind");
    }

    const auto home = juce::File (fuzzing::isolatedHome().string());
    for (const auto& f : home.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        fuzzing::require (f == sandbox.root, "nothing appears in HOME outside the sandbox");

    if (result.ok)
    {
        juce::MemoryInputStream listing (bytes.data(), bytes.size(), false);
        juce::ZipFile zip (listing);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto name = zip.getEntry (i)->filename.replaceCharacter ('\\', '/');
            if (name.isEmpty() || name.endsWithChar ('/') || name.startsWith ("__MACOSX/")
                || name.fromLastOccurrenceOf ("/", false, false).startsWith ("._"))
                continue;
            const auto lands = alc::containedEntryPath (name);
            fuzzing::require (lands.has_value(), "a success wrote no entry that climbs out");
            fuzzing::require (lands->isEmpty() || juce::File (trackPrefix + *lands).existsAsFile(),
                              "a success wrote every listed file");
        }
    }
    return 0;
}
