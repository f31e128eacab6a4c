#pragma once

#include "web/WebResource.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// Answers every request the page makes below the web view's resource root:
// the "api/" data endpoints, the page's files from the bundle's Resources/ui,
// and a built-in page when the bundle has no index.html. Read-only: the page
// changes things only through its events. Each fetch sees the current
// settings; the cache listings are kept until the cache changes
// (CacheListings). Message thread.
class WebResourceProvider
{
public:
    using Resource = alc::WebResource;

    // Where the data comes from; set by the editor from its processor. A source
    // left empty answers as if it had nothing ({} or []).
    struct Sources
    {
        std::function<std::vector<float>()> waveformPeaksSource;
        std::function<juce::var()> globalSettingsSource;
        std::function<int()> hostBpmSource; // no endpoint serves it yet
        std::function<juce::var()> systemInfoSource;
        std::function<juce::var()> persistedStateSource;
    };

    // uiRootLocator defaults to alc::findUiRoot(), asked on every request.
    explicit WebResourceProvider (Sources sources, std::function<juce::File()> uiRootLocator = {});

    // path: the request URL after the root's scheme and host, with its leading
    // "/" and any query, not percent-decoded. std::nullopt means not found.
    std::optional<Resource> operator() (const juce::String& path) const;

    // The requests whose answer needs a walk of the track cache, which must
    // not hold the message thread up: for those this returns true and calls
    // answer later, on any thread (operator() would walk the cache on this
    // one). False, with answer untouched, for every other path.
    using Answer = std::function<void (std::optional<Resource>)>;
    bool answerLater (const juce::String& path, Answer answer) const;

    // One file below the UI root; for "index.html" the fallback page when the
    // bundle has none.
    std::optional<Resource> serveUiFile (const juce::String& relativePath) const;

    juce::File findUiRoot() const;

private:
    std::optional<Resource> serveEndpoint (const juce::String& path) const;

    Sources sources;
    std::function<juce::File()> uiRootLocator;
};
