#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
// The existing regular file that a request path names below root, or the
// empty file. The path may carry percent-escapes; after decoding it must
// stay inside root: absolute paths (leading "/" or "\", a drive prefix),
// ".." components and symbolic links that lead outside are refused.
juce::File findContainedFile (const juce::File& root, const juce::String& relativePath);

// "%xx" escapes decoded as UTF-8 ("+" stays "+"); false for a malformed
// escape, a NUL or bytes that are not well-formed UTF-8 (overlong forms and
// surrogates included).
bool percentDecodePath (const juce::String& encoded, juce::String& decoded);
} // namespace alc
