#pragma once

#include "library/TrackDownload.h"

#include <functional>
#include <memory>

namespace alc
{
// The track downloads of this process: each runs on a download thread, and
// downloads of the same track run one after the other, so two never write,
// unpack or patch one track folder at once. Shared by every plug-in instance
// (they share one track cache); when the last holder lets go, running
// downloads are cancelled, queued ones dropped, and their threads waited for,
// so none outlives the module.
class TrackDownloads
{
public:
    // Called on the download thread with whether the track is now cached;
    // not called for a download that was cancelled by shutdown.
    using Completion = std::function<void (bool cached)>;

    static constexpr int shutdownTimeoutMs = 5000;

    // The process's downloads, created for the first holder.
    static std::shared_ptr<TrackDownloads> acquire();

    TrackDownloads();
    ~TrackDownloads(); // shutdown (shutdownTimeoutMs)

    // Any thread. Ignored once shutdown has begun.
    void start (TrackDownloadRequest request, Completion onFinished);

    // Cancels every download and waits up to timeoutMs for their threads to
    // end. Threads still running then are left to finish on their own (they
    // hold nothing of this object; they are module threads, net/ModuleThreads.h,
    // waited for once more at unload). False when any was left.
    bool shutdown (int timeoutMs);

    // Whether a download of this track is running or waiting: its folder may
    // then hold a half-written pack. Any thread.
    bool isDownloading (const juce::String& trackId) const;

    // True once no download is running or waiting (within timeoutMs).
    bool waitUntilIdle (int timeoutMs) const;

private:
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (TrackDownloads)
};
} // namespace alc
