#include "renders/CompactSamples.h"

#include "core/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace alc
{
namespace
{
    // Bytes after the last segment, so that a group is read 8 bytes at a time.
    constexpr size_t padding = 8;
    // Wide enough for any residual of 16-bit samples (order 3: below 2^19
    // before zigzag); wider is damage.
    constexpr int maxWidth = 24;
    constexpr int maxOrder = 3;

    // The segment's history starts at zero, so it needs no warm-up samples:
    // the first few residuals are merely as wide as the samples.
    inline int32_t predict (int order, int32_t x1, int32_t x2, int32_t x3) noexcept
    {
        switch (order)
        {
            case 1:
                return x1;
            case 2:
                return 2 * x1 - x2;
            case 3:
                return 3 * x1 - 3 * x2 + x3;
            default:
                return 0;
        }
    }

    inline uint32_t zigzag (int32_t r) noexcept { return ((uint32_t) r << 1) ^ (uint32_t) (r >> 31); }
    inline int32_t unzigzag (uint32_t u) noexcept { return (int32_t) (u >> 1) ^ -(int32_t) (u & 1); }

    int bitsFor (uint32_t value) noexcept { return value == 0 ? 0 : 32 - __builtin_clz (value); }

    size_t groupBytes (int n, uint32_t widest) noexcept { return 1 + ((size_t) n * (size_t) bitsFor (widest) + 7) / 8; }

    struct SegmentPlan
    {
        int order = 0;
        size_t size = 0;
    };

    // The predictor that codes the segment smallest, and that size: every
    // order's residuals measured group by group in one pass.
    SegmentPlan planSegment (const int16_t* x, int count) noexcept
    {
        std::array<size_t, maxOrder + 1> sizes { 1, 1, 1, 1 }; // the order's byte
        int32_t x1 = 0, x2 = 0, x3 = 0;
        for (int start = 0; start < count; start += CompactSamples::groupSize)
        {
            const auto n = std::min (CompactSamples::groupSize, count - start);
            uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
            for (int i = 0; i < n; ++i)
            {
                const int32_t v = x[start + i];
                w0 |= zigzag (v);
                w1 |= zigzag (v - x1);
                w2 |= zigzag (v - 2 * x1 + x2);
                w3 |= zigzag (v - 3 * x1 + 3 * x2 - x3);
                x3 = x2;
                x2 = x1;
                x1 = v;
            }
            sizes[0] += groupBytes (n, w0);
            sizes[1] += groupBytes (n, w1);
            sizes[2] += groupBytes (n, w2);
            sizes[3] += groupBytes (n, w3);
        }
        const auto best = std::min_element (sizes.begin(), sizes.end());
        return { (int) (best - sizes.begin()), *best };
    }

    // Writes a segment with the predictor fixed, so that the loop holds no
    // branch on it; out has room for what planSegment measured.
    template <int order>
    void writeSegment (const int16_t* x, int count, uint8_t* out) noexcept
    {
        *out++ = (uint8_t) order;
        int32_t x1 = 0, x2 = 0, x3 = 0;
        std::array<uint32_t, CompactSamples::groupSize> residuals {};
        for (int start = 0; start < count; start += CompactSamples::groupSize)
        {
            const auto n = std::min (CompactSamples::groupSize, count - start);
            uint32_t widest = 0;
            for (int i = 0; i < n; ++i)
            {
                const int32_t v = x[start + i];
                residuals[(size_t) i] = zigzag (v - predict (order, x1, x2, x3));
                widest |= residuals[(size_t) i];
                x3 = x2;
                x2 = x1;
                x1 = v;
            }

            const auto width = bitsFor (widest);
            *out++ = (uint8_t) width;
            uint64_t pending = 0;
            int pendingBits = 0;
            for (int i = 0; i < n; ++i)
            {
                pending |= (uint64_t) residuals[(size_t) i] << pendingBits;
                pendingBits += width;
                while (pendingBits >= 8)
                {
                    *out++ = (uint8_t) pending;
                    pending >>= 8;
                    pendingBits -= 8;
                }
            }
            if (pendingBits > 0)
                *out++ = (uint8_t) pending;
        }
    }

    void writeSegment (const int16_t* x, int count, int order, uint8_t* out) noexcept
    {
        switch (order)
        {
            case 0:
                writeSegment<0> (x, count, out);
                break;
            case 1:
                writeSegment<1> (x, count, out);
                break;
            case 2:
                writeSegment<2> (x, count, out);
                break;
            default:
                writeSegment<3> (x, count, out);
                break;
        }
    }

    // Rounded half away from zero and clipped; not finite becomes silence, as
    // the engine's install makes it anyway. Float selects only, so that a
    // channel's loop vectorises: clipping first gives what rounding first
    // would, and a float less its truncation is exact.
    inline int16_t toSample (float value) noexcept
    {
        const auto finite = std::abs (value) <= std::numeric_limits<float>::max() ? value : 0.0f;
        const auto scaled = std::clamp (std::clamp (finite, -2.0f, 2.0f) * 32768.0f, -32768.0f, 32767.0f);
        const auto whole = (int32_t) scaled; // toward zero
        const auto fraction = scaled - (float) whole;
        return (int16_t) (whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0));
    }

    // work (segment) for every segment: here alone when maxThreads is 1 or
    // there are few, else on the module's shared workers beside this thread.
    void forEachSegment (int segments, int maxThreads, const std::function<void (int)>& work)
    {
        // A worker is worth waking only for a few segments' work.
        if (maxThreads <= 1 || segments < 16)
        {
            for (int s = 0; s < segments; ++s)
                work (s);
            return;
        }
        WorkerPool::shared().forEach (segments, work);
    }
} // namespace

