#include "telemetry/TelemetryService.h"

#include "net/HttpClient.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#ifndef ZARNU_TELEMETRY_BASE_URL
#error "ZARNU_TELEMETRY_BASE_URL is set by the build (cmake/Telemetry.cmake)"
#endif

namespace alc
{
namespace
{
    constexpr int connectionTimeoutMs = 8000;
    // Only the start of a response is ever logged; a service that answers
    // without end must not fill the host's memory.
    constexpr juce::int64 maxResponseBytes = 64 * 1024;
} // namespace

juce::String telemetryBaseUrl()
{
#if ZARNU_TELEMETRY_URL_FROM_ENVIRONMENT
    if (const auto* fromEnvironment = std::getenv ("ZARNU_TELEMETRY_BASE_URL"))
        return juce::String::fromUTF8 (fromEnvironment);
#endif
    return ZARNU_TELEMETRY_BASE_URL;
}

std::optional<juce::String> postJson (ReportThreads& threads, const juce::String& path, const juce::String& json)
{
    HttpRequest request;
    request.method = "POST";
    request.url = (telemetryBaseUrl() + path).toStdString();
    request.headers = { "Content-Type: application/json" };
    request.body = json.toStdString();
    request.limits.connectTimeoutMs = connectionTimeoutMs;
    request.limits.stallMs = connectionTimeoutMs;
    // Bounded by the receiver below: an answer announcing more is still read
    // up to there, rather than refused unread.
    request.limits.maxBodyBytes = std::numeric_limits<juce::int64>::max();

    // Only the start of a response is kept: the rest ends the request.
    std::string response;
    HttpReceiver receiver;
    receiver.onData = [&response] (const char* data, size_t size)
    {
        const auto room = (size_t) maxResponseBytes - response.size();
        response.append (data, std::min (room, size));
        return size <= room;
    };

    const auto result = httpPerform (request, threads.requestsToken(), receiver);
    if (result.head.status == 0 || result.failure == HttpFailure::cancelled)
        return std::nullopt;
    return juce::String::fromUTF8 (response.data(), (int) response.size());
}
} // namespace alc
