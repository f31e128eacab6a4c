#include "renders/RenderPreparation.h"

#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>
#include <thread>

namespace alc
{
namespace
{
    // A second of audio: below that a thread costs more than it saves.
    constexpr int parallelChannelsFrom = 44100;

    // Runs convertChannel for every channel, the others beside the first on a
    // long render (a stereo preview waits half as long). Every helper is
    // joined before this returns.
    template <typename ConvertChannel>
    void forEachChannel (int numChannels, int length, const ConvertChannel& convertChannel)
    {
        std::vector<std::thread> helpers;
        int firstHere = 1;

        if (length >= parallelChannelsFrom)
        {
            try
            {
                for (int channel = 1; channel < numChannels; ++channel)
                {
                    helpers.emplace_back (convertChannel, channel);
                    firstHere = channel + 1;
                }
            }
            catch (const std::system_error&)
            {
                // No thread to spare: the remaining channels are converted here.
            }
        }

        if (numChannels > 0)
            convertChannel (0);

        for (int channel = firstHere; channel < numChannels; ++channel)
            convertChannel (channel);

        for (auto& helper : helpers)
            helper.join();
    }

    // Source samples appended after the end, read from the loop's start, so
    // that the filter's tail sees what plays next: far more than the very high
    // quality filter reaches at any preview rate.
    constexpr int wrapFrames = 8192;
} // namespace

juce::AudioBuffer<float> resampleForHost (const juce::AudioBuffer<float>& source, double ratio)
{
    const int inLength = source.getNumSamples();
    const auto outLength = static_cast<int> (std::ceil (static_cast<double> (inLength) / ratio));
    juce::AudioBuffer<float> out (source.getNumChannels(), std::max (outLength, 0));
    out.clear();

    if (inLength <= 0 || outLength <= 0 || ! (ratio > 0.0))
        return out;

    const int padded = inLength + wrapFrames;
    // What soxr makes of the padded source, with room for its rounding.
    const auto producible = static_cast<size_t> (std::ceil (static_cast<double> (padded) / ratio)) + 16;
    auto* const* destinations = out.getArrayOfWritePointers();

    const auto convertChannel = [&] (int channel)
    {
        const auto* in = source.getReadPointer (channel);
        std::vector<float> wrapped (static_cast<size_t> (padded));
        std::copy (in, in + inLength, wrapped.begin());

        for (int k = inLength; k < padded; ++k)
            wrapped[static_cast<size_t> (k)] = in[k % inLength];

        std::vector<float> converted (producible, 0.0f);
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        size_t produced = 0;

        // One shot over the whole channel: soxr returns its output without
        // the filter's delay, output sample 0 on source sample 0.
        const auto error = soxr_oneshot (ratio,
                                         1.0,
                                         1,
                                         wrapped.data(),
                                         wrapped.size(),
                                         nullptr,
                                         converted.data(),
                                         converted.size(),
                                         &produced,
                                         &io,
                                         &quality,
                                         &runtime);

        if (error != nullptr)
            return; // the channel stays silent rather than playing garbage

        // The loop cutting expects exactly outLength samples.
        const auto kept = std::min (static_cast<size_t> (outLength), produced);
        std::copy (converted.begin(), converted.begin() + static_cast<std::ptrdiff_t> (kept), destinations[channel]);
    };

    forEachChannel (source.getNumChannels(), inLength, convertChannel);
    return out;
}

juce::AudioBuffer<float> resampleLagrange (const juce::AudioBuffer<float>& source, double ratio)
{
    const int inLength = source.getNumSamples();
    const auto outLength = static_cast<int> (std::ceil (static_cast<double> (inLength) / ratio));
    juce::AudioBuffer<float> out (source.getNumChannels(), std::max (outLength, 0));
    out.clear();

    if (inLength <= 0 || outLength <= 0)
        return out;

    // The interpolator answers for the position two samples back: feeding it
    // the first two samples up front puts output sample 0 on source sample 0.
    const auto delay = static_cast<int> (juce::Interpolators::Lagrange::getBaseLatency());
    const int primed = inLength > delay ? delay : 0;

    // Taken once here: asking the buffer for a write pointer marks it, which
    // the helper threads must not do at the same time.
    auto* const* destinations = out.getArrayOfWritePointers();

    const auto convertChannel = [&] (int channel)
    {
        const auto* in = source.getReadPointer (channel);
        juce::Interpolators::Lagrange interpolator;
        interpolator.reset();

        if (primed > 0)
        {
            float discarded[8] {};
            interpolator.process (1.0, in, discarded, primed);
        }

        interpolator.process (ratio, in + primed, destinations[channel], outLength, inLength - primed, inLength);
    };

    forEachChannel (source.getNumChannels(), inLength, convertChannel);
    return out;
}

juce::int64 loopLengthFor (const LoadedRender& render)
{
    if (render.bpm <= 0)
        return 0;

    const auto seconds = static_cast<double> (loopBeats) * 60.0 / static_cast<double> (render.bpm);
    const auto beatsLength = static_cast<juce::int64> (static_cast<double> (render.sampleRate) * seconds);
    return std::min (static_cast<juce::int64> (render.buffer.getNumSamples()), beatsLength);
}

std::vector<float> computePeaks (const float* samples, juce::int64 sampleCount, juce::int64 loopLength, int buckets)
{
    const auto usable = std::min (sampleCount, loopLength);

    if (samples == nullptr || buckets <= 0)
        return {};

    const auto size = usable / buckets;

    if (size <= 0)
        return {};

    std::vector<float> peaks (static_cast<size_t> (buckets), 0.0f);

    for (int k = 0; k < buckets; ++k)
    {
        const auto* bucket = samples + k * size;
        float peak = 0.0f;

        for (juce::int64 i = 0; i < size; ++i)
            peak = std::max (peak, std::abs (bucket[i]));

        peaks[static_cast<size_t> (k)] = peak;
    }

    return peaks;
}

bool bakeLoopCrossfade (LoadedRender& render, int length)
{
    const auto loop = render.loopLength;
    const auto available = static_cast<juce::int64> (render.buffer.getNumSamples());

    if (length <= 0 || loop < 2 * static_cast<juce::int64> (length) || loop + length > available)
        return false;

    const auto a = static_cast<float> (length);

    for (int channel = 0; channel < render.buffer.getNumChannels(); ++channel)
    {
        auto* data = render.buffer.getWritePointer (channel);
        const auto* after = data + loop;

        for (int j = 0; j < length; ++j)
        {
            const float t = static_cast<float> (j) / a;
            data[j] = (1.0f - t) * after[j] + t * data[j];
        }
    }

    return true;
}
} // namespace alc
