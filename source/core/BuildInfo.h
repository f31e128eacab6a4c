#pragma once

// Fixed identity of this build, shared by the log header, system info,
// telemetry and seeding. The version comes from the project's version in
// CMakeLists.txt, the one place it is written; the hash and the dirty flag
// from the source tree's git state when the build was configured.
#include "core/BuildVersion.h"

namespace alc::build
{
inline constexpr const char* pluginName = "Zarnu Plugin";
inline constexpr const char* pluginVersion = ZARNU_VERSION_TEXT;
inline constexpr const char* buildHash = ZARNU_BUILD_HASH;
inline constexpr bool buildDirty = ZARNU_BUILD_DIRTY;
inline constexpr const char* buildText = ZARNU_VERSION_TEXT "+" ZARNU_BUILD_HASH " (dirty=" ZARNU_BUILD_DIRTY_TEXT ")";
// Kept as the first seeded libraries wrote it: a new tag would seed them again.
inline constexpr const char* seedVersionTag = "unknown+dirty=true";
inline constexpr const char* architecture = "x86_64";
// Telemetry's installer-log "os" value is fixed by the service's schema.
inline constexpr const char* platform = "win";
// The framework version the service's dashboards group by.
inline constexpr const char* frameworkVersion = "8.0.12";
} // namespace alc::build
