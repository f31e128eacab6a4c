#include "renders/RenderPreparation.h"

#include "core/WorkerPool.h"
#include "renders/ConversionPlan.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace alc
{
namespace
{
    // A second of audio: below that a thread costs more than it saves, and a
    // span shorter than this spends too much of its time setting up.
    constexpr int parallelFrom = 44100;
    constexpr int shortestSpan = 48000;

    // Runs convertChannel for every channel, on the shared workers for a long
    // render (a stereo preview waits half as long), else here.
    template <typename ConvertChannel>
    void forEachChannel (int numChannels, int length, const ConvertChannel& convertChannel)
    {
        if (length >= parallelFrom)
        {
            WorkerPool::shared().forEach (numChannels, convertChannel);
            return;
        }

        for (int channel = 0; channel < numChannels; ++channel)
            convertChannel (channel);
    }

    // Source samples appended after the end, read from the loop's start, so
    // that the filter's tail sees what plays next: far more than the filter
    // reaches at any preview rate.
    constexpr int wrapFrames = 8192;

    // Input on either side of a span beyond the filter's reach (about a
    // hundred input samples at high quality; more when it narrows for a
    // lower target rate), so that its output matches converting all at once.
    std::int64_t spanMarginFrames (double ratio)
    {
        return static_cast<std::int64_t> (std::ceil (1024.0 * std::max (1.0, ratio)));
    }

    // Output samples per span: about two spans for each thread that can take
    // one, so that a thread held up elsewhere delays the result little.
    int automaticSpanFrames (int outLength, int numChannels)
    {
        if (outLength < 2 * shortestSpan)
            return outLength;

        const auto threads = WorkerPool::shared().concurrency();

        if (threads <= 1)
            return outLength;

        const auto spansPerChannel = std::max (1, (2 * threads + numChannels - 1) / std::max (numChannels, 1));
        return std::max (shortestSpan, (outLength + spansPerChannel - 1) / spansPerChannel);
    }

    // Converts input [inBegin, inEnd) of one channel (past its end the channel
    // is read from its start again) and writes its output samples
    // [skip, skip + count) to out: output sample 0 is on input sample inBegin
    // (soxr takes its filter's delay out). Fed a slice at a time and writing
    // straight into out, so that no copy of the span is made, here or inside
    // soxr. On failure the samples left stay silent rather than play garbage.
    void convertSpan (const float* in,
                      int inLength,
                      double ratio,
                      std::int64_t inBegin,
                      std::int64_t inEnd,
                      int skip,
                      float* out,
                      int count) noexcept
    {
        constexpr size_t sliceFrames = 4096;
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        const auto resampler = soxr_create (ratio, 1.0, 1, &error, &io, &quality, &runtime);

        float slice[sliceFrames]; // the span's input past the channel's end, read from its start
        float discarded[sliceFrames];
        size_t toSkip = static_cast<size_t> (std::max (skip, 0));
        size_t written = 0;
        auto next = inBegin;

        while (resampler != nullptr && error == nullptr && written < static_cast<size_t> (count))
        {
            const float* input = nullptr; // null: the span's input has all been given
            size_t given = 0;
            if (next < inEnd)
            {
                given = static_cast<size_t> (std::min<std::int64_t> (inEnd - next, sliceFrames));
                if (next + static_cast<std::int64_t> (given) <= inLength)
                    input = in + next;
                else
                {
                    for (size_t k = 0; k < given; ++k)
                        slice[k] = in[(next + static_cast<std::int64_t> (k)) % inLength];
                    input = slice;
                }
            }

            float* target = toSkip > 0 ? discarded : out + written;
            const auto room = toSkip > 0 ? std::min (toSkip, sliceFrames) : static_cast<size_t> (count) - written;
            size_t taken = 0, produced = 0;
            error = soxr_process (resampler, input, given, &taken, target, room, &produced);
            next += static_cast<std::int64_t> (taken);
            if (target == discarded)
                toSkip -= std::min (toSkip, produced);
            else
                written += produced;
            if (input == nullptr && produced == 0)
                break; // flushed: nothing more comes
        }

        if (resampler != nullptr)
            soxr_delete (resampler);
        std::fill (out + written, out + count, 0.0f);
    }
} // namespace

juce::AudioBuffer<float> resampleForHost (const juce::AudioBuffer<float>& source, double ratio, int segmentFrames)
{
    const int inLength = source.getNumSamples();
    const int numChannels = source.getNumChannels();
    const auto outLength = static_cast<int> (std::ceil (static_cast<double> (inLength) / ratio));
    // Not cleared: every sample is written below.
    juce::AudioBuffer<float> out (numChannels, std::max (outLength, 0));

    if (inLength <= 0 || outLength <= 0 || ! (ratio > 0.0))
    {
        out.clear();
        return out;
    }

    // Taken once here: asking the buffer for a write pointer marks it, which
    // the workers must not do at the same time.
    auto* const* destinations = out.getArrayOfWritePointers();
    const auto fraction = smallRateFraction (ratio);
    const auto spans =
        fraction.has_value() && segmentFrames != 0
            ? planConversion (outLength,
                              *fraction,
                              segmentFrames > 0 ? segmentFrames : automaticSpanFrames (outLength, numChannels),
                              spanMarginFrames (ratio))
            : std::vector<ConversionSpan> {};

    if (spans.size() <= 1)
    {
        // In one go per channel.
        forEachChannel (numChannels,
                        inLength,
                        [&] (int channel)
                        {
                            convertSpan (source.getReadPointer (channel),
                                         inLength,
                                         ratio,
                                         0,
                                         inLength + wrapFrames,
                                         0,
                                         destinations[channel],
                                         outLength);
                        });
        return out;
    }

    const auto spanCount = static_cast<int> (spans.size());
    WorkerPool::shared().forEach (numChannels * spanCount,
                                  [&] (int item)
                                  {
                                      const auto channel = item / spanCount;
                                      const auto& span = spans[static_cast<size_t> (item % spanCount)];
                                      convertSpan (source.getReadPointer (channel),
                                                   inLength,
                                                   ratio,
                                                   span.inBegin,
                                                   span.inEnd,
                                                   span.skip,
                                                   destinations[channel] + span.outBegin,
                                                   span.outEnd - span.outBegin);
                                  });
    return out;
}

juce::AudioBuffer<float> copyInParallel (const juce::AudioBuffer<float>& audio)
{
    const int length = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();
    juce::AudioBuffer<float> copy (numChannels, length);

    if (length < 2 * shortestSpan)
    {
        copy.makeCopyOf (audio, true);
        return copy;
    }

    constexpr int piecesPerChannel = 4;
    const int piece = (length + piecesPerChannel - 1) / piecesPerChannel;
    auto* const* destinations = copy.getArrayOfWritePointers();
    WorkerPool::shared().forEach (
        numChannels * piecesPerChannel,
        [&] (int item)
        {
            const auto channel = item / piecesPerChannel;
            const auto begin = (item % piecesPerChannel) * piece;
            const auto count = std::min (piece, length - begin);
            if (count > 0)
                std::copy_n (audio.getReadPointer (channel, begin), count, destinations[channel] + begin);
        });
    return copy;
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
    const auto peakOf = [&] (int k)
    {
        const auto* bucket = samples + k * size;
        float peak = 0.0f;

        for (juce::int64 i = 0; i < size; ++i)
            peak = std::max (peak, std::abs (bucket[i]));

        peaks[static_cast<size_t> (k)] = peak;
    };

    // A long loop's buckets are measured on the shared workers, a few at a time.
    constexpr int bucketsPerItem = 16;
    if (usable >= 2 * shortestSpan)
    {
        WorkerPool::shared().forEach (
            (buckets + bucketsPerItem - 1) / bucketsPerItem,
            [&] (int item)
            {
                for (int k = item * bucketsPerItem; k < std::min (buckets, (item + 1) * bucketsPerItem); ++k)
                    peakOf (k);
            });
        return peaks;
    }

    for (int k = 0; k < buckets; ++k)
        peakOf (k);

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
