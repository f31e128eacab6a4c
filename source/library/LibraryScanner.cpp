/*
 * Builds a LibraryCatalogue by listing folders and parsing the names found there. scanLibrary
 * resolves the root, then hands its subfolders to a PackScanner, which turns a folder into a pack
 * or rejects it by name. Directory reads go through one ContainedLister, so link containment, the
 * UTF-8 check and the sort order are settled in a single place, and the code above it relies on
 * that order when it picks a first or last match. Within a pack the elements must be scanned
 * before the renders, because renders are attached to elements by name.
 */
#include "library/LibraryScanner.h"

#include "core/Utf8.h"
#include "library/LibraryNaming.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

namespace alc
{
namespace
{
    namespace fs = std::filesystem;

    // The cast to char8_t makes the path constructor read the bytes as UTF-8; plain char would be
    // read in the platform's narrow encoding, which can differ.
    fs::path toPath (const std::string& utf8) { return fs::path (reinterpret_cast<const char8_t*> (utf8.c_str())); }

    std::string toUtf8 (const fs::path& path)
    {
        const auto text = path.u8string();
        return { reinterpret_cast<const char*> (text.data()), text.size() };
    }

    bool startsWith (const std::string& text, std::string_view start)
    {
        return text.size() >= start.size() && std::string_view (text).substr (0, start.size()) == start;
    }

    bool endsWith (const std::string& text, std::string_view ending)
    {
        // The size test must come first: with a text shorter than the ending the unsigned
        // subtraction would wrap and substr would throw.
        return text.size() >= ending.size() && std::string_view (text).substr (text.size() - ending.size()) == ending;
    }

    std::string joinPath (const std::string& folder, const std::string& name)
    {
        // A forward slash counts as a separator on all platforms, next to the native one, so
        // "/lib/" and "Deep" give "/lib/Deep" with no doubled separator. An empty folder gives the
        // bare name.
        if (folder.empty() || folder.back() == '/'
            || folder.back() == static_cast<char> (fs::path::preferred_separator))
            return folder + name;

        return folder + static_cast<char> (fs::path::preferred_separator) + name;
    }

    // One listed item. For a link, isFolder describes the target, so callers treat linked and real
    // folders alike.
    struct Entry
    {
        std::string name;
        bool isFolder = false;
    };

    // Lists one folder of the library: regular files and folders only, links
    // resolved and kept only when their target lies inside the root.
    class ContainedLister
    {
    public:
        // The root must already be canonical, since liesInside compares it with canonical link
        // targets purely as text.
        explicit ContainedLister (fs::path realRootToUse) : realRoot (std::move (realRootToUse)) {}

        std::vector<Entry> list (const std::string& folder) const
        {
            std::vector<Entry> entries;
            std::error_code error;

            // The error_code overloads keep a failed read from throwing. A folder that can't be
            // opened gives an empty list; an error part-way ends the loop and keeps the entries
            // read so far.
            for (fs::directory_iterator it (toPath (folder), error), end; ! error && it != end; it.increment (error))
            {
                auto name = toUtf8 (it->path().filename());
                if (! utf8::isWellFormed (name.data(), name.size()))
                    continue;

                if (const auto kind = kindOf (*it))
                    entries.push_back ({ std::move (name), *kind == fs::file_type::directory });
            }

            // Directory iteration has no defined order. Comparison is by byte, so "B" comes before
            // "a".
            std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.name < b.name; });
            return entries;
        }

    private:
        // The directory entry's own type comes with the listing; only links
        // cost a look at the disk.
        std::optional<fs::file_type> kindOf (const fs::directory_entry& entry) const
        {
            std::error_code error;
            // The link test has to come first: is_directory and is_regular_file follow links, so a
            // link tested by them would pass as its target and skip the containment check below.
            auto type = entry.is_symlink (error)        ? fs::file_type::symlink
                        : entry.is_directory (error)    ? fs::file_type::directory
                        : entry.is_regular_file (error) ? fs::file_type::regular
                                                        : fs::file_type::unknown;
            if (error)
                return std::nullopt;

            if (type == fs::file_type::symlink)
            {
                // Resolves the whole chain of links, so a link to another link is judged by its
                // final target. A dangling or circular link fails here and is dropped.
                const auto target = fs::canonical (entry.path(), error);
                if (error || ! liesInside (target))
                    return std::nullopt;

                type = fs::status (target, error).type();
                if (error)
                    return std::nullopt;
            }

            if (type == fs::file_type::directory || type == fs::file_type::regular)
                return type;

            return std::nullopt;
        }

