#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace alc::webview
{
// The web engine's storage (local storage, caches): per user, made on first
// use and readable by its owner only. {data, cache}.
std::pair<juce::File, juce::File> webViewDataFolders();
} // namespace alc::webview
