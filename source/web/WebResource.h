#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace alc
{
// One answer to a web view resource request: the body and its MIME type.
// Same shape as JUCE 8's WebBrowserComponent::Resource.
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;

    static WebResource fromText (const juce::String& text, const juce::String& mimeType);
    static WebResource fromBytes (const juce::MemoryBlock& bytes, const juce::String& mimeType);
};
} // namespace alc
