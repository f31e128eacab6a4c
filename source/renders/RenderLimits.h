#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace alc
{
// What a preview render may be, judged from its header before any sample is
// decoded or any buffer allocated: a render longer than ten minutes is not a
// preview, nor one with more samples than ten minutes of stereo at 48 kHz, and
// an uncompressed file cannot hold more frames than its audio chunk's bytes.
struct RenderLimits
{
    static constexpr double maxSeconds = 600.0;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr int maxChannels = 8;
    // Ten minutes of stereo at 48 kHz: the most audio one render may decode to,
    // whatever its rate and channel count claim.
    static constexpr juce::int64 maxDecodedSamples = 600LL * 48000LL * 2LL;
};

// A reader for a render body with formats, or null. A WAV or AIFF body whose
// chunk ahead of the audio claims more bytes than the body holds, or that
// holds two audio chunks, is refused unread: the readers allocate and parse
// such chunks at the size they claim, hundreds of megabytes for a body of a
// few bytes.
std::unique_ptr<juce::AudioFormatReader> openRenderBody (juce::AudioFormatManager& formats,
                                                         std::unique_ptr<juce::InputStream> body);

// What a render's header says of it, judged before any sample is read.
enum class RenderHeader
{
    previewable,
    unreadable, // no rate, channels or frames a preview can have, or samples the reader cannot decode
    tooLong, // beyond RenderLimits
    truncated // an uncompressed header counts more frames than its audio chunk holds (a cut download)
};

// Judges the header of a reader that openRenderBody made, with sourceBytes
// the size of its body (-1 when unknown). A WAV or AIFF is previewable only
// with 8, 16, 24 or 32-bit integer samples or 32-bit floats (what the readers
// decode), and with every frame its header counts inside the bytes of its
// audio chunk that actually arrived (for an AIFF, after its offset and block
// size): never padding, never the bytes of the chunk after it.
RenderHeader judgeRenderHeader (const juce::AudioFormatReader& reader, juce::int64 sourceBytes);

// judgeRenderHeader (reader, sourceBytes) == RenderHeader::previewable.
bool isPreviewableRender (const juce::AudioFormatReader& reader, size_t sourceBytes);
} // namespace alc
