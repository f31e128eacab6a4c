#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The MIME type the page's files are served with, by the text from the
// path's last "." (lower-cased); "application/octet-stream" when unknown.
juce::String mimeTypeForPath (const juce::String& path);
} // namespace alc
