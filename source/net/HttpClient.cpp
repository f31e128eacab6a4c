/*
 * Runs an HTTP request by stepping libcurl's multi interface on the calling thread. httpPerform
 * turns away unusable addresses and tokens already cancelled, then builds a Transfer whose loop
 * alternates between moving data, checking limits and sleeping in a poll. libcurl calls back into
 * that same object with header lines and body blocks, which update the clocks, lengths and
 * counters that the loop and finish() read afterwards. A callback that wants to stop records its
 * reason in ownFailure, and finish() prefers that reason to libcurl's own code.
 */
#include "net/HttpClient.h"

#include "net/ModuleThreads.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace alc
{
namespace
{
    // The longest single wait; libcurl shortens it for its own timers, and a
    // cancel ends it at once.
    constexpr int longestPollMs = 1000;
    // Floor for the first allocation in append(), so that small early blocks do not cause a string
    // of reallocations.
    constexpr size_t firstBodyBlockBytes = 64 * 1024;

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    bool startsWithNoCase (std::string_view text, std::string_view prefix)
    {
        // The size test must come first: std::equal reads as many characters of text as prefix
        // has. The casts keep tolower's argument in range for bytes above 127.
        return text.size() >= prefix.size()
               && std::equal (prefix.begin(),
                              prefix.end(),
                              text.begin(),
                              [] (char a, char b)
                              { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
    }

    bool isHttpAddress (std::string_view url)
    {
        for (const std::string_view scheme : { "http://", "https://" })
            if (startsWithNoCase (url, scheme) && url.size() > scheme.size())
                return true;
        return false;
    }

    std::string_view trimmed (std::string_view text)
    {
        const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (! text.empty() && isSpace (text.front()))
            text.remove_prefix (1);
        while (! text.empty() && isSpace (text.back()))
            text.remove_suffix (1);
        return text;
    }

    // A Content-Length value: plain decimal digits below 2^63, nothing else.
    std::optional<juce::int64> parseLength (std::string_view text)
    {
        text = trimmed (text);
        if (text.empty())
            return std::nullopt;

        constexpr auto largest = (unsigned long long) std::numeric_limits<juce::int64>::max();
        unsigned long long value = 0;
        for (const char c : text)
        {
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = (unsigned long long) (c - '0');
            // Tests before multiplying, so value never passes the limit of 9223372036854775807.
            // With value at 922337203685477580, a next digit of 7 still fits, while 8 lowers the
            // bound to 922337203685477579 and is rejected.
            if (value > (largest - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        return (juce::int64) value;
    }

    // One request on its own easy and multi handle, stepped on the caller's
    // thread. The callbacks run inside curl_multi_perform on that same thread.
    class Transfer
    {
    public:
        Transfer (const HttpRequest& requestToRun, const HttpReceiver& receiverToUse)
            : request (requestToRun), receiver (receiverToUse), easy (curl_easy_init()), multi (curl_multi_init())
        {
        }

        ~Transfer()
        {
            // The order matters: the easy handle leaves the multi handle before either is cleaned
            // up, and the header list goes last because libcurl uses it without copying it.
            if (multi != nullptr && added)
                curl_multi_remove_handle (multi, easy);
            if (easy != nullptr)
                curl_easy_cleanup (easy);
            if (multi != nullptr)
                curl_multi_cleanup (multi);
            curl_slist_free_all (headerList);
        }

        HttpResult run (const CancelToken& cancel, const CancelToken& unload)
        {
            if (! configure())
            {
                result.failure = HttpFailure::noResponse;
                result.error = "the transfer could not be set up";
                return std::move (result);
            }

            // Registered only once the multi handle is known to exist. Both registrations end when
            // run() returns, before the destructor frees that handle, so no other thread can wake
            // a dead one. A cancel that lands between two polls is not lost either: the wakeup
            // makes the next poll return at once.
            const CancelToken::Wake wakeOnCancel (cancel, &Transfer::wake, multi);
            const CancelToken::Wake wakeOnUnload (unload, &Transfer::wake, multi);
            cancelFlag = &cancel.flag();
            unloadFlag = &unload.flag();

            startMs = lastActivityMs = nowMs();
            for (;;)
            {
                // Checked before each step, so a wakeup from the poll below leads straight here.
                if (isCancelled())
                {
                    result.failure = HttpFailure::cancelled;
                    break;
                }

                int running = 0;
                if (const auto code = curl_multi_perform (multi, &running); code != CURLM_OK)
                {
                    result.failure = HttpFailure::noResponse;
                    result.error = curl_multi_strerror (code);
                    break;
                }

                // Nothing is left running, whether the transfer completed, failed or was ended by
                // a callback; finish() works out which.
                if (running == 0)
                {
                    finish();
                    break;
                }

                const auto now = nowMs();
                // Must precede the stall test, since it starts the stall clock at the moment the
                // connection is noticed. Time spent on name lookup and connecting is bounded by
                // libcurl's connect time-out instead.
                noteConnection (now);
                if (connected && now - lastActivityMs > request.limits.stallMs)
                {
                    result.failure = HttpFailure::stalled;
                    break;
                }
                if (request.limits.totalMs > 0 && now - startMs > request.limits.totalMs)
                {
                    result.failure = HttpFailure::timedOut;
                    break;
                }

                curl_multi_poll (multi, nullptr, 0, nextWaitMs (now), nullptr);
            }

            const auto endMs = nowMs();
            // With a start at 1000, headers in at 1180, a first byte at 1200 and the end at 1500,
            // this gives 180, 20 and 300. If no head was completed, connectMs covers the whole
            // time spent.
            result.connectMs = (headEndMs > 0.0 ? headEndMs : endMs) - startMs;
            result.ttfbMs = firstByteMs > 0.0 ? firstByteMs - headEndMs : 0.0;
            result.dlMs = firstByteMs > 0.0 ? endMs - firstByteMs : 0.0;

            // Cuts off the spare room that append() allocated, so the block's size equals the
            // bytes received. A failed request gives up its partial body.
            if (result.ok())
                result.body.setSize ((size_t) (receiver.onData ? 0 : result.bodyBytes));
            else
                result.body.reset();
            return std::move (result);
        }

    private:
        bool configure()
        {
            if (easy == nullptr || multi == nullptr)
                return false;

            for (const auto& header : request.headers)
                headerList = curl_slist_append (headerList, header.c_str());
            // Bodies over 1 kB would otherwise wait for a "100 Continue" that
            // simple services never send.
            if (! request.body.empty())
                headerList = curl_slist_append (headerList, "Expect:");

            const auto& limits = request.limits;
            // curl_easy_setopt is variadic and reads the value as the exact type the option
            // expects, so integers must be passed as long or curl_off_t; a plain int would be
            // misread.
            const auto set = [this] (CURLoption option, auto value)
            { return curl_easy_setopt (easy, option, value) == CURLE_OK; };

            bool ok = set (CURLOPT_URL, request.url.c_str())
                      // Neither the address nor a redirect may lead to file:// or another scheme.
                      && set (CURLOPT_PROTOCOLS_STR, "http,https") && set (CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
                      && set (CURLOPT_FOLLOWLOCATION, 1L) && set (CURLOPT_MAXREDIRS, (long) limits.maxRedirects)
                      && set (CURLOPT_SSL_VERIFYPEER, 1L) && set (CURLOPT_SSL_VERIFYHOST, 2L)
                      && set (CURLOPT_NOSIGNAL, 1L) && set (CURLOPT_USERAGENT, userAgent().c_str())
                      && set (CURLOPT_CONNECTTIMEOUT_MS, (long) limits.connectTimeoutMs)
                      && set (CURLOPT_ERRORBUFFER, errorText) && set (CURLOPT_HTTPHEADER, headerList)
                      && set (CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine) && set (CURLOPT_HEADERDATA, this)
                      && set (CURLOPT_WRITEFUNCTION, &Transfer::onBody) && set (CURLOPT_WRITEDATA, this);

            // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once;
            // without it the body would end at its first zero byte. These options also select
            // POST, so a PUT with a body gets its own method name from CURLOPT_CUSTOMREQUEST
            // below.
            if (request.method == "POST" || ! request.body.empty())
                ok = ok && set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size())
                     && set (CURLOPT_COPYPOSTFIELDS, request.body.c_str());
            if (request.method == "HEAD")
                ok = ok && set (CURLOPT_NOBODY, 1L);
            else if (request.method != "GET" && request.method != "POST")
                ok = ok && set (CURLOPT_CUSTOMREQUEST, request.method.c_str());

            // The destructor relies on this flag to know whether the easy handle must be removed
            // first.
            added = ok && curl_multi_add_handle (multi, easy) == CURLM_OK;
            return added;
        }

        static const std::string& userAgent()
        {
            // Built on first use and then shared; initialisation of a local static is thread-safe.
            static const std::string agent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
            return agent;
        }

        // Runs on the cancelling thread with the token's lock held, so it must stay short.
        // curl_multi_wakeup is the one multi call that libcurl allows from another thread during a
        // poll.
        static void wake (void* multiHandle) noexcept { curl_multi_wakeup (static_cast<CURLM*> (multiHandle)); }

        // The pointers are set in run() before the first perform, so callbacks can rely on them.
        bool isCancelled() const noexcept { return cancelFlag->load() || unloadFlag->load(); }

        void noteConnection (double now)
        {
            // Once set, connected stays set, so the stall clock is started here at most once;
            // later progress comes from the callbacks.
            if (connected)
                return;
            curl_off_t connectTime = 0;
            if (curl_easy_getinfo (easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0)
            {
                connected = true;
                lastActivityMs = std::max (lastActivityMs, now);
            }
        }

        int nextWaitMs (double now) const
        {
            // The nearest deadline wins. With stallMs at 8000 and 7500 ms of silence, 500 ms
            // remain and the poll gets 501; after 3000 ms of silence the 1000 ms cap applies.
            double wait = longestPollMs;
            if (connected)
                wait = std::min (wait, request.limits.stallMs - (now - lastActivityMs));
            if (request.limits.totalMs > 0)
                wait = std::min (wait, request.limits.totalMs - (now - startMs));
            // The cast drops fractions, so the extra millisecond makes the poll end past the
            // deadline rather than just short of it, where the loop would spin.
            return std::max (1, (int) wait + 1);
        }

        // Ends the transfer from inside a callback, remembering why.
        size_t fail (HttpFailure why)
        {
            // A callback that returns fewer bytes than it was given makes libcurl abort the
            // transfer; finish() then finds the reason here.
            ownFailure = why;
            return 0;
        }

        static size_t onHeaderLine (char* data, size_t size, size_t count, void* self)
        {
            auto& t = *static_cast<Transfer*> (self);
            // libcurl passes one complete header line per call, without a terminating zero, so the
            // length must come from the arguments.
            const std::string_view line (data, size * count);
            t.lastActivityMs = nowMs();
            // A header line proves the connection even if the loop has not noticed it yet.
            t.connected = true;

            if (t.isCancelled())
                return t.fail (HttpFailure::cancelled);

            // Every response (an interim one, each redirect) starts afresh.
            if (startsWithNoCase (line, "http/"))
            {
                // Without this, a redirect announcing 150 bytes followed by a final response
                // announcing 9000 would look like contradictory lengths.
                t.announcedLength.reset();
                t.chunked = false;
                t.headEndMs = 0.0;
                return line.size();
            }

            if (trimmed (line).empty())
            {
                // The empty line closes a head. A nonzero headEndMs therefore means that the
                // latest response's head is complete, which finish() uses to classify errors.
                t.headEndMs = t.lastActivityMs;
                return line.size();
            }

            const auto colon = line.find (':');
            if (colon == std::string_view::npos)
                return line.size();
            const auto name = trimmed (line.substr (0, colon));
            const auto value = line.substr (colon + 1);

            // The size test turns the prefix comparison into a match of the whole name, so
            // "Content-Length-Extra" is not taken for it.
            if (name.size() == 14 && startsWithNoCase (name, "content-length"))
            {
                // A repeated length is accepted when it agrees: 500 twice is fine, 500 and then
                // 400 ends the transfer.
                const auto length = parseLength (value);
                if (! length.has_value() || (t.announcedLength.has_value() && *t.announcedLength != *length))
                    return t.fail (HttpFailure::badFraming);
                t.announcedLength = length;
            }
            else if (name.size() == 17 && startsWithNoCase (name, "transfer-encoding"))
            {
                const auto text = juce::String (std::string (value)).toLowerCase();
                // Stays true once seen, as the encodings may be spread over several header lines.
                t.chunked = t.chunked || text.contains ("chunked");
            }
            return line.size();
        }

        // The final response's head, handed to the receiver once.
        bool deliverHead()
        {
            // Called for each body block and again from finish(). Later calls only report whether
            // the transfer may go on, so onHead runs at most once.
            if (headDelivered)
                return ownFailure == HttpFailure::none;
            headDelivered = true;

            long status = 0;
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
            result.head.status = (int) status;
            // A chunked body carries its own framing; a length beside it is ignored.
            result.head.contentLength = announcedLength.has_value() && ! chunked ? *announcedLength : -1;

            // Refuses an oversized body before any of it is stored. An unannounced length is -1
            // and passes here; onBody() then counts the bytes as they come.
            if (result.head.contentLength > request.limits.maxBodyBytes)
                ownFailure = HttpFailure::tooLarge;
            else if (receiver.onHead && ! receiver.onHead (result.head))
                ownFailure = HttpFailure::refused;
            return ownFailure == HttpFailure::none;
        }

        static size_t onBody (char* data, size_t size, size_t count, void* self)
        {
            auto& t = *static_cast<Transfer*> (self);
            const auto bytes = size * count;
            t.lastActivityMs = nowMs();

            if (t.isCancelled())
                return t.fail (HttpFailure::cancelled);
            if (! t.deliverHead())
                return 0;
            if (t.firstByteMs == 0.0)
                t.firstByteMs = t.lastActivityMs;

            // Tested before the block is kept or passed on: with a limit of 1000 and 900 received,
            // a block of 200 is dropped whole.
            if (t.result.bodyBytes + (juce::int64) bytes > t.request.limits.maxBodyBytes)
                return t.fail (HttpFailure::tooLarge);

            if (t.receiver.onData)
            {
                if (! t.receiver.onData (data, bytes))
                    return t.fail (HttpFailure::refused);
            }
            else
            {
                t.append (data, bytes);
            }
            // Must follow append(), which takes the old count as its write position.
            t.result.bodyBytes += (juce::int64) bytes;
            return bytes;
        }

        // Grows the body by doubling (or to the announced length at once);
        // its size is trimmed to what arrived at the end.
        void append (const char* data, size_t bytes)
        {
            auto& body = result.body;
            const auto used = (size_t) result.bodyBytes;
            if (used + bytes > body.getSize())
            {
                // The announced length was checked against maxBodyBytes in deliverHead(), so it is
                // bounded here. Without one, a first block of 16000 bytes allocates 65536, and
                // outgrowing that gives 131072.
                const auto announced = (size_t) std::max ((juce::int64) 0, result.head.contentLength);
                body.setSize (
                    std::max ({ used + bytes, announced, std::max (firstBodyBlockBytes, body.getSize() * 2) }));
            }
            std::memcpy (static_cast<char*> (body.getData()) + used, data, bytes);
        }

        void finish()
        {
            int left = 0;
            CURLcode code = CURLE_OK;
            // libcurl reports a transfer's outcome only through this message queue.
            while (auto* message = curl_multi_info_read (multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;

            // Comes first because libcurl reports a stop by a callback merely as a write error.
            if (ownFailure != HttpFailure::none)
            {
                result.failure = ownFailure;
                return;
            }

            if (code == CURLE_OK)
            {
                // A response without a body never reached onBody(), so the head is delivered here
                // and can still be refused.
                if (! deliverHead())
                    result.failure = ownFailure;
                else if (result.head.contentLength >= 0 && result.bodyBytes < result.head.contentLength)
                    result.failure = HttpFailure::cutOff;
                return;
            }

            // The error buffer holds the more specific text when libcurl filled it. The tests
            // below go by how far the transfer came: a reset after a complete head is cutOff, a
            // connect time-out is noResponse. Redirect errors are kept out of cutOff because a
            // redirect's own head has already set headEndMs.
            result.error = errorText[0] != 0 ? errorText : curl_easy_strerror (code);
            // libcurl refuses some malformed heads itself (a negative length).
            if (code == CURLE_WEIRD_SERVER_REPLY && headEndMs == 0.0)
                result.failure = HttpFailure::badFraming;
            else if (code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && ! connected))
                result.failure = HttpFailure::badUrl;
            else if (headEndMs > 0.0 && code != CURLE_TOO_MANY_REDIRECTS && code != CURLE_UNSUPPORTED_PROTOCOL)
                result.failure = HttpFailure::cutOff;
            else
                result.failure = HttpFailure::noResponse;
        }

        // Both are references to the caller's objects, which must outlive the transfer.
        const HttpRequest& request;
        const HttpReceiver& receiver;
        CURL* const easy;
        CURLM* const multi;
        curl_slist* headerList = nullptr;
        bool added = false;
        // libcurl keeps a pointer to this buffer, so the object must stay in place while the easy
        // handle lives.
        char errorText[CURL_ERROR_SIZE] {};

        const std::atomic<bool>* cancelFlag = nullptr;
        const std::atomic<bool>* unloadFlag = nullptr;

        HttpResult result;
        // Set inside callbacks and deliverHead(); copied to result.failure by finish().
        HttpFailure ownFailure = HttpFailure::none;
        std::optional<juce::int64> announcedLength;
        bool chunked = false;
        bool connected = false;
        bool headDelivered = false;
        // Millisecond clock readings; for headEndMs and firstByteMs, 0.0 means not reached yet.
        double startMs = 0.0, lastActivityMs = 0.0, headEndMs = 0.0, firstByteMs = 0.0;
    };
} // namespace

const char* describe (HttpFailure failure) noexcept
{
    switch (failure)
    {
        case HttpFailure::none:
            return "ok";
        case HttpFailure::cancelled:
            return "cancelled";
        case HttpFailure::badUrl:
            return "bad-url";
        case HttpFailure::noResponse:
            return "no-response";
        case HttpFailure::stalled:
            return "stalled";
        case HttpFailure::timedOut:
            return "timed-out";
        case HttpFailure::tooLarge:
            return "too-large";
        case HttpFailure::cutOff:
            return "cut-off";
        case HttpFailure::badFraming:
            return "bad-framing";
        case HttpFailure::refused:
            return "refused";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

HttpResult httpPerform (const HttpRequest& request, const CancelToken& cancel, const HttpReceiver& receiver)
{
    // Also sets libcurl up for the process, once, before any transfer.
    const auto unload = ModuleThreads::instance().unloadToken();

    // Checked before any libcurl handle is created.
    if (! isHttpAddress (request.url))
    {
        HttpResult refused;
        refused.failure = HttpFailure::badUrl;
        return refused;
    }
    if (cancel.isCancelled() || unload.isCancelled())
    {
        HttpResult cancelled;
        cancelled.failure = HttpFailure::cancelled;
        return cancelled;
    }

    // The temporary lives until run() has moved its result out, then frees its handles.
    return Transfer (request, receiver).run (cancel, unload);
}
} // namespace alc
