#pragma once

#include "net/IFetcher.h"

namespace alc
{
// The fetcher over JUCE's URL streams. Stateless between calls and safe to use
// from several threads at once.
//
// A raised cancel flag ends the fetch promptly even in the middle of a read
// that is waiting for a silent server: a short-lived watcher cancels the
// stream itself, so the caller returns within a fraction of a second rather
// than when the stream's own time-outs run out.
//
// Only http and https addresses are fetched.
//
// A body counts only when the stream ended cleanly: a connection cut before
// the announced length, or aborted by the stream's low-speed time-out, fails
// rather than passing off a truncated body as the whole file.
class JuceFetcher final : public IFetcher
{
public:
    struct Limits
    {
        // Connect time-out; JUCE also aborts a transfer slower than 100 bytes/s
        // for this long (rounded up to whole seconds).
        int connectionTimeoutMs = 30000;
        // Longest pause between two reads that delivered data.
        double stallMs = 8000.0;
    };

    JuceFetcher() = default;
    explicit JuceFetcher (Limits limitsToUse) : limits (limitsToUse) {}

    FetchResult fetch (const std::string& url, const std::shared_ptr<std::atomic<bool>>& cancelFlag) override;

    static constexpr int readBufferBytes = 65536;
    // A body larger than this is refused (announced or received): ten minutes of
    // 48 kHz stereo float audio fit with room to spare.
    static constexpr size_t maxBodyBytes = 256 * 1024 * 1024;

private:
    Limits limits;
};
} // namespace alc