        // Compares whole path components, not a text prefix. With the root "/lib", "/lib/a" gives
        // "a" and passes, "/lib-old" gives "../lib-old" and fails, and the root itself gives "."
        // and fails. A path with no relative form, such as one on another drive, gives an empty
        // result and fails too.
        bool liesInside (const fs::path& realPath) const
        {
            const auto relative = realPath.lexically_relative (realRoot);
            return ! relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
        }

        fs::path realRoot;
    };

    // The caller must have matched the extension already; the length is not checked here.
    // "Kick.alc" with 4 gives "Kick".
    std::string withoutExtension (const std::string& fileName, size_t extensionLength)
    {
        return fileName.substr (0, fileName.size() - extensionLength);
    }

    bool isCoverImage (const std::string& fileName)
    {
        const auto dot = fileName.rfind ('.');
        if (dot == std::string::npos)
            return false;

        // Lower-casing lets "Cover.JPG" match, unlike the case-sensitive ".alc", ".ogg" and ".txt"
        // tests. A name ending in a dot gives an empty extension and is refused.
        const auto extension = juce::String::fromUTF8 (fileName.c_str() + dot + 1).toLowerCase();
        return extension == "jpg" || extension == "jpeg" || extension == "png";
    }

    class PackScanner
    {
    public:
        explicit PackScanner (const ContainedLister& listerToUse) : lister (listerToUse) {}

        // The name is parsed before anything is listed, so a folder that is not a pack costs no
        // disk access. Missing subfolders leave their fields empty and do not reject the pack.
        std::optional<LibraryPack> scanPack (const std::string& packFolder, const std::string& folderName) const
        {
            auto parsed = parsePackFolderName (folderName);
            if (! parsed)
                return std::nullopt;

            LibraryPack pack;
            pack.id = folderName;
            pack.name = std::move (parsed->name);
            pack.key = std::move (parsed->key);
            pack.bpm = parsed->bpm;
            pack.version = std::move (parsed->version);

            const auto entries = lister.list (packFolder);
            readPackMarkers (entries, pack);

            // Subfolders repeat the full folder name, not the parsed one: the pack
            // "Deep_Am_120_1_0" keeps its cover in "Deep_Am_120_1_0_Cover".
            if (hasFolder (entries, pack.id + "_Cover"))
                pack.coverPath = findPackCover (joinPath (packFolder, pack.id + "_Cover"));

            if (hasFolder (entries, pack.id + "_alc"))
                pack.elements = scanElements (joinPath (packFolder, pack.id + "_alc"));

            // Must follow scanElements: attachRenders only fills elements already in the pack and
            // adds none.
            if (hasFolder (entries, pack.id + "_Render"))
                attachRenders (joinPath (packFolder, pack.id + "_Render"), pack);

            return pack;
        }

    private:
        static bool hasFolder (const std::vector<Entry>& entries, const std::string& name)
        {
            return std::any_of (
                entries.begin(), entries.end(), [&] (const Entry& e) { return e.isFolder && e.name == name; });
        }

        // Sorted listing: of several markers with the same key, the last name wins.
        static void readPackMarkers (const std::vector<Entry>& entries, LibraryPack& pack)
        {
            for (const auto& entry : entries)
            {
                if (entry.isFolder || ! endsWith (entry.name, ".txt") || ! startsWith (entry.name, "_"))
                    continue;

                auto marker = parseMarkerFileName (entry.name);
                if (marker.key == "Author")
                    pack.author = std::move (marker.value);
                else if (marker.key == "Genre")
                    pack.genre = std::move (marker.value);
                else if (marker.key == "Checked")
                    pack.checkedBy = startsWith (marker.value, "by ") ? marker.value.substr (3) : marker.value;
            }
        }

        std::string findPackCover (const std::string& coverFolder) const
        {
            for (const auto& entry : lister.list (coverFolder))
                if (! entry.isFolder && isCoverImage (entry.name))
                    return joinPath (coverFolder, entry.name);

            return {};
        }

        static LibraryElement makeElement (const std::string& clipPath, const std::string& clipName, bool hasSamples)
        {
            auto parsed = parseElementName (clipName);

            LibraryElement element;
            element.name = std::move (parsed.name);
            element.category = std::move (parsed.category);
            element.subcategory = std::move (parsed.subcategory);
            element.key = std::move (parsed.key);
            element.bpm = parsed.bpm;
            element.device = std::move (parsed.device);
            element.hasProjectFolder = hasSamples;
            element.alcPath = clipPath;
            return element;
        }

        static bool isClip (const Entry& entry) { return ! entry.isFolder && endsWith (entry.name, ".alc"); }

        // Works in two passes, element folders and then loose clips, with `taken` holding the
        // names used so far. Only loose clips are tested against it, so two element folders with
        // the same clip name both stay.
        std::vector<LibraryElement> scanElements (const std::string& clipFolder) const
        {
            std::vector<LibraryElement> elements;
            std::vector<std::string> taken;
            const auto entries = lister.list (clipFolder);

            // Elements in folders of their own come first, so that a loose clip
            // of the same name gives way to its project folder.
            for (const auto& entry : entries)
            {
                if (! entry.isFolder || startsWith (entry.name, "."))
                    continue;

                const auto elementFolder = joinPath (clipFolder, entry.name);
                const auto inside = lister.list (elementFolder);
                const auto clip = std::find_if (inside.begin(), inside.end(), isClip);
                // A four-character name is a bare ".alc", which would give an element without a
                // name.
                if (clip == inside.end() || clip->name.size() == 4)
                    continue;

                const auto hasSamples = std::any_of (
                    inside.begin(), inside.end(), [] (const Entry& e) { return e.isFolder && e.name == "Samples"; });
                elements.push_back (
                    makeElement (joinPath (elementFolder, clip->name), withoutExtension (clip->name, 4), hasSamples));
                taken.push_back (elements.back().name);
            }

            // The binary search in the next loop needs sorted names, while the first pass
            // collected them in folder order.
            std::sort (taken.begin(), taken.end());

            for (const auto& entry : entries)
            {
                if (! isClip (entry) || entry.name.size() == 4)
                    continue;

                auto name = withoutExtension (entry.name, 4);
                const auto place = std::lower_bound (taken.begin(), taken.end(), name);
                if (place != taken.end() && *place == name)
                    continue;

                // Inserting at the position lower_bound found keeps `taken` sorted for the next
                // search.
                taken.insert (place, name);
                elements.push_back (makeElement (joinPath (clipFolder, entry.name), name, false));
            }

            // Stability matters here: elements with equal names stay in folder order, which
            // decides the one that gets the renders.
            std::stable_sort (elements.begin(),
                              elements.end(),
                              [] (const LibraryElement& a, const LibraryElement& b) { return a.name < b.name; });
            return elements;
        }

        void attachRenders (const std::string& renderFolder, LibraryPack& pack) const
        {
            // For equal names the later element wins, as the listing is sorted.
            std::unordered_map<std::string, size_t> elementByName;
            // Stores indices into pack.elements, so the vector must not be reordered or resized
            // until the renders are attached.
            for (size_t i = 0; i < pack.elements.size(); ++i)
                elementByName[pack.elements[i].name] = i;

            for (const auto& entry : lister.list (renderFolder))
            {
                if (entry.isFolder || ! endsWith (entry.name, ".ogg"))
                    continue;

                const auto base = renderBaseName (entry.name);
                const auto bpm = renderBpm (entry.name);
                // -1 marks a name without a tempo. A base equal to the pack's id belongs to the
                // pack as a whole, so it is not matched to an element.
                if (bpm == -1 || base == pack.id)
                    continue;

                // "Kick_120.ogg" becomes renders[120] of the element "Kick". A render with no
                // matching element is dropped, and of two files read as the same tempo the later
                // in the listing replaces the earlier.
                if (const auto found = elementByName.find (base); found != elementByName.end())
                    pack.elements[found->second].renders[bpm] = joinPath (renderFolder, entry.name);
            }
        }

        // Not owned: the lister must outlive this scanner, so scanLibrary declares it first.
        const ContainedLister& lister;
    };
} // namespace

LibraryCatalogue scanLibrary (const std::string& rootPath)
{
    LibraryCatalogue catalogue;
    // Set before the root is checked, so a failed scan still reports which root was asked for.
    catalogue.rootPath = rootPath;

    std::error_code error;
    const auto realRoot = fs::canonical (toPath (rootPath), error);
    if (error || ! fs::is_directory (realRoot, error))
        return catalogue;

    const ContainedLister lister (realRoot);
    const PackScanner scanner (lister);

    // Lists the root as given, not realRoot, so catalogue paths keep the caller's spelling even
    // when the root is itself a link.
    for (const auto& entry : lister.list (rootPath))
    {
        if (! entry.isFolder || startsWith (entry.name, "."))
            continue;

        if (auto pack = scanner.scanPack (joinPath (rootPath, entry.name), entry.name))
            catalogue.packs.push_back (std::move (*pack));
    }

    // Folders such as "Deep_120_1_0" and "Deep_120_1_1" share the name "Deep"; the stable sort
    // leaves them in folder-name order.
    std::stable_sort (catalogue.packs.begin(),
                      catalogue.packs.end(),
                      [] (const LibraryPack& a, const LibraryPack& b) { return a.name < b.name; });
    return catalogue;
}
} // namespace alc
