#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace alc
{
// Which render of a track plays: its tempo to address map, and the render
// chosen for a host tempo. Pure functions.

// The render tempo nearest hostBpm (rounded, halves away from zero): an exact
// key, else the nearer neighbour with ties to the slower one, else the nearest
// end of the range. 0 for an empty map.
int selectRender (const std::map<int, std::string>& trackRenders, double hostBpm);

// Tempo to URL for a play request: each tempo truncated to an integer, the
// non-positive ones skipped, "{bpm}" (its first occurrence) replaced by the
// tempo; a repeated tempo keeps the last URL.
std::map<int, std::string> buildTrackRenderMap (const std::string& urlTemplate, const juce::Array<juce::var>& bpms);
} // namespace alc
