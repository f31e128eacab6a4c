/*
 * Cuts a page's link down to its host for the log, then passes the whole link to the caller's
 * launcher if its prefix allows, logging receipt, check and result.
 */
#include "editor/OpenUrl.h"

#include "diagnostics/DiagLog.h"

namespace alc
{
juce::String siteHostForLog (const juce::String& url)
{
    const auto schemeEnd = url.indexOf ("://");
    if (schemeEnd <= 0)
        return {};

    auto rest = url.substring (schemeEnd + 3);
    const auto end = rest.indexOfAnyOf ("/?#");
    if (end >= 0)
        rest = rest.substring (0, end);

    // Searched only after the path and query are cut off, so an '@' in those can't hide the host;
    // "a@b@host:80" gives "host:80".
    const auto at = rest.lastIndexOfChar ('@');
    return at >= 0 ? rest.substring (at + 1) : rest;
}

bool openUrlFromPage (const juce::String& url, double relMs, const BrowserLauncher& launch)
{
    const auto host = siteHostForLog (url);
    diagLog ("[LINK] open_url_cxx_recv urlLen=%d siteHost=%s rel_ms=%.1f",
             url.length(),
             host.isEmpty() ? "(empty)" : host.toRawUTF8(),
             relMs);

    const bool https = url.startsWith ("https://");
    const bool http = url.startsWith ("http://");
    diagLog ("[LINK] open_url_cxx_check startsWithHttps=%s startsWithHttp=%s rel_ms=%.1f",
             https ? "true" : "false",
             http ? "true" : "false",
             relMs);

    const bool attempted = https || http;
    // An empty launcher gives false here; calling it would throw std::bad_function_call.
    const bool ok = attempted && launch != nullptr && launch (url);
    diagLog ("[LINK] open_url_cxx_result attempted=%s ok=%s rel_ms=%.1f",
             attempted ? "true" : "false",
             ok ? "true" : "false",
             relMs);
    return ok;
}

} // namespace alc
