#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The two reports' JSON bodies, on one line, keys in the service's order.

// {"type", "source", "consent", "properties": {"pluginInstallId", "sessionId",
// "pluginVersion", "os", "cpu", ["abletonVersion"], ["hostPid"]}}: the host
// version only when known, the process id as a string only when above 0.
juce::String buildPluginScannedBody (const juce::String& installId,
                                     const juce::String& sessionId,
                                     const juce::String& pluginVersion,
                                     const juce::String& osName,
                                     const juce::String& architecture,
                                     const juce::String& hostVersion,
                                     int hostPid);

// {"pluginInstallId", "pluginVersion", "os", "logContent"}.
juce::String buildInstallerLogBody (const juce::String& installId,
                                    const juce::String& pluginVersion,
                                    const juce::String& platform,
                                    const juce::String& logContent);
} // namespace alc
