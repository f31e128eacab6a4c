#include "telemetry/TelemetryService.h"

#include <cstdlib>

#ifndef ZARNU_TELEMETRY_BASE_URL
#error "ZARNU_TELEMETRY_BASE_URL is set by the build (cmake/Telemetry.cmake)"
#endif

namespace alc
{
namespace
{
    constexpr int connectionTimeoutMs = 8000;
    constexpr int redirectsToFollow = 5; // juce::URL's default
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
    const auto url = juce::URL (telemetryBaseUrl() + path).withPOSTData (json);

    // The same request juce::URL::createInputStream makes for POST data, held
    // here so that module shutdown can cancel it.
    juce::WebInputStream stream (url, true);
    stream.withExtraHeaders ("Content-Type: application/json")
        .withConnectionTimeout (connectionTimeoutMs)
        .withNumRedirectsToFollow (redirectsToFollow);

    ReportThreads::Request request (threads, stream);
    if (! request.connect())
        return std::nullopt;

    // A cancel while the body streams in ends the read at JUCE's next step.
    juce::MemoryOutputStream response;
    response.writeFromInputStream (stream, maxResponseBytes);
    return response.toString();
}
} // namespace alc
