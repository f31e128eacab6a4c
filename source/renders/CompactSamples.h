#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace alc
{
// 16-bit samples coded without loss in a fraction of their size, for renders
// kept in memory. Each channel of each block of framesPerBlock frames is a
// segment of its own: a fixed polynomial predictor (order 0 to 3, the one
// that fits the segment best) and its residuals bit-packed in groups of
// groupSize, each group at the width its largest residual needs. Segments
// decode independently, so a whole render decodes on a few threads at once,
// straight into the floats the engine plays.
class CompactSamples
{
public:
    static constexpr int framesPerBlock = 4096;
    static constexpr int groupSize = 32;

    CompactSamples() = default;

    // Rounds buffer's samples (every channel) to 16 bits, half away from
    // zero, clipped; not finite becomes silence. Then codes them, here alone
    // when maxThreads is 1, else with the module's shared workers beside.
    static CompactSamples fromBuffer (const juce::AudioBuffer<float>& buffer, int maxThreads = 4);
    // Codes samples given channel after channel, frames each.
    static CompactSamples fromSamples (const int16_t* samples, int frames, int numChannels, int maxThreads = 4);

    // The samples as floats (v / 32768), buffer resized to hold them. Decodes
    // as the coding does (maxThreads 1: here alone). A segment whose
    // bytes do not hold what its header says decodes as silence from there:
    // false then, and nothing is read or written outside the two buffers.
    bool decodeInto (juce::AudioBuffer<float>& buffer, int maxThreads = 4) const;

    int getNumFrames() const noexcept { return frames; }
    int getNumChannels() const noexcept { return numChannels; }
    int getNumBlocks() const noexcept { return (frames + framesPerBlock - 1) / framesPerBlock; }

    // What it holds in memory.
    size_t bytes() const noexcept { return coded.capacity() + segmentStarts.capacity() * sizeof (uint32_t); }

    // The coded form as it is kept, for tests that damage it: segment
    // (block * channels + channel) spans coded[starts[i]] to coded[starts[i + 1]].
    std::vector<uint8_t>& codedBytes() noexcept { return coded; }
    std::vector<uint32_t>& segmentOffsets() noexcept { return segmentStarts; }

private:
    // Fills x with segment's samples (at most framesPerBlock) and says how many.
    using SegmentSource = std::function<int (int segment, int16_t* x)>;
    static CompactSamples code (int frames, int numChannels, int maxThreads, const SegmentSource& segmentSamples);

    bool decodeSegment (int segment, float* out, int count) const noexcept;

    int frames = 0;
    int numChannels = 0;
    std::vector<uint8_t> coded; // every segment, then a few bytes of padding
    std::vector<uint32_t> segmentStarts; // one per segment, and the end
};
} // namespace alc
