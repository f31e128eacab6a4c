#pragma once

#include <juce_core/juce_core.h>

namespace alc::webview
{
// The rules the WebView2 back end applies to the page's URLs, apart from the
// runtime so that they can be checked without one.

// The virtual host that WebResourceRequested answers in full: requests to it
// never reach the network.
inline constexpr const char* windowsProviderRoot = "https://juce.backend/";

bool isInsideProvider (const juce::String& url);

// The resource provider's path for a URL inside the provider root: "/" and
// the rest, query included, not percent-decoded.
juce::String providerPathOf (const juce::String& url);

// What to do with a navigation of the page or one of its frames: documents
// of the provider and local ones load; an http(s) link the user followed
// opens in the system browser; anything else is refused.
enum class NavigationVerdict
{
    allow,
    openInBrowser,
    refuse
};
NavigationVerdict judgeNavigation (const juce::String& url, bool byUser);

// A provider answer's headers, one per line: nothing in a value can start
// another header.
juce::String providerResponseHeaders (const juce::String& mimeType, const juce::String& allowOrigin);
} // namespace alc::webview
