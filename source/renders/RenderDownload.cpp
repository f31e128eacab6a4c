/*
 * Fetches a render over HTTP into a memory block and turns the outcome into a log line and a
 * LoadFailure. A run puts its cancel token in the caller's slot, appends the data as it comes, and
 * empties the slot on return. Cancellation arrives by polling cancelled() or through abort() on
 * the slot, so a canceller should make cancelled() true before it calls abort().
 */
#include "renders/RenderDownload.h"

#include "diagnostics/DiagLog.h"
#include "net/HttpClient.h"

namespace alc
{
void DownloadSlot::abort()
{
    // Held across cancel(), so that run() cannot detach and attach its next download in between:
    // an abort hits the download it found.
    const std::lock_guard<std::mutex> guard (lock);

    if (active.has_value())
        active->cancel();
}

void DownloadSlot::attach (const CancelToken& download)
{
    const std::lock_guard<std::mutex> guard (lock);
    active = download;
}

void DownloadSlot::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    active.reset();
}

bool RenderDownload::run (const std::string& url,
                          int renderBpm,
                          const std::function<bool()>& cancelled,
                          DownloadSlot& slot,
                          juce::MemoryBlock& body,
                          LoadFailure& failure)
{
    // Stays none on a cancelled return, which is how a caller tells a cancellation from a failure.
    failure = LoadFailure::none;
    const auto isCancelled = [&cancelled] { return cancelled != nullptr && cancelled(); };
    const auto logCancelled = [&] { diagLog ("[HTTP] CANCELLED renderBpm=%d url=%.80s", renderBpm, url.c_str()); };

    // The receiver appends, so bytes left from an earlier use would end up ahead of this render.
    body.reset();
    diagLog ("[HTTP] start renderBpm=%d url=%.120s", renderBpm, url.c_str());

    const CancelToken token;
    slot.attach (token);
    // Empties the slot on every way out, so that a later abort() finds nothing to cancel.
    const struct Detach
    {
        DownloadSlot& s;
        ~Detach() { s.detach(); }
    } detachOnExit { slot };

    // A canceller that came before the slot held this download found nothing
    // to abort; this check covers it.
    if (isCancelled())
    {
        logCancelled();
        return false;
    }

    HttpRequest request;
    request.url = url;
    request.limits.connectTimeoutMs = connectionTimeoutMs;
    request.limits.stallMs = stallMs;
    // Bounds what the stall limit lets through: a server sending a little every 9 s never reaches
    // the 10 s stall, but is cut at 60 s.
    request.limits.totalMs = maxDownloadMs;
    request.limits.maxBodyBytes = (juce::int64) maxBodyBytes;

    // A newer request may only say so through cancelled(): it is asked as
    // the response arrives.
    HttpReceiver receiver;
    receiver.onHead = [&] (const HttpHead&) { return ! isCancelled(); };
    receiver.onData = [&] (const char* data, size_t size)
    {
        if (isCancelled())
            return false;
        body.append (data, size);
        return true;
    };

    const auto result = httpPerform (request, token, receiver);

    // Tested before the result is judged: a download cancelled late may have ended with another
    // failure, or even completed, and must be reported neither as an error nor as a body.
    if (isCancelled() || result.failure == HttpFailure::cancelled || token.isCancelled())
    {
        logCancelled();
        body.reset();
        return false;
    }

    const auto fail = [&] (LoadFailure why)
    {
        failure = why;
        body.reset();
        return false;
    };

    switch (result.failure)
    {
        case HttpFailure::none:
            // A response can end without a failure and still carry nothing, which no decoder could
            // use.
            if (body.getSize() > 0)
            {
                diagLog ("[HTTP] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu renderBpm=%d",
                         result.connectMs,
                         result.ttfbMs,
                         result.dlMs,
                         body.getSize(),
                         renderBpm);
                return true;
            }
            diagLog ("[HTTP] FAILED reason=empty-body connect_ms=%.0f ttfb_ms=%.0f renderBpm=%d url=%.120s",
                     result.connectMs,
                     result.ttfbMs,
                     renderBpm,
                     url.c_str());
            return fail (LoadFailure::unreadable);

        case HttpFailure::badUrl:
        case HttpFailure::noResponse:
        // Has already returned above; it is listed so that the switch names it.
        case HttpFailure::cancelled:
        case HttpFailure::refused:
            diagLog ("[HTTP] FAILED reason=null-stream connect_ms=%.0f renderBpm=%d url=%.120s",
                     result.connectMs,
                     renderBpm,
                     url.c_str());
            return fail (LoadFailure::unreachable);

        case HttpFailure::badFraming:
            diagLog ("[HTTP] FAILED reason=bad-framing renderBpm=%d url=%.120s", renderBpm, url.c_str());
            return fail (LoadFailure::unreadable);

        // The larger of the declared and received sizes is logged: 300,000,000 bytes declared with
        // none received shows as 300,000,000, not 0.
        case HttpFailure::tooLarge:
            diagLog ("[HTTP] FAILED reason=too-large bytes=%lld renderBpm=%d url=%.120s",
                     (long long) std::max (result.head.contentLength, result.bodyBytes),
                     renderBpm,
                     url.c_str());
            return fail (LoadFailure::unreadable);

        case HttpFailure::timedOut:
            diagLog ("[HTTP] FAILED reason=too-slow bytes=%lld ms=%.0f renderBpm=%d url=%.120s",
                     (long long) result.bodyBytes,
                     result.connectMs + result.ttfbMs + result.dlMs,
                     renderBpm,
                     url.c_str());
            return fail (LoadFailure::stalled);

        case HttpFailure::stalled:
        case HttpFailure::cutOff:
            // A server that never answered is unreachable, as a refused one is.
            if (result.head.status == 0)
            {
                diagLog ("[HTTP] FAILED reason=null-stream connect_ms=%.0f renderBpm=%d url=%.120s",
                         result.connectMs,
                         renderBpm,
                         url.c_str());
                return fail (LoadFailure::unreachable);
            }
            // A connection closed or silent mid-body is not the end of the body.
            if (result.bodyBytes == 0)
                diagLog ("[HTTP] FAILED reason=empty-body connect_ms=%.0f ttfb_ms=%.0f renderBpm=%d url=%.120s",
                         result.connectMs,
                         result.ttfbMs,
                         renderBpm,
                         url.c_str());
            else
                diagLog ("[HTTP] FAILED reason=truncated-body bytes=%lld expected=%lld renderBpm=%d url=%.120s",
                         (long long) result.bodyBytes,
                         (long long) result.head.contentLength,
                         renderBpm,
                         url.c_str());
            // Reported as stalled even when logged as empty-body: unlike the empty response above,
            // this one broke off before its end.
            return fail (LoadFailure::stalled);
    }
    // Each case above returns, so only a value that no case names gets here.
    return fail (LoadFailure::unreadable);
}
} // namespace alc
