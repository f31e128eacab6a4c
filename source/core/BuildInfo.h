#pragma once

// Fixed identity of this build, shared by the log header, system info,
// telemetry and seeding. The version comes from the project's version in
// CMakeLists.txt, the one place it is written.
#include "core/BuildVersion.h"

namespace alc::build
{
inline constexpr const char* pluginName = "Zarnu Plugin";
inline constexpr const char* pluginVersion = ZARNU_VERSION_TEXT;
inline constexpr const char* buildHash = "unknown";
inline constexpr bool buildDirty = true;
inline constexpr const char* buildText = ZARNU_VERSION_TEXT "+unknown (dirty=true)";
inline constexpr const char* seedVersionTag = "unknown+dirty=true";
inline constexpr const char* architecture = "x86_64";
// Telemetry's installer-log "os" value is fixed by the service's schema.
inline constexpr const char* platform = "win";
// The framework version the service's dashboards group by.
inline constexpr const char* frameworkVersion = "8.0.12";
} // namespace alc::build
