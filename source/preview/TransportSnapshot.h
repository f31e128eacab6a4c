#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace alc
{
// What the host's play head says for one block, read once at the start of
// the block by the processor and handed to whatever plays. A host may leave
// out any part (or give no position at all); each value says whether it was
// there. Plain data: copying it neither allocates nor locks.
struct TransportSnapshot
{
    bool hasPosition = false; // false: no play head, or it reported nothing this block
    bool isPlaying = false;
    bool hasBpm = false;
    double bpm = 0.0;
    bool hasPpq = false;
    double ppq = 0.0; // quarter notes since the start of the host's timeline

    // Audio thread; playHead may be null.
    static TransportSnapshot read (juce::AudioPlayHead* playHead) noexcept;
};
} // namespace alc
