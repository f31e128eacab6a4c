#pragma once

#include "net/CancelToken.h"
#include "renders/LoadFailure.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace alc
{
// The one render download in progress, so that another thread can cut it
// short: a newer request or the instance going away must not wait for a
// server that has stopped sending. Aborting wakes the download wherever it
// waits; it then ends as cancelled.
class DownloadSlot
{
public:
    // Any thread. Nothing happens when no download runs.
    void abort();

private:
    friend class RenderDownload;
    void attach (const CancelToken& download);
    void detach();

    std::mutex lock;
    std::optional<CancelToken> active;
};

// One HTTP GET of a render into memory, logged as "[HTTP] ..." lines.
// Cancellation is tested as the body arrives; the slot lets a canceller wake
// a download that waits on a silent server.
class RenderDownload
{
public:
    // Bodies larger than this are not previews; the download stops there.
    static constexpr size_t maxBodyBytes = 256u * 1024u * 1024u;
    // The bound of a preview load on the network: a connection within 10 s;
    // a server that stops sending is given up 10 s after its last byte; and
    // the whole body within 60 s.
    static constexpr int connectionTimeoutMs = 10000;
    static constexpr int stallMs = 10000;
    static constexpr int maxDownloadMs = 60000;

    // True with the body when the whole body arrived; false (after its log
    // line) when there was no stream, no body, a cut body, a download beyond
    // the bound or a cancellation. failure says why (none when cancelled).
    static bool run (const std::string& url,
                     int renderBpm,
                     const std::function<bool()>& cancelled,
                     DownloadSlot& slot,
                     juce::MemoryBlock& body,
                     LoadFailure& failure);
};
} // namespace alc
