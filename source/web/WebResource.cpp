/*
 * Copies text or raw bytes into a WebResource, which then owns its body independently of the
 * source.
 */
#include "web/WebResource.h"

namespace alc
{
WebResource WebResource::fromText (const juce::String& text, const juce::String& mimeType)
{
    const auto* utf8 = reinterpret_cast<const std::byte*> (text.toRawUTF8());
    // The byte count leaves out the terminating null, so the body ends with the text.
    return { { utf8, utf8 + text.getNumBytesAsUTF8() }, mimeType };
}

WebResource WebResource::fromBytes (const juce::MemoryBlock& bytes, const juce::String& mimeType)
{
    const auto* begin = static_cast<const std::byte*> (bytes.getData());
    return { { begin, begin + bytes.getSize() }, mimeType };
}
} // namespace alc
