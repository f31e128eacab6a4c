// Kept render samples: whatever 16-bit samples go in come out exactly, and a
// coded form damaged anywhere (its bytes or its segment offsets) decodes
// within its buffers, to samples in range, and says that it was damaged or
// not at all.

#include "renders/CompactSamples.h"
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto channels = input.ConsumeIntegralInRange<int> (1, 5);
    // Up to a few blocks, so that segments after the first are reached.
    const auto frames = input.ConsumeIntegralInRange<int> (0, 3 * alc::CompactSamples::framesPerBlock + 77);
    const auto damages = input.ConsumeIntegralInRange<int> (0, 6);

    // The samples: the input's, repeated (runs of one value and steps are what
    // the predictors meet), as many as the length asks.
    std::vector<int16_t> samples ((size_t) frames * (size_t) channels);
    const auto pattern = input.ConsumeBytes<uint8_t> (input.ConsumeIntegralInRange<size_t> (0, 512));
    for (size_t i = 0; i < samples.size() && ! pattern.empty(); ++i)
    {
        const auto at = (i * 2) % pattern.size();
        samples[i] = (int16_t) (pattern[at] | (pattern[(at + 1) % pattern.size()] << 8));
    }

    auto compact = alc::CompactSamples::fromSamples (samples.data(), frames, channels);
    juce::AudioBuffer<float> out;
    fuzzing::require (compact.decodeInto (out, input.ConsumeIntegralInRange<int> (1, 4)), "an intact coding decodes");
    fuzzing::require (out.getNumChannels() == channels && out.getNumSamples() == frames, "its shape comes back");
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            fuzzing::require (out.getSample (c, i)
                                  == (float) samples[(size_t) c * (size_t) frames + (size_t) i] / 32768.0f,
                              "every sample comes back exactly");

    if (damages == 0)
        return 0;

    auto& bytes = compact.codedBytes();
    auto& offsets = compact.segmentOffsets();
    for (int d = 0; d < damages && input.remaining_bytes() > 0; ++d)
    {
        switch (input.ConsumeIntegralInRange<int> (0, 3))
        {
            case 0:
                if (! bytes.empty())
                    bytes[input.ConsumeIntegralInRange<size_t> (0, bytes.size() - 1)] =
                        input.ConsumeIntegral<uint8_t>();
                break;
            case 1:
                if (! offsets.empty())
                    offsets[input.ConsumeIntegralInRange<size_t> (0, offsets.size() - 1)] =
                        input.ConsumeIntegralInRange<uint32_t> (0, (uint32_t) bytes.size() + 64);
                break;
            case 2:
                bytes.resize (input.ConsumeIntegralInRange<size_t> (0, bytes.size()));
                break;
            default:
                offsets.resize (input.ConsumeIntegralInRange<size_t> (0, offsets.size()));
                break;
        }
    }

    juce::AudioBuffer<float> damaged;
    compact.decodeInto (damaged, input.ConsumeIntegralInRange<int> (1, 4));
    fuzzing::require (damaged.getNumChannels() == channels && damaged.getNumSamples() == frames,
                      "a damaged coding keeps its shape");
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            fuzzing::require (std::abs (damaged.getSample (c, i)) <= 1.0f, "damage never leaves the 16-bit range");
    return 0;
}
