/*
 * Turns a request path into one response by trying, in order, a data endpoint, a file below the UI
 * root and index.html. operator() answers on the calling thread, walking the track cache there for
 * the listings, while answerLater passes those same three listing paths to the shared
 * CacheListings and declines all others. A caller that must not wait for a walk asks answerLater
 * first and uses operator() when it returns false. Both reduce the path with routePath, so a query
 * never affects the choice.
 */
#include "web/WebResourceProvider.h"

#include "bridge/PageVocabulary.h"
#include "core/MimeTypes.h"
#include "web/ApiEndpoints.h"
#include "web/ContainedFile.h"
#include "web/FallbackPage.h"
#include "web/UiRoot.h"
#include "json/JsonWriter.h"

namespace
{
constexpr const char* jsonType = "application/json";

// The endpoint or file path of a request: no leading "/", no query.
juce::String routePath (const juce::String& requestPath)
{
    // Only one slash goes: "/index.html?v=2" becomes "index.html" and "/" becomes empty.
    // Percent-escapes stay, so endpoint names are compared undecoded; findContainedFile decodes
    // file paths later.
    const auto path = requestPath.startsWithChar ('/') ? requestPath.substring (1) : requestPath;
    return path.upToFirstOccurrenceOf ("?", false, false);
}

juce::String toJson (const std::function<juce::var()>& source)
{
    // A source that returns a void var is treated like a missing one, so the page gets an object
    // it can parse.
    const auto value = source ? source() : juce::var();
    return value.isVoid() ? juce::String ("{}") : alc::json::toText (value, true);
}
} // namespace

WebResourceProvider::WebResourceProvider (Sources sourcesToUse, std::function<juce::File()> locator)
    : sources (std::move (sourcesToUse)), uiRootLocator (std::move (locator))
{
}

std::optional<WebResourceProvider::Resource> WebResourceProvider::operator() (const juce::String& requestPath) const
{
    const auto path = routePath (requestPath);

    // Endpoints come first, so a bundle file with an endpoint's path is not served from here.
    if (auto endpoint = serveEndpoint (path))
        return endpoint;

    // findContainedFile finds nothing for an empty path, so the root is mapped to index.html by
    // name.
    if (path.isEmpty() || path == "index.html")
        return serveUiFile ("index.html");

    if (auto file = serveUiFile (path))
        return file;

    // Without a dot it is one of the page's own routes, which its index.html
    // handles; with one it was a file that is missing.
    if (path.containsChar ('.'))
        return std::nullopt;

    return serveUiFile ("index.html");
}

std::optional<WebResourceProvider::Resource> WebResourceProvider::serveEndpoint (const juce::String& path) const
{
    if (path == alc::page::api::persistedState)
        return Resource::fromText (toJson (sources.persistedStateSource), jsonType);

    if (path == alc::page::api::globalSettings)
        return Resource::fromText (toJson (sources.globalSettingsSource), jsonType);

    if (path == alc::page::api::systemInfo)
        return Resource::fromText (toJson (sources.systemInfoSource), jsonType);

    // The three listing branches make a new listing per request and do not use the one
    // CacheListings keeps.
    if (path == alc::page::api::cachedTrackIds)
        return Resource::fromText (alc::cachedTrackIdsJson (alc::CacheListings::makeListing()), jsonType);

    if (path == alc::page::api::cachedTracksTonalities)
        return Resource::fromText (alc::cachedTonalitiesJson (alc::CacheListings::makeListing()), jsonType);

    if (path == alc::page::api::cachedTrackEntries)
        return Resource::fromText (alc::cachedTrackEntriesJson (alc::CacheListings::makeListing()), jsonType);

    if (path == alc::page::api::waveformPeaks)
        return Resource::fromText (
            alc::waveformPeaksJson (sources.waveformPeaksSource ? sources.waveformPeaksSource() : std::vector<float>()),
            jsonType);

    if (path == alc::page::api::diagnosticsLog)
        return Resource::fromBytes (alc::diagnosticsLogBytes(), "text/plain");

    // Here this means "not an endpoint"; operator() goes on to the files.
    return std::nullopt;
}

bool WebResourceProvider::answerLater (const juce::String& requestPath, Answer answer) const
{
    const auto path = routePath (requestPath);
    using Body = juce::String (*) (const alc::CacheListings::Listing&);
    Body body = nullptr;
    if (path == alc::page::api::cachedTrackIds)
        body = alc::cachedTrackIdsJson;
    else if (path == alc::page::api::cachedTracksTonalities)
        body = alc::cachedTonalitiesJson;
    else if (path == alc::page::api::cachedTrackEntries)
        body = alc::cachedTrackEntriesJson;
    else
        return false;

    // With a good listing at hand, answer runs inside this call, before true is returned. The
    // callback captures no this, so it does not itself need the provider to outlive the walk.
    alc::CacheListings::shared().get (
        [body, answer = std::move (answer)] (std::shared_ptr<const alc::CacheListings::Listing> listing)
        { answer (Resource::fromText (body (*listing), jsonType)); });
    return true;
}

std::optional<WebResourceProvider::Resource> WebResourceProvider::serveUiFile (const juce::String& relativePath) const
{
    if (const auto file = alc::findContainedFile (findUiRoot(), relativePath); file != juce::File())
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // The type comes from the decoded file name, so "a%2Ejs" is typed as "a.js".
        return Resource::fromBytes (bytes, alc::mimeTypeForPath (file.getFullPathName()));
    }

    if (relativePath == "index.html")
        return Resource::fromText (juce::String::fromUTF8 (alc::getFallbackPageHtml()), "text/html");

    return std::nullopt;
}

juce::File WebResourceProvider::findUiRoot() const { return uiRootLocator ? uiRootLocator() : alc::findUiRoot(); }
