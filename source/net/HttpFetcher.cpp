/*
 * Maps the fetcher's limits onto a request, runs it through httpPerform and moves the body and
 * timings into a FetchResult.
 */
#include "net/HttpFetcher.h"

namespace alc
{
FetchResult HttpFetcher::fetch (const std::string& url, const CancelToken& cancel)
{
    HttpRequest request;
    request.url = url;
    request.limits.connectTimeoutMs = limits.connectionTimeoutMs;
    request.limits.stallMs = limits.stallMs;
    request.limits.maxBodyBytes = maxBodyBytes;

    auto response = httpPerform (request, cancel);
    // An empty body counts as a failure too, even when the request itself succeeded.
    if (! response.ok() || response.body.isEmpty())
        return {};

    FetchResult result;
    result.body = std::move (response.body);
    result.connectMs = response.connectMs;
    result.ttfbMs = response.ttfbMs;
    result.dlMs = response.dlMs;
    result.ok = true;
    return result;
}
} // namespace alc
