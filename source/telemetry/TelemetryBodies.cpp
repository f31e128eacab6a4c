/*
 * Builds each report's JSON by filling juce::DynamicObject nodes and passing the root to one
 * helper, which turns the tree into text and releases it. The objects keep their properties in the
 * order they were set, so the order of the setProperty calls matters. Nothing is checked or sent
 * here; optional host details are simply left out when unknown.
 */
#include "telemetry/TelemetryBodies.h"

#include "json/JsonWriter.h"

namespace alc
{
namespace
{
    // Takes over the object: the temporary var holds the counted reference, so the tree is freed
    // on return and callers must not touch the pointer afterwards.
    juce::String oneLine (juce::DynamicObject* object) { return json::toText (juce::var (object), true); }
} // namespace

juce::String buildPluginScannedBody (const juce::String& installId,
                                     const juce::String& sessionId,
                                     const juce::String& pluginVersion,
                                     const juce::String& osName,
                                     const juce::String& architecture,
                                     const juce::String& hostVersion,
                                     int hostPid)
{
    auto* properties = new juce::DynamicObject();
    properties->setProperty ("pluginInstallId", installId);
    properties->setProperty ("sessionId", sessionId);
    properties->setProperty ("pluginVersion", pluginVersion);
    properties->setProperty ("os", osName);
    properties->setProperty ("cpu", architecture);
    if (hostVersion.isNotEmpty())
        properties->setProperty ("abletonVersion", hostVersion);
    // Sent as text: 4321 becomes "4321", while 0 or a negative id leaves the key out.
    if (hostPid > 0)
        properties->setProperty ("hostPid", juce::String (hostPid));

    auto* event = new juce::DynamicObject();
    event->setProperty ("type", "plugin-scanned");
    event->setProperty ("source", "plugin");
    event->setProperty ("consent", true);
    // The event now shares ownership of the nested object, so releasing the event releases both.
    event->setProperty ("properties", juce::var (properties));
    return oneLine (event);
}

juce::String buildInstallerLogBody (const juce::String& installId,
                                    const juce::String& pluginVersion,
                                    const juce::String& platform,
                                    const juce::String& logContent)
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("pluginInstallId", installId);
    body->setProperty ("pluginVersion", pluginVersion);
    body->setProperty ("os", platform);
    body->setProperty ("logContent", logContent);
    return oneLine (body);
}
} // namespace alc
