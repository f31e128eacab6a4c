#pragma once

#include "webview/WebBrowserComponent.h"

namespace alc::webview
{
// The script that runs at the start of every document of the provider's
// origin, before the page's own scripts: window.__JUCE__.backend,
// initialisationData (every name an array of its values, in registration
// order), the registered event ids and the options' user scripts, the same
// objects JUCE 8 gives a page. The transport, window.__JUCE__.postMessage,
// is the platform's and is defined before this runs.
juce::String buildPageScript (const WebBrowserComponent::Options& options);

// A call that hands `payload` to the page's listeners of `eventId`.
juce::String buildEmitScript (const juce::Identifier& eventId, const juce::var& payload);
} // namespace alc::webview
