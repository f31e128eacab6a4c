#pragma once

#include "telemetry/ReportThreads.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace alc
{
// The service's base address, a build setting (ZARNU_TELEMETRY_BASE_URL).
// Builds made for testing also take it from the environment variable of that
// name, so that tests can aim a bundle at their own local server.
juce::String telemetryBaseUrl();

// POSTs json to the base address + path with the service's request settings
// (8 s to connect, 8 s of silence at most, "Content-Type: application/json")
// as a request that `threads` can cancel. The response
// body as text (its first 64 KiB), or no value when no stream came back
// (unreachable, timed out, cancelled). The HTTP status is not examined.
std::optional<juce::String> postJson (ReportThreads& threads, const juce::String& path, const juce::String& json);
} // namespace alc
