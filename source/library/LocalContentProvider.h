#pragma once

#include "library/ContentProvider.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace alc
{
// The library folder on the user's disk. The first call of getLibrary or
// getCatalogueJson scans it (once, on whichever thread asks first; a
// concurrent first call waits for that scan) and keeps the catalogue and its
// JSON for the provider's lifetime: later changes on disk are seen only by a
// new provider. getRootPath and the resource reads never scan.
//
// Resource reads accept a full path, or a path relative to the root, of a
// regular file that lies inside the root once every link is resolved and
// holds at most maxResourceBytes.
class LocalContentProvider final : public ContentProvider
{
public:
    static constexpr std::int64_t maxResourceBytes = 100 * 1024 * 1024;

    explicit LocalContentProvider (const std::string& rootPathToUse);

    const LibraryCatalogue& getLibrary() override;
    std::string getCatalogueJson() override;
    std::optional<WebBrowserComponent::Resource> loadResource (const std::string& path) override;
    std::optional<WebBrowserComponent::Resource> loadMediaResource (const std::string& path) override;
    std::string getRootPath() const override { return rootPath; }

private:
    void ensureScanned();

    const std::string rootPath;
    LibraryCatalogue catalogue;
    std::string catalogueJson;
    std::atomic<bool> scanned { false };
    std::mutex scanMutex;
};
} // namespace alc
