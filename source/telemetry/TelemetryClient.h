#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// Fire-and-forget reports to the service, each sent from a thread of its own
// (ReportThreads::processWide(), stopped at module shutdown) so that the
// caller never waits for the network. The response is only logged; every
// step writes its "[TELEMETRY]" line, and no failure reaches the caller.
class TelemetryClient
{
public:
    TelemetryClient() = delete;

    // The "plugin-scanned" event, once per call.
    static void emitPluginScannedAsync (const juce::String& installId,
                                        const juce::String& sessionId,
                                        const juce::String& pluginVersion,
                                        const juce::String& osName,
                                        const juce::String& architecture,
                                        const juce::String& hostVersion,
                                        int hostPid);

    // The installer's log (Music/Kolvane/zarnu.logs, 1 to 65,536 bytes), once
    // per machine and user and only when it records a failure ("[FAIL]"). The
    // marker file next to it, made before sending, keeps it from going twice.
    static void emitInstallerLogAsync (const juce::String& installId,
                                       const juce::String& pluginVersion,
                                       const juce::String& platform);

    static constexpr juce::int64 maxInstallerLogBytes = 65536;
    static constexpr int maxLoggedResponseChars = 200;
};
} // namespace alc
