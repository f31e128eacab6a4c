#pragma once

#include "net/HttpClient.h"
#include "net/IFetcher.h"

namespace alc
{
// The fetcher over the module's HTTP client: a GET of an http or https
// address. Stateless between calls and safe to use from several threads at
// once. The status is not judged (an error page is a body like any other);
// a body counts only when it arrived whole: a cut connection, a stall or
// contradictory framing fails rather than passing off part of a file.
class HttpFetcher final : public IFetcher
{
public:
    struct Limits
    {
        int connectionTimeoutMs = 30000;
        // Longest time without a byte once connected.
        int stallMs = 8000;
    };

    HttpFetcher() = default;
    explicit HttpFetcher (Limits limitsToUse) : limits (limitsToUse) {}

    FetchResult fetch (const std::string& url, const CancelToken& cancel) override;

    // A body larger than this is refused (announced or received): ten minutes of
    // 48 kHz stereo float audio fit with room to spare.
    static constexpr juce::int64 maxBodyBytes = 256 * 1024 * 1024;

private:
    Limits limits;
};
} // namespace alc
