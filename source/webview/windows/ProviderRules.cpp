/*
 * Sorts the page's URLs for the WebView2 back end and builds the header text of the provider's
 * answers. The functions keep no state; the navigation verdict rests on the same prefix test that
 * singles out provider requests.
 */
#include "webview/windows/ProviderRules.h"

#include <cstring>

namespace alc::webview
{
namespace
{
    bool isHttp (const juce::String& url) { return url.startsWith ("https://") || url.startsWith ("http://"); }

    juce::String headerValue (const juce::String& value) { return value.removeCharacters ("\r\n"); }
} // namespace

bool isInsideProvider (const juce::String& url) { return url.startsWith (windowsProviderRoot); }

juce::String providerPathOf (const juce::String& url)
{
    // Expects a URL that passed isInsideProvider: the root's 21 characters go, its slash comes
    // back, so the bare root gives "/".
    return "/" + url.substring ((int) std::strlen (windowsProviderRoot));
}

NavigationVerdict judgeNavigation (const juce::String& url, bool byUser)
{
    if (isInsideProvider (url) || url == "about:blank" || url == "about:srcdoc")
        return NavigationVerdict::allow;
    // Reached by URLs that are neither the provider's nor blank.
    return isHttp (url) && byUser ? NavigationVerdict::openInBrowser : NavigationVerdict::refuse;
}

juce::String providerResponseHeaders (const juce::String& mimeType, const juce::String& allowOrigin)
{
    // The provider's answers are built on request (settings, state): never reuse one.
    auto headers = "Content-Type: " + headerValue (mimeType) + "\r\nCache-Control: no-store";
    if (allowOrigin.isNotEmpty())
        headers << "\r\nAccess-Control-Allow-Origin: " << headerValue (allowOrigin);
    return headers;
}
} // namespace alc::webview
