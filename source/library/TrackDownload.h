#pragma once

#include "net/CancelToken.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace alc
{
// What the catalogue says of a download, when it says it.
struct DownloadChecks
{
    juce::int64 bytes = -1; // the body's exact size; -1: not given
    juce::String sha256; // the body's SHA-256 in hex; empty: not given
};

// One download into the track cache, as the page asked for it.
struct TrackDownloadRequest
{
    juce::String url;
    juce::String trackId;
    juce::File trackFolder;
    juce::File target; // trackFolder joined with the page's file name
    DownloadChecks checks;
};

// The request for the page's "url", "fileName" and "trackId", or nothing when
// it is to be ignored: a URL that is not http or https (a file:// URL would
// copy the user's own files into the cache), a track id outside the
// catalogue's rule (isValidTrackId), a file name holding a path separator, a
// drive prefix or a leading "~", a negative size or a checksum that is not
// 64 hex digits. An empty, "." or ".." file name is let through: its write
// fails later.
std::optional<TrackDownloadRequest> makeTrackDownloadRequest (const juce::String& url,
                                                              const juce::String& fileName,
                                                              const juce::String& trackId,
                                                              const DownloadChecks& checks = {});

// Limits of a download: how long connecting may take, the longest silence of
// the server, and how much of the URL the log shows.
constexpr int downloadConnectTimeoutMs = 15000;
constexpr int downloadStallMs = 15000;
constexpr int loggedUrlCharacters = 120;
// The largest body a download may store when the catalogue gives no size; a
// download never takes the volume below packKeepFreeBytes either.
constexpr juce::int64 maxDownloadBodyBytes = (juce::int64) 2 << 30;

// The cache's own folder for downloads in progress (a dot-folder, so never a
// track): each download builds its track there, and only a whole one is
// moved into the cache.
juce::File getDownloadStagingFolder();

// Runs one download on the calling thread. The body is streamed into a
// staging folder of its own and kept only when it arrived whole with a 2xx
// status, one consistent length, within its bounds and matching the
// catalogue's size and checksum. A loose file is then renamed over the
// target; a ".zip" target (any case) is unpacked in the staging folder, laid
// over the track folder's older files and swapped in whole (nothing of a
// failed archive ever reaches the track folder), then every clip and set in
// the track folder is passed to the sample-path patcher. Returns whether the
// track is cached; logs every step as "[CACHE]" lines. Never throws.
// Cancelling the token ends it promptly, wherever it waits.
bool runTrackDownload (const TrackDownloadRequest& request, const CancelToken& cancellation);
} // namespace alc
