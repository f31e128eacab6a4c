#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>
#include <string>

namespace alc
{
class PreviewController;

// The loop as a 24-bit WAV at its rate, written into a temporary beside the
// target and renamed over it once whole: a drag never offers half a file.
bool writeLoopAsWav (const juce::AudioBuffer<float>& loop, double sampleRate, const juce::File& target);

// Makes the drag's audio at hostBpm: the render nearest the tempo, loaded as
// a preview loads it (prefetched, recent, or downloaded) at the host's rate,
// stretched with its pitch kept to exactly round (32 * 60 / hostBpm * rate)
// frames, looping seamlessly. Runs on the controller's side thread (a newer
// drag's audio supersedes it; previews do not); false on failure or cancel.
bool makeLoopAudio (PreviewController& controller,
                    const std::map<int, std::string>& renders,
                    double hostBpm,
                    const juce::File& target,
                    const std::function<bool()>& cancelled);

// Queues makeLoopAudio and calls done with its result on the message thread
// (not at all when a newer drag's audio superseded it).
// done must guard its own target's lifetime (a SafePointer, a weak
// reference): the editor may be gone by then.
void prepareLoopAudio (PreviewController& controller,
                       std::map<int, std::string> renders,
                       double hostBpm,
                       const juce::File& target,
                       std::function<void (bool made)> done);
} // namespace alc
