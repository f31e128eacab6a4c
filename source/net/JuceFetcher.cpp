#include "net/JuceFetcher.h"
#include "diagnostics/DiagLog.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace alc
{
namespace
{
    constexpr int redirectsToFollow = 5; // JUCE's default for URL streams
    constexpr int cancelPollMs = 5;

    bool isRaised (const std::shared_ptr<std::atomic<bool>>& flag) { return flag != nullptr && flag->load(); }

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    // The stream's library would also read file:// and other schemes.
    bool isHttpAddress (const juce::URL& address)
    {
        const auto scheme = address.getScheme();
        return (scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https"))
               && address.getDomain().isNotEmpty();
    }

    // JUCE's stream blocks inside a read until its buffer is full or the transfer
    // ends, and only looks at its own time-outs. This watcher cancels the stream
    // from its own thread once the flag is raised, which makes the blocked read
    // (or connect) return. It lives exactly as long as the fetch.
    class StreamCanceller
    {
    public:
        StreamCanceller (juce::WebInputStream& streamToWatch, std::shared_ptr<std::atomic<bool>> flagToWatch)
            : stream (streamToWatch), flag (std::move (flagToWatch))
        {
            if (flag == nullptr)
                return;
            try
            {
                watcher = std::thread ([this] { watch(); });
            }
            catch (const std::system_error& e)
            {
                diagLog ("[NET] fetch not started, no thread to watch it: %s", e.what());
                unwatched = true;
            }
        }

        // A fetch that could not be made cancellable is not started: it would
        // hold its caller for the stream's whole time-outs.
        bool isWatched() const { return ! unwatched; }

        ~StreamCanceller()
        {
            {
                std::lock_guard lock (mutex);
                finished = true;
            }
            wake.notify_all();
            if (watcher.joinable())
                watcher.join();
        }

        // The stream's state queries read what cancel() clears without JUCE's own
        // lock, so they must not overlap it.
        bool isError()
        {
            std::lock_guard lock (mutex);
            return cancelled || stream.isError();
        }

        bool isExhausted()
        {
            std::lock_guard lock (mutex);
            return cancelled || stream.isExhausted();
        }

    private:
        void watch()
        {
            std::unique_lock lock (mutex);
            while (! finished)
            {
                if (flag->load())
                {
                    cancelled = true;
                    stream.cancel();
                    return;
                }
                wake.wait_for (lock, std::chrono::milliseconds (cancelPollMs));
            }
        }

        juce::WebInputStream& stream;
        const std::shared_ptr<std::atomic<bool>> flag;
        std::mutex mutex;
        std::condition_variable wake;
        bool finished = false;
        bool cancelled = false;
        bool unwatched = false;
        std::thread watcher;
    };
} // namespace

FetchResult JuceFetcher::fetch (const std::string& url, const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (isRaised (cancelFlag))
        return {};

    const double startMs = now();
    const juce::URL address (juce::String::fromUTF8 (url.c_str(), (int) url.size()));
    if (! isHttpAddress (address))
        return {};

    // What URL::createInputStream builds for a GET with parameters in the address,
    // made here so that the stream exists, and can be cancelled, while it connects.
    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (limits.connectionTimeoutMs);
    stream.withNumRedirectsToFollow (redirectsToFollow);

    StreamCanceller canceller (stream, cancelFlag);
    if (! canceller.isWatched())
        return {};
    const bool connected = stream.connect (nullptr);
    const double openMs = now();

    if (! connected || canceller.isError() || isRaised (cancelFlag))
        return {};

    const auto announcedLength = stream.getTotalLength();
    if (announcedLength > (juce::int64) maxBodyBytes)
        return {};

    FetchResult result;
    result.connectMs = openMs - startMs;

    juce::HeapBlock<char> buffer ((size_t) readBufferBytes);
    double lastDataMs = openMs;
    double firstDataMs = 0.0;

    if (! canceller.isExhausted())
    {
        for (;;)
        {
            if (isRaised (cancelFlag))
                return {};
            if (now() - lastDataMs > limits.stallMs)
                return {};

            const int got = stream.read (buffer.get(), readBufferBytes);
            if (got < 1)
                break;

            lastDataMs = now();
            if (firstDataMs == 0.0)
                firstDataMs = lastDataMs;

            if (result.body.getSize() + (size_t) got > maxBodyBytes)
                return {};
            result.body.append (buffer.get(), (size_t) got);

            if (canceller.isExhausted())
                break;
        }
    }

    // A cut connection or the stream's low-speed abort ends the reads too; what
    // arrived until then is not the file.
    if (canceller.isError() || result.body.isEmpty())
        return {};

    const double endMs = now();
    result.ttfbMs = firstDataMs == 0.0 ? 0.0 : firstDataMs - openMs;
    result.dlMs = firstDataMs == 0.0 ? 0.0 : endMs - firstDataMs;
    result.ok = true;
    return result;
}
} // namespace alc
