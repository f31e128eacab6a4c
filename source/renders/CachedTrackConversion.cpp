/*
 * Builds shared cache records from decoded audio, resampling first where the target rate calls for
 * it, so each record names the rate its samples really have.
 */
#include "renders/CachedTrackConversion.h"

#include "renders/RenderPreparation.h"

#include <cmath>

namespace alc
{
bool ratesDiffer (double a, double b) noexcept { return std::abs (a - b) > 1.0; }

std::shared_ptr<CachedTrack>
    makeCachedTrackAt (const juce::AudioBuffer<float>& audio, double rate, double fileRate, bool prefetched)
{
    auto track = std::make_shared<CachedTrack> (CachedTrack::fromBuffer (audio, rate, fileRate));
    track->prefetched = prefetched;
    return track;
}

std::shared_ptr<CachedTrack>
    makeCachedTrack (const juce::AudioBuffer<float>& atFileRate, double fileRate, double targetRate, bool prefetched)
{
    // With no known target, or one within 1 Hz such as 44101 for 44100, the samples stay at the
    // file's rate and are labelled with it.
    if (targetRate <= 0.0 || ! ratesDiffer (fileRate, targetRate))
        return makeCachedTrackAt (atFileRate, fileRate, fileRate, prefetched);

    const auto converted = resampleForHost (atFileRate, fileRate / targetRate);
    return makeCachedTrackAt (converted, targetRate, fileRate, prefetched);
}
} // namespace alc
