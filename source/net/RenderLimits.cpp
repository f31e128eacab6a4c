#include "net/RenderLimits.h"

#include <cmath>
#include <limits>

namespace alc
{
namespace
{
    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        const auto& name = reader.getFormatName();
        return name == "WAV file" || name == "AIFF file";
    }
} // namespace

bool isPreviewableRender (const juce::AudioFormatReader& reader, size_t sourceBytes)
{
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < RenderLimits::minSampleRate || rate > RenderLimits::maxSampleRate)
        return false;

    if (reader.numChannels < 1 || reader.numChannels > (unsigned int) RenderLimits::maxChannels)
        return false;

    const auto frames = reader.lengthInSamples;
    if (frames <= 0 || frames > (juce::int64) std::numeric_limits<int>::max()
        || (double) frames > RenderLimits::maxSeconds * rate
        || frames * (juce::int64) reader.numChannels > RenderLimits::maxDecodedSamples)
        return false;

    // The WAV reader believes the header's data size; reading past the real end
    // would give silence in place of audio.
    if (isUncompressed (reader))
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
        if (bytesPerFrame <= 0 || frames > (juce::int64) sourceBytes / bytesPerFrame)
            return false;
    }

    return true;
}
} // namespace alc
