#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace alc
{
// What a preview render may be, judged from its header before any sample is
// decoded or any buffer allocated: a render longer than ten minutes is not a
// preview, nor one with more samples than ten minutes of stereo at 48 kHz, and
// an uncompressed file cannot hold more frames than its bytes.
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
// chunk ahead of the audio claims more bytes than the body holds is refused
// unread: the readers allocate and parse such chunks at the size they claim,
// hundreds of megabytes for a body of a few bytes.
std::unique_ptr<juce::AudioFormatReader> openRenderBody (juce::AudioFormatManager& formats,
                                                         std::unique_ptr<juce::InputStream> body);

// True when the reader's header describes audio within RenderLimits that
// sourceBytes (the whole file's size) can actually contain.
bool isPreviewableRender (const juce::AudioFormatReader& reader, size_t sourceBytes);
} // namespace alc
