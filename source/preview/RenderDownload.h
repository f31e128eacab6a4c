#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <string>

namespace alc
{
// The one render download in progress, so that another thread can cut it
// short: a newer request or the instance going away must not wait for a
// server that has stopped sending. Aborting closes the connection; the
// download's next read returns at once and the download ends as cancelled.
class DownloadSlot
{
public:
    // Any thread. Nothing happens when no download runs.
    void abort();

private:
    friend class RenderDownload;
    void attach (juce::WebInputStream* stream);
    void detach();

    // The attached stream's state. JUCE's stream answers these without its own
    // lock from the fields that cancelling clears, so they are asked here,
    // never at the same time as an abort.
    bool isExhausted();
    bool isError();

    std::mutex lock;
    juce::WebInputStream* active = nullptr;
    bool aborted = false;
};

// One HTTP GET of a render into memory, with its own JUCE stream, logged as
// "[HTTP] ..." lines. Cancellation is tested between reads; the slot lets a
// canceller interrupt a read that blocks.
class RenderDownload
{
public:
    // Bodies larger than this are not previews; the download stops there.
    static constexpr size_t maxBodyBytes = 256u * 1024u * 1024u;
    static constexpr int connectionTimeoutMs = 30000;
    static constexpr int readChunkBytes = 65536;

    // True with the body when the whole body arrived; false (after its log
    // line) when there was no stream, no body, a cut body or a cancellation.
    static bool run (const std::string& url,
                     int renderBpm,
                     const std::function<bool()>& cancelled,
                     DownloadSlot& slot,
                     juce::MemoryBlock& body);
};
} // namespace alc
