/*
 * Keeps at most one spawned helper waiting in a process-wide slot, guarded by one mutex together
 * with the count of holds. prepareSpareHelper fills the slot when it is empty and something holds;
 * takeSpareHelper empties it into the hands of the caller, who then owns the process and its
 * socket; the last release or a drop closes it.
 */
#include "webview/SpareHelper.h"

#include "diagnostics/DiagLog.h"

#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace alc::webview
{
namespace
{
    struct Spare
    {
        std::mutex mutex; // holds come from the threads instances are made on
        int holds = 0;
        SpawnedHelper helper;
    };

    Spare& spare()
    {
        static Spare instance;
        return instance;
    }

    // The caller already holds the mutex, which cannot be locked a second time here. The socket is
    // closed first: that is the helper's sign to exit before the reaper's grace time ends.
    void closeSpare()
    {
        auto& helper = spare().helper;
        if (helper.pid < 0)
            return;
        ::close (helper.socket);
        reapHelper (helper.pid);
        helper = {};
    }

    // A waiting helper says nothing: anything to read, or a hang-up, means it
    // is gone.
    bool isWaiting (const SpawnedHelper& helper)
    {
        pollfd fd { helper.socket, POLLIN, 0 };
        // A timeout of 0 makes poll return at once: 0 means still waiting, while 1 (data or
        // hang-up) and -1 (error) both count as gone.
        return poll (&fd, 1, 0) == 0;
    }
} // namespace

void holdSpareHelper()
{
    const std::lock_guard lock (spare().mutex);
    ++spare().holds;
}

void releaseSpareHelper()
{
    const std::lock_guard lock (spare().mutex);
    if (--spare().holds <= 0)
    {
        spare().holds = 0;
        closeSpare();
    }
}

void prepareSpareHelper (const juce::File& executable, const juce::File& dataFolder, const juce::File& cacheFolder)
{
    const std::lock_guard lock (spare().mutex);
    if (spare().holds <= 0 || spare().helper.pid >= 0)
        return;

    juce::String error;
    spare().helper =
        spawnHelper (executable,
                     error,
                     { "--data-dir=" + dataFolder.getFullPathName(), "--cache-dir=" + cacheFolder.getFullPathName() });
    if (spare().helper.pid < 0)
        diagLog ("[WEBVIEW] no helper started ahead: " + error);
}

void dropSpareHelper()
{
    const std::lock_guard lock (spare().mutex);
    closeSpare();
}

SpawnedHelper takeSpareHelper()
{
    const std::lock_guard lock (spare().mutex);
    auto& helper = spare().helper;
    if (helper.pid >= 0 && ! isWaiting (helper))
    {
        diagLog ("[WEBVIEW] the helper started ahead ended while it waited");
        closeSpare();
    }
    return std::exchange (helper, {});
}
} // namespace alc::webview
