#pragma once

#include "webview/windows/WebView2Interfaces.h"

#include <juce_core/juce_core.h>

namespace alc::webview
{
// WebView2Loader.dll, loaded at run time, and what it says about the
// runtime installed on this machine.
struct WebView2Runtime
{
    wv2::CreateEnvironmentWithOptionsFn createEnvironment = nullptr;
    juce::String version; // the installed runtime's, empty when there is none
    juce::String problem; // for the log, when there is no usable runtime

    bool isAvailable() const noexcept { return createEnvironment != nullptr && version.isNotEmpty(); }
};

// The loader is looked for only by full path: at `dllLocation` when given,
// else next to this module (a bare name would let the host's current folder
// supply a DLL of its choosing). A loader found stays loaded for the life of
// the process: environments and their callbacks may outlive any one window.
WebView2Runtime findWebView2Runtime (const juce::File& dllLocation);
} // namespace alc::webview
