/*
 * Checks how a host's product version is reduced to major and minor, and what the identity object
 * sent along by the plugin contains. The version cases go from text to numbers and from there to
 * display text. The identity test compares key order, values and JSON types.
 */
#include "plugin/SystemInfo.h"
#include "core/BuildInfo.h"
#include "platform/HostVersion.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST (HostVersion, ParsesLeadingMajorAndMinorOfProductVersion)
{
    struct Case
    {
        const char* productVersion;
        int major, minor;
        const char* text;
    };

    // Leading spaces are skipped, and a minor counts only when its digits follow a dot directly,
    // so "12,1" and "12.x" give 0. Text before the number gives 0 and 0. A major too large for an
    // int stops at 2147483647. The display text stays empty unless the major is above 0, as "0.9"
    // and "-1.2" show.
    const Case cases[] = {
        { "12.1.5", 12, 1, "12.1" },
        { "11", 11, 0, "11.0" },
        { "11.", 11, 0, "11.0" },
        { "10.1.30 (build 5)", 10, 1, "10.1" },
        { " 12.3", 12, 3, "12.3" },
        { "12.x", 12, 0, "12.0" },
        { "12,1", 12, 0, "12.0" },
        { "Live 12.1", 0, 0, "" },
        { "", 0, 0, "" },
        { "0.9", 0, 9, "" },
        { "-1.2", -1, 2, "" },
        { "99999999999.1", 2147483647, 1, "2147483647.1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.productVersion);
        const auto version = alc::parseProductVersion (c.productVersion);
        EXPECT_EQ (version.major, c.major);
        EXPECT_EQ (version.minor, c.minor);
        EXPECT_EQ (alc::hostVersionText (version), c.text);
    }
}

TEST (SystemInfo, HoldsTheIdentityInItsKeyOrderWithNativeJsonTypes)
{
    const auto info = alc::buildSystemInfo ("0123456789abcdef0123456789abcdef", "abcdef01-2345-4789-abcd-ef0123456789");
    auto* object = info.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    // The properties come in the order in which they were set, so this pins the order in the JSON
    // too.
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","),
               "abletonVersion,os,cpu,pluginVersion,buildSha,buildDirty,sessionId,hostPid,pluginInstallId");

    // No version resource on this platform.
    EXPECT_EQ (info["abletonVersion"].toString(), "unknown");
    EXPECT_EQ (info["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (info["cpu"].toString(), "x86_64");
    EXPECT_EQ (info["pluginVersion"].toString(), alc::build::pluginVersion);
    // The commit and state the build was configured from.
    EXPECT_EQ (info["buildSha"].toString(), alc::build::buildHash);
    EXPECT_TRUE (info["buildSha"].toString() == "unknown"
                 || info["buildSha"].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (info["sessionId"].toString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (info["pluginInstallId"].toString(), "abcdef01-2345-4789-abcd-ef0123456789");

    const auto json = juce::JSON::toString (info, true);
    EXPECT_TRUE (json.contains (alc::build::buildDirty ? "\"buildDirty\": true" : "\"buildDirty\": false")) << json;
    // No quotes before the digits and a comma right after them: the process id must be a JSON
    // number, complete and not the last key.
    EXPECT_TRUE (json.contains ("\"hostPid\": " + juce::String ((int) getpid()) + ",")) << json;
}
