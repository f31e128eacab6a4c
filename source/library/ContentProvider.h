#pragma once

#include "library/LibraryCatalogue.h"
#include "webview/WebBrowserComponent.h"

#include <optional>
#include <string>

namespace alc
{
// A source of library content: the catalogue of its packs, that catalogue as
// JSON, and the library's files as web resources.
class ContentProvider
{
public:
    virtual ~ContentProvider() = default;

    // Both scan on first use and return the same results ever after.
    virtual const LibraryCatalogue& getLibrary() = 0;
    virtual std::string getCatalogueJson() = 0;

    // The bytes and MIME type of a file of the library; no value when there is
    // nothing to serve.
    virtual std::optional<WebBrowserComponent::Resource> loadResource (const std::string& path) = 0;
    virtual std::optional<WebBrowserComponent::Resource> loadMediaResource (const std::string& path) = 0;

    virtual std::string getRootPath() const = 0;
};
} // namespace alc
