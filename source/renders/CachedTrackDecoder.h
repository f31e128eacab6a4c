#pragma once

#include "renders/RenderDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace alc
{
enum class CachedTrackDecode
{
    decoded,
    refused, // no reader, a header that is not previewable (judgeRenderHeader), or a failed read
    cancelled
};

// Decodes a downloaded render body that reader (null when no format took it)
// reads, for the prefetch cache. The header is judged by isPreviewableRender
// (the loader's judgement too) before the buffer is made; the samples are
// read in blocks, with cancelled checked between them. track is set only when
// the result is decoded.
CachedTrackDecode decodeCachedTrack (juce::AudioFormatReader* reader,
                                     size_t bodyBytes,
                                     const std::atomic<bool>& cancelled,
                                     DecodedAudio& track);
} // namespace alc
