#pragma once

#include <juce_core/juce_core.h>

namespace alc::webview
{
// A text/uri-list of the files as drop targets expect it: one "file://" URI
// per absolute path, its UTF-8 bytes percent-encoded except the unreserved
// characters and "/", each line ended by CR LF.
juce::String fileUriList (const juce::StringArray& absolutePaths);
} // namespace alc::webview
