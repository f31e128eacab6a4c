/*
 * Serves a library folder from disk in two independent ways. For the catalogue, the root is
 * scanned once behind an atomic flag and a mutex, and the kept result is handed out from then on.
 * For resources, each read resolves the requested path against the root, refuses what lies outside
 * it or is too large, and returns the bytes with a MIME type. Reads touch none of the scan's
 * state, so they need no lock and work before any scan.
 */
#include "library/LocalContentProvider.h"

#include "core/MimeTypes.h"
#include "diagnostics/DiagLog.h"
#include "library/CatalogueJson.h"
#include "library/LibraryScanner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace alc
{
namespace
{
    namespace fs = std::filesystem;

    // The char8_t cast makes the path constructor take the bytes as UTF-8; plain char would be
    // read in the platform's narrow encoding.
    fs::path toPath (const std::string& utf8) { return fs::path (reinterpret_cast<const char8_t*> (utf8.c_str())); }

    // The resolved file when `path` names a regular file inside the root.
    std::optional<fs::path> containedRegularFile (const std::string& rootPath, const std::string& path)
    {
        if (rootPath.empty() || path.empty())
            return std::nullopt;

        std::error_code error;
        // canonical resolves links and ".." and fails for a path that does not exist, so the
        // comparison below is between two real, absolute locations.
        const auto realRoot = fs::canonical (toPath (rootPath), error);
        if (error)
            return std::nullopt;

        const auto requested = toPath (path);
        const auto realFile =
            fs::canonical (requested.is_absolute() ? requested : toPath (rootPath) / requested, error);
        if (error)
            return std::nullopt;

        // Compared by component, not as a text prefix: with root /a/lib, /a/library/x gives
        // "../library/x" and is refused, while /a/lib/x gives "x". An empty result means no common
        // base, and "." is the root itself.
        const auto relative = realFile.lexically_relative (realRoot);
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
            return std::nullopt;

        if (! fs::is_regular_file (realFile, error))
            return std::nullopt;

        return realFile;
    }

    // An empty optional means refused. A file that passes the checks but cannot be opened, or
    // fails while being read, comes back as a resource with a MIME type and no data.
    std::optional<WebBrowserComponent::Resource>
        readResource (const std::string& rootPath, const std::string& path, std::int64_t maxBytes)
    {
        const auto file = containedRegularFile (rootPath, path);
        if (! file)
            return std::nullopt;

        std::error_code error;
        const auto size = fs::file_size (*file, error);
        if (error || size > static_cast<std::uintmax_t> (maxBytes))
            return std::nullopt;

        WebBrowserComponent::Resource resource;
        resource.mimeType = mimeTypeForPath (juce::String::fromUTF8 (path.c_str()));

        std::ifstream in (*file, std::ios::binary);
        if (! in)
            return resource;

        // Read to the end rather than trusting the size: a file that grows past
        // the limit meanwhile is refused, one that shrinks is served as it is.
        constexpr size_t chunkBytes = 1 << 20;
        std::vector<std::byte> bytes;
        bytes.reserve (static_cast<size_t> (size));

        while (in)
        {
            const auto used = bytes.size();
            if (used >= static_cast<size_t> (maxBytes) + 1)
                return std::nullopt;

            // Up to one byte beyond the limit is read, which tells a file that is too large from
            // one of exactly maxBytes. The buffer grows before the read and is then cut to what
            // arrived.
            bytes.resize (used + std::min (chunkBytes, static_cast<size_t> (maxBytes) + 1 - used));
            in.read (reinterpret_cast<char*> (bytes.data() + used), static_cast<std::streamsize> (bytes.size() - used));
            bytes.resize (used + static_cast<size_t> (in.gcount()));
        }

        if (bytes.size() > static_cast<size_t> (maxBytes))
            return std::nullopt;

        if (in.bad())
            bytes.clear();

        resource.data = std::move (bytes);
        return resource;
    }
} // namespace

LocalContentProvider::LocalContentProvider (const std::string& rootPathToUse) : rootPath (rootPathToUse) {}

void LocalContentProvider::ensureScanned()
{
    if (scanned.load (std::memory_order_acquire))
        return;

    const std::lock_guard lock (scanMutex);
    // A thread that waited for another's scan finds the flag set here. Relaxed is enough because
    // the mutex already orders the two threads.
    if (scanned.load (std::memory_order_relaxed))
        return;

    try
    {
        catalogue = scanLibrary (rootPath);
        catalogueJson = buildCatalogueJson (catalogue);
    }
    catch (const std::exception& e)
    {
        diagLog (juce::String ("[LIBRARY] scan failed: ") + e.what());
        // A failure counts as a result: this catalogue is kept and the flag is set below, so later
        // calls do not scan again.
        catalogue = { rootPath, {} };
        catalogueJson = buildCatalogueJson (catalogue);
    }

    // Pairs with the acquire load above: whoever sees true also sees the finished catalogue and
    // JSON, which are not written again.
    scanned.store (true, std::memory_order_release);
}

const LibraryCatalogue& LocalContentProvider::getLibrary()
{
    ensureScanned();
    return catalogue;
}

std::string LocalContentProvider::getCatalogueJson()
{
    ensureScanned();
    return catalogueJson;
}

std::optional<WebBrowserComponent::Resource> LocalContentProvider::loadResource (const std::string& path)
{
    return readResource (rootPath, path, maxResourceBytes);
}

std::optional<WebBrowserComponent::Resource> LocalContentProvider::loadMediaResource (const std::string& path)
{
    return readResource (rootPath, path, maxResourceBytes);
}
} // namespace alc