CompactSamples CompactSamples::code (int numFrames, int channels, int maxThreads, const SegmentSource& segmentSamples)
{
    CompactSamples compact;
    compact.frames = std::max (0, numFrames);
    compact.numChannels = std::max (0, channels);
    const auto segments = (size_t) compact.getNumBlocks() * (size_t) compact.numChannels;

    // Two passes, the first only measuring: what is kept is allocated once,
    // at its size, and no copy of the samples as a whole is ever made. Both
    // on a few threads, segment by segment.
    std::vector<uint8_t> orders (segments);
    std::vector<size_t> sizes (segments);
    forEachSegment ((int) segments,
                    maxThreads,
                    [&] (int s)
                    {
                        std::array<int16_t, framesPerBlock> x;
                        const auto count = segmentSamples (s, x.data());
                        const auto plan = planSegment (x.data(), count);
                        orders[(size_t) s] = (uint8_t) plan.order;
                        sizes[(size_t) s] = plan.size;
                    });

    compact.segmentStarts.resize (segments + 1);
    size_t total = 0;
    for (size_t s = 0; s < segments; ++s)
    {
        compact.segmentStarts[s] = (uint32_t) total;
        total += sizes[s];
    }
    compact.segmentStarts[segments] = (uint32_t) total;

    compact.coded.assign (total + padding, 0);
    forEachSegment ((int) segments,
                    maxThreads,
                    [&] (int s)
                    {
                        std::array<int16_t, framesPerBlock> x;
                        const auto count = segmentSamples (s, x.data());
                        writeSegment (x.data(),
                                      count,
                                      orders[(size_t) s],
                                      compact.coded.data() + compact.segmentStarts[(size_t) s]);
                    });
    return compact;
}

CompactSamples CompactSamples::fromSamples (const int16_t* samples, int numFrames, int channels, int maxThreads)
{
    const auto frames = std::max (0, numFrames);
    const auto numChannels = std::max (1, channels);
    return code (numFrames,
                 channels,
                 maxThreads,
                 [&] (int segment, int16_t* x)
                 {
                     const auto first = segment / numChannels * framesPerBlock;
                     const auto count = std::min (framesPerBlock, frames - first);
                     std::copy_n (
                         samples + (size_t) (segment % numChannels) * (size_t) frames + (size_t) first, count, x);
                     return count;
                 });
}

