#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace alc
{
// The page's request to play a track, as the bridge read it.
struct PlayRequest
{
    juce::String trackId;
    // Empty when the page gave none, or one that may not be played.
    std::string urlTemplate;
    // The page gave a list of tempos (maybe empty), of tempoCount entries.
    bool hasTempoList = false;
    int tempoCount = 0;
    // Tempo to address, from the template and the list (buildTrackRenderMap).
    std::map<int, std::string> renders;
    // A render at another tempo than the host's is stretched to it with its
    // pitch kept (unless the page said false).
    bool keepPitch = true;
};
} // namespace alc
