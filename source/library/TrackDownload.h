#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace alc
{
// One download into the track cache, as the page asked for it.
struct TrackDownloadRequest
{
    juce::String url;
    juce::String trackId;
    juce::File trackFolder;
    juce::File target; // trackFolder joined with the page's file name
};

// The request for the page's "url", "fileName" and "trackId", or nothing when
// it is to be ignored: an empty URL, a track id that is not a single plain
// folder name, or a file name holding a path separator or a drive prefix. An
// empty, "." or ".." file name is let through: its write fails later.
std::optional<TrackDownloadRequest>
    makeTrackDownloadRequest (const juce::String& url, const juce::String& fileName, const juce::String& trackId);

// Lets another thread end a download promptly: the job checks the flag between
// blocks, and the network stream it may be blocked on is cancelled at once.
class DownloadCancellation
{
public:
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }
    const std::atomic<bool>& flag() const noexcept { return cancelled; }

    // The stream the job reads; cancelled right away if cancel() came first.
    void attach (juce::WebInputStream& stream);
    void detach();

private:
    std::atomic<bool> cancelled { false };
    std::mutex streamLock;
    juce::WebInputStream* stream = nullptr;
};

// Limits of a download: how long connecting may take, the size of each read,
// and how much of the URL the log shows.
constexpr int downloadConnectTimeoutMs = 15000;
constexpr int downloadReadBytes = 65536;
constexpr int loggedUrlCharacters = 120;

// Runs one download on the calling thread: the body is streamed into a
// temporary beside the target and moved into place only when it arrived whole
// with a 2xx status; a ".zip" target (any case) is then unpacked into the
// track folder and deleted, and every clip and set in the track folder is
// passed to the sample-path patcher. Returns whether the track is cached;
// logs every step as "[CACHE]" lines. Never throws.
bool runTrackDownload (const TrackDownloadRequest& request, DownloadCancellation& cancellation);
} // namespace alc
