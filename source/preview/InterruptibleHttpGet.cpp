/*
 * Performs one GET with a libcurl easy handle driven through a multi handle, which lets another
 * thread break off the wait. connect() and read() call step() until body bytes are there or the
 * transfer ends; inside step(), libcurl passes the bytes to receive(), which appends them to
 * pending. read() takes them from the front, with pendingStart marking how far it has got. Only
 * the aborted flag and the wakeup cross threads; the other state belongs to the owning thread and
 * has no lock.
 */
#include "preview/InterruptibleHttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace alc
{
namespace
{
    constexpr long redirectsToFollow = 5; // JUCE's default for URL streams
    constexpr long lowSpeedBytesPerSecond = 100;
    // The longest single wait; libcurl shortens it for its own timers, and an
    // abort ends it at once.
    constexpr int pollMs = 1000;

    // The header stores both handles as void*, so it does not need curl.h; these two helpers
    // restore the types.
    CURL* easyHandle (void* handle) { return static_cast<CURL*> (handle); }
    CURLM* multiHandle (void* handle) { return static_cast<CURLM*> (handle); }
} // namespace

InterruptibleHttpGet::InterruptibleHttpGet (const std::string& url, int connectionTimeoutMs)
{
    auto* e = curl_easy_init();
    auto* m = curl_multi_init();
    easy = e;
    multi = m;

    // With finished set, the waiting loops never run, so no later call drives a missing handle.
    if (e == nullptr || m == nullptr)
    {
        finished = failed = true;
        return;
    }

    // Whole seconds, as JUCE rounds its time-out for the low-speed rule.
    const long timeoutSeconds = std::max (1L, (static_cast<long> (connectionTimeoutMs) + 999L) / 1000L);
    const auto userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    // The chain stops at the first option that fails, and the handle joins the multi handle last,
    // when it is fully set up. A time-out of 2500 ms is used as it is for connecting and as 3 s
    // for the low-speed rule.
    const bool configured =
        curl_easy_setopt (e, CURLOPT_URL, url.c_str()) == CURLE_OK
        // Redirects from the network must not lead to file:// or other schemes.
        && curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_MAXREDIRS, redirectsToFollow) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (connectionTimeoutMs)) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytesPerSecond) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &InterruptibleHttpGet::receive) == CURLE_OK
        && curl_easy_setopt (e, CURLOPT_WRITEDATA, this) == CURLE_OK && curl_multi_add_handle (m, e) == CURLM_OK;

    if (! configured)
        finished = failed = true;
}

InterruptibleHttpGet::~InterruptibleHttpGet()
{
    // libcurl wants the easy handle detached first, then cleaned up, and the multi handle cleaned
    // up last.
    if (multi != nullptr && easy != nullptr)
        curl_multi_remove_handle (multiHandle (multi), easyHandle (easy));

    if (easy != nullptr)
        curl_easy_cleanup (easyHandle (easy));

    if (multi != nullptr)
        curl_multi_cleanup (multiHandle (multi));
}

void InterruptibleHttpGet::abort() noexcept
{
    // The flag is set before the wakeup so that the woken thread finds it raised. A wakeup sent
    // while nobody polls makes the next poll return at once.
    aborted.store (true);

    // Documented as safe from any thread while another one polls.
    if (multi != nullptr)
        curl_multi_wakeup (multiHandle (multi));
}

size_t InterruptibleHttpGet::receive (char* data, size_t size, size_t count, void* self)
{
    auto& get = *static_cast<InterruptibleHttpGet*> (self);
    const auto bytes = size * count;

    // Stop taking data once aborted: the transfer then ends with an error.
    if (get.aborted.load())
        return 0;

    // libcurl calls this from within curl_multi_perform, on the owning thread, so the buffer needs
    // no lock.
    get.pending.insert (get.pending.end(), data, data + bytes);
    return bytes;
}

void InterruptibleHttpGet::step()
{
    if (finished || aborted.load())
        return;

    int running = 0;

    if (curl_multi_perform (multiHandle (multi), &running) != CURLM_OK)
    {
        finished = failed = true;
        return;
    }

    // Nothing is running any more, so the outcome is in the message queue. The transfer counts as
    // failed unless a message for this handle reports CURLE_OK.
    if (running == 0)
    {
        int left = 0;
        failed = true;

        while (auto* message = curl_multi_info_read (multiHandle (multi), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easyHandle (easy))
                failed = message->data.result != CURLE_OK;

        finished = true;
        return;
    }

    // Data already waiting is handed out before waiting for more.
    if (pending.size() > pendingStart || aborted.load())
        return;

    if (curl_multi_poll (multiHandle (multi), nullptr, 0, pollMs, nullptr) != CURLM_OK)
        finished = failed = true;
}

bool InterruptibleHttpGet::connect()
{
    // An empty body also ends this loop, through finished.
    while (! finished && ! aborted.load() && pending.size() == pendingStart)
        step();

    if (aborted.load() || easy == nullptr)
        return false;

    long status = 0;
    curl_easy_getinfo (easyHandle (easy), CURLINFO_RESPONSE_CODE, &status);
    // The code stays 0 when no response arrived, as after a failed connection; a 404 still gives
    // true.
    return status > 0;
}

int InterruptibleHttpGet::read (char* destination, int maxBytes)
{
    if (maxBytes <= 0)
        return 0;

    while (! finished && ! aborted.load() && pending.size() == pendingStart)
        step();

    // Bytes still waiting are not handed out after an abort.
    if (aborted.load())
        return 0;

    // With 5000 bytes waiting and maxBytes at 4096, the first call returns 4096 and the next one
    // the remaining 904, after which the buffer is emptied.
    const auto available = pending.size() - pendingStart;
    const auto n = std::min (available, static_cast<size_t> (maxBytes));
    std::memcpy (destination, pending.data() + pendingStart, n);
    pendingStart += n;

    // Everything handed out: start the buffer over rather than let it grow
    // with the whole body.
    if (pendingStart == pending.size())
    {
        pending.clear();
        pendingStart = 0;
    }

    return static_cast<int> (n);
}

juce::int64 InterruptibleHttpGet::getTotalLength() const
{
    curl_off_t length = -1;

    if (easy == nullptr
        || curl_easy_getinfo (easyHandle (easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;

    return static_cast<juce::int64> (length);
}

bool InterruptibleHttpGet::isExhausted() const noexcept
{
    // A finished transfer is not exhausted while received bytes are still waiting to be read.
    return aborted.load() || (finished && pending.size() == pendingStart);
}

// This can turn true while bytes received before the failure are still unread.
bool InterruptibleHttpGet::isError() const noexcept { return aborted.load() || failed; }
} // namespace alc
