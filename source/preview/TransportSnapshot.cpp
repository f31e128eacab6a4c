/*
 * Copies the host's play head into a plain snapshot that starts from defaults: the tempo and ppq
 * flags turn true only together with their values, so a value whose flag is false is still 0.0.
 */
#include "preview/TransportSnapshot.h"

namespace alc
{
TransportSnapshot TransportSnapshot::read (juce::AudioPlayHead* playHead) noexcept
{
    TransportSnapshot snapshot;
    if (playHead == nullptr)
        return snapshot;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return snapshot;

    snapshot.hasPosition = true;
    snapshot.isPlaying = position->getIsPlaying();
    if (const auto bpm = position->getBpm())
    {
        snapshot.hasBpm = true;
        snapshot.bpm = *bpm;
    }
    if (const auto ppq = position->getPpqPosition())
    {
        snapshot.hasPpq = true;
        snapshot.ppq = *ppq;
    }
    return snapshot;
}
} // namespace alc