CompactSamples CompactSamples::fromBuffer (const juce::AudioBuffer<float>& buffer, int maxThreads)
{
    const auto frames = buffer.getNumSamples();
    const auto numChannels = std::max (1, buffer.getNumChannels());
    return code (frames,
                 buffer.getNumChannels(),
                 maxThreads,
                 [&] (int segment, int16_t* x)
                 {
                     const auto first = segment / numChannels * framesPerBlock;
                     const auto count = std::min (framesPerBlock, frames - first);
                     const auto* in = buffer.getReadPointer (segment % numChannels) + first;
                     for (int i = 0; i < count; ++i)
                         x[i] = toSample (in[i]);
                     return count;
                 });
}

namespace
{
    // One segment's groups, the predictor fixed so that the loop holds no
    // branch on it. Returns the frame it stopped at: count when whole.
    template <int order>
    int decodeGroups (const uint8_t* data, size_t at, size_t end, float* out, int count) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        int32_t x1 = 0, x2 = 0, x3 = 0;
        for (int start = 0; start < count; start += CompactSamples::groupSize)
        {
            const auto n = std::min (CompactSamples::groupSize, count - start);
            if (at >= end)
                return start;
            const int width = data[at++];
            const auto groupBytes = ((size_t) n * (size_t) width + 7) / 8;
            if (width > maxWidth || groupBytes > end - at)
                return start;

            const uint32_t mask = (uint32_t) ((1u << width) - 1u);
            const auto* group = data + at;
            size_t bit = 0;
            for (int i = 0; i < n; ++i)
            {
                // Inside the segment, and the 8 bytes past the last are padding.
                uint64_t word;
                std::memcpy (&word, group + (bit >> 3), sizeof (word));
                const auto residual = unzigzag ((uint32_t) (word >> (bit & 7)) & mask);
                bit += (size_t) width;

                // Clamped, so that damaged residuals can neither overflow the
                // prediction nor leave the 16-bit range.
                const auto v = std::clamp (predict (order, x1, x2, x3) + residual, (int32_t) -32768, (int32_t) 32767);
                out[start + i] = (float) v * scale;
                x3 = x2;
                x2 = x1;
                x1 = v;
            }
            at += groupBytes;
        }
        return count;
    }
} // namespace

bool CompactSamples::decodeSegment (int segment, float* out, int count) const noexcept
{
    const auto silenceFrom = [&] (int i)
    {
        std::fill (out + i, out + count, 0.0f);
        return false;
    };

    const auto limit = coded.size() >= padding ? coded.size() - padding : 0;
    if ((size_t) segment + 1 >= segmentStarts.size())
        return silenceFrom (0);
    const size_t begin = segmentStarts[(size_t) segment];
    const size_t end = segmentStarts[(size_t) segment + 1];
    if (begin >= end || end > limit)
        return silenceFrom (0);

    const auto* data = coded.data();
    int decoded = 0;
    switch (data[begin])
    {
        case 0:
            decoded = decodeGroups<0> (data, begin + 1, end, out, count);
            break;
        case 1:
            decoded = decodeGroups<1> (data, begin + 1, end, out, count);
            break;
        case 2:
            decoded = decodeGroups<2> (data, begin + 1, end, out, count);
            break;
        case 3:
            decoded = decodeGroups<3> (data, begin + 1, end, out, count);
            break;
        default:
            break;
    }
    return decoded == count || silenceFrom (decoded);
}

bool CompactSamples::decodeInto (juce::AudioBuffer<float>& buffer, int maxThreads) const
{
    buffer.setSize (numChannels, frames, false, false, true);
    const auto blocks = getNumBlocks();
    const auto segments = blocks * numChannels;
    if (segments == 0)
        return true;

    // Taken once: each call of getWritePointer marks the buffer, and threads
    // must not all write that flag.
    auto* const* channels = buffer.getArrayOfWritePointers();
    std::atomic<bool> whole { true };
    forEachSegment (segments,
                    maxThreads,
                    [&] (int s)
                    {
                        const auto first = s / numChannels * framesPerBlock;
                        const auto count = std::min (framesPerBlock, frames - first);
                        if (! decodeSegment (s, channels[s % numChannels] + first, count))
                            whole.store (false);
                    });
    return whole.load();
}
} // namespace alc
