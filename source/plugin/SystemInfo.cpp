/*
 * Collects facts about the host, the system and the build, adds the caller's two ids and returns
 * them as one object.
 */
#include "plugin/SystemInfo.h"

#include "core/BuildInfo.h"
#include "platform/HostVersion.h"
#include "platform/ProcessId.h"

namespace alc
{
juce::var buildSystemInfo (const juce::String& sessionId, const juce::String& installId)
{
    const auto hostVersion = hostVersionText (readHostVersion());

    // The var returned at the end takes shared ownership of this object.
    auto* info = new juce::DynamicObject();
    // The value is the version of whichever host is running, and the fallback keeps it from being
    // empty.
    info->setProperty ("abletonVersion", hostVersion.isNotEmpty() ? hostVersion : juce::String ("unknown"));
    info->setProperty ("os", juce::SystemStats::getOperatingSystemName());
    info->setProperty ("cpu", build::architecture);
    info->setProperty ("pluginVersion", build::pluginVersion);
    info->setProperty ("buildSha", build::buildHash);
    info->setProperty ("buildDirty", build::buildDirty);
    info->setProperty ("sessionId", sessionId);
    info->setProperty ("hostPid", currentProcessId());
    info->setProperty ("pluginInstallId", installId);
    return juce::var (info);
}
} // namespace alc
