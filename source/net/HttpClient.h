#pragma once

#include "net/CancelToken.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace alc
{
// How long and how much one request may take. Every network request of the
// module goes through httpPerform with these, so the rules live in one place.
struct HttpLimits
{
    int connectTimeoutMs = 15000; // name lookup and TCP/TLS connect
    int stallMs = 8000; // longest time without a single byte once connected
    int totalMs = 0; // the whole transfer; 0: no bound
    juce::int64 maxBodyBytes = 256 * 1024 * 1024; // announced or received
    int maxRedirects = 5; // http and https targets only
};

struct HttpRequest
{
    std::string method = "GET";
    std::string url; // http:// or https:// only
    std::vector<std::string> headers; // "Name: value"
    std::string body; // sent when not empty (POST)
    HttpLimits limits;
};

// Why a request did not deliver a whole response.
enum class HttpFailure
{
    none,
    cancelled, // its token or the module's unload
    badUrl, // not http or https, or not an address at all
    noResponse, // no connection, connect time-out, too many redirects, nothing answered
    stalled, // no byte for stallMs
    timedOut, // over totalMs
    tooLarge, // the announced length or the bytes received went over maxBodyBytes
    cutOff, // the connection ended before the body was whole
    badFraming, // Content-Length values that disagree, or one that is not a length
    refused, // the receiver declined the head or a block of the body
};

const char* describe (HttpFailure failure) noexcept;

// The final response's status line and length, once its headers are in.
struct HttpHead
{
    int status = 0;
    juce::int64 contentLength = -1; // -1: not announced
};

// Takes the body as it arrives instead of collecting it in memory. Either
// function may be empty; returning false ends the request as refused.
struct HttpReceiver
{
    std::function<bool (const HttpHead&)> onHead; // once, before the first body byte (or at the end)
    std::function<bool (const char* data, size_t size)> onData;
};

struct HttpResult
{
    HttpFailure failure = HttpFailure::none;
    HttpHead head; // status 0 when no response came
    juce::int64 bodyBytes = 0; // received, whether kept or not
    juce::MemoryBlock body; // the whole body when no receiver took it and the request succeeded
    std::string error; // the transport's own words, for logs
    double connectMs = 0.0; // start until the final response's headers were in
    double ttfbMs = 0.0; // headers until the first body byte; 0 when none came
    double dlMs = 0.0; // first body byte until the end; 0 when none came

    bool ok() const noexcept { return failure == HttpFailure::none; }
};

// Runs one request on the calling thread and returns when it is complete,
// failed or cancelled. A cancel of the token, or the module unloading, wakes
// the transfer wherever it waits and ends it within milliseconds. The status
// is reported, not judged. TLS peers are verified. Never throws for network
// failures.
HttpResult httpPerform (const HttpRequest& request, const CancelToken& cancel, const HttpReceiver& receiver = {});
} // namespace alc
