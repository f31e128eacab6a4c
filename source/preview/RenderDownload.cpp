/*
 * Fetches one render over HTTP into memory and sorts out how the transfer ended: complete,
 * cancelled, or failed for a given reason. run() lends its stream to the slot for the length of
 * the transfer, which is how abort() on another thread reaches it. Since an aborted, a broken and
 * a finished transfer can look alike to the reading loop, cancellation is asked about first after
 * each step and the other causes are told apart afterwards.
 */
#include "preview/RenderDownload.h"

#include "diagnostics/DiagLog.h"

#include <vector>

namespace alc
{
void DownloadSlot::abort()
{
    // Held during the abort itself, so detach() has to wait and the stream cannot be destroyed
    // while it is being aborted.
    const std::lock_guard<std::mutex> guard (lock);

    if (active != nullptr)
        active->abort();
}

void DownloadSlot::attach (InterruptibleHttpGet* transfer)
{
    const std::lock_guard<std::mutex> guard (lock);
    active = transfer;
}

void DownloadSlot::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    active = nullptr;
}

namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

} // namespace

bool RenderDownload::run (const std::string& url,
                          int renderBpm,
                          const std::function<bool()>& cancelled,
                          DownloadSlot& slot,
                          juce::MemoryBlock& body,
                          LoadFailure& failure)
{
    // Cancellation leaves this at none, so a false result with none means cancelled, and with
    // another value a real failure.
    failure = LoadFailure::none;
    // An empty function counts as never cancelled.
    const auto isCancelled = [&cancelled] { return cancelled != nullptr && cancelled(); };
    const auto logCancelled = [&] { diagLog ("[HTTP] CANCELLED renderBpm=%d url=%.80s", renderBpm, url.c_str()); };

    body.reset();
    diagLog ("[HTTP] start renderBpm=%d url=%.120s", renderBpm, url.c_str());

    const auto t0 = nowMs();
    InterruptibleHttpGet stream (url, connectionTimeoutMs);

    // Attached before connecting, so that an abort can reach the connection attempt as well as the
    // reads.
    slot.attach (&stream);
    // Declared after the stream and therefore destroyed before it: whichever return is taken, the
    // slot forgets the pointer while the stream still exists.
    const struct Detach
    {
        DownloadSlot& s;
        ~Detach() { s.detach(); }
    } detachOnExit { slot };

    // A canceller that came before the stream was attached found nothing to
    // abort; this check covers it.
    if (isCancelled())
    {
        logCancelled();
        return false;
    }

    // As URL::createInputStream decides: a refused or failed connection
    // gives no stream.
    const bool connected = stream.connect() && ! stream.isError();
    const auto t1 = nowMs();

    if (! connected)
    {
        // An aborted connection also ends up here, and without this test would be reported as
        // unreachable.
        if (isCancelled())
        {
            logCancelled();
            return false;
        }

        failure = LoadFailure::unreachable;
        diagLog ("[HTTP] FAILED reason=null-stream connect_ms=%.0f renderBpm=%d url=%.120s",
                 t1 - t0,
                 renderBpm,
                 url.c_str());
        return false;
    }

    const auto expectedBytes = stream.getTotalLength();

    // Refuses an oversized body before reading any of it. When no length is announced, the check
    // inside the loop applies the same limit.
    if (expectedBytes > static_cast<juce::int64> (maxBodyBytes))
    {
        failure = LoadFailure::unreadable;
        diagLog ("[HTTP] FAILED reason=too-large bytes=%lld renderBpm=%d url=%.120s",
                 static_cast<long long> (expectedBytes),
                 renderBpm,
                 url.c_str());
        return false;
    }

    std::vector<char> chunk (static_cast<size_t> (readChunkBytes));
    double firstDataMs = 0.0;

    while (! stream.isExhausted())
    {
        if (isCancelled())
        {
            logCancelled();
            return false;
        }

        const auto got = stream.read (chunk.data(), readChunkBytes);

        // Zero or a negative count ends the loop whatever the cause; the checks after it find out
        // which it was.
        if (got <= 0)
            break;

        if (firstDataMs == 0.0)
            firstDataMs = nowMs();

        // Slow but never slow enough for the low-speed rule: bounded all the same.
        if (nowMs() - t0 > maxDownloadMs)
        {
            // The time is counted from t0, so a slow connection uses up part of the allowance.
            diagLog ("[HTTP] FAILED reason=too-slow bytes=%zu ms=%.0f renderBpm=%d url=%.120s",
                     body.getSize(),
                     nowMs() - t0,
                     renderBpm,
                     url.c_str());
            failure = LoadFailure::stalled;
            body.reset();
            return false;
        }

        // Tested before appending, so the body never grows past the limit. With 268,400,000 bytes
        // held, a chunk of 65,536 would make 268,465,536, over the 268,435,456 allowed, and is
        // refused; exactly the limit is accepted.
        if (body.getSize() + static_cast<size_t> (got) > maxBodyBytes)
        {
            failure = LoadFailure::unreadable;
            diagLog ("[HTTP] FAILED reason=too-large bytes=%zu renderBpm=%d url=%.120s",
                     body.getSize() + static_cast<size_t> (got),
                     renderBpm,
                     url.c_str());
            body.reset();
            return false;
        }

        body.append (chunk.data(), static_cast<size_t> (got));
    }

    // An aborted read returns early, as the end of the body would.
    if (isCancelled())
    {
        logCancelled();
        body.reset();
        return false;
    }

    const auto t2 = nowMs();
    const auto connectMs = t1 - t0;
    // Without data both times are 0 rather than differences against an unset start. With t0 =
    // 1000, t1 = 1200, first data at 1250 and t2 = 1650, the log shows 200 to connect, 50 to the
    // first data and 400 to download.
    const auto ttfbMs = firstDataMs > 0.0 ? firstDataMs - t1 : 0.0;
    const auto dlMs = firstDataMs > 0.0 ? t2 - firstDataMs : 0.0;

    if (body.getSize() == 0)
    {
        // An empty body with a stream error counts as stalled; a transfer that ended without error
        // but brought nothing counts as unreadable.
        failure = stream.isError() ? LoadFailure::stalled : LoadFailure::unreadable;
        diagLog ("[HTTP] FAILED reason=empty-body connect_ms=%.0f ttfb_ms=%.0f renderBpm=%d url=%.120s",
                 connectMs,
                 ttfbMs,
                 renderBpm,
                 url.c_str());
        return false;
    }

    // A connection closed mid-body looks like the end of the body to a
    // reader: the transfer's error or the announced length tells them apart.
    if (stream.isError() || (expectedBytes > 0 && static_cast<juce::int64> (body.getSize()) < expectedBytes))
    {
        // With 1000 bytes announced and 900 received this is a cut body. An expected length of 0
        // or less skips the comparison, leaving the stream's error as the only sign.
        failure = LoadFailure::stalled;
        diagLog ("[HTTP] FAILED reason=truncated-body bytes=%zu expected=%lld renderBpm=%d url=%.120s",
                 body.getSize(),
                 static_cast<long long> (expectedBytes),
                 renderBpm,
                 url.c_str());
        body.reset();
        return false;
    }

    diagLog ("[HTTP] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu renderBpm=%d",
             connectMs,
             ttfbMs,
             dlMs,
             body.getSize(),
             renderBpm);
    return true;
}
} // namespace alc
