/*
 * Finds the loader DLL, loads it, fetches two functions from it and asks one of them for the
 * installed runtime's version. Each step depends on the one before, and the first that fails
 * returns a result holding only a description of the problem.
 */
#include "webview/windows/WebView2Runtime.h"

#include "webview/windows/ComHandler.h"

namespace alc::webview
{
namespace
{
    constexpr const char* loaderFileName = "WebView2Loader.dll";

    juce::File loaderFile (const juce::File& dllLocation)
    {
        // A default-constructed File means that the caller named no location.
        if (dllLocation != juce::File())
            return dllLocation;
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (loaderFileName);
    }
} // namespace

WebView2Runtime findWebView2Runtime (const juce::File& dllLocation)
{
    WebView2Runtime runtime;
    const auto file = loaderFile (dllLocation);
    if (! file.existsAsFile())
    {
        runtime.problem = juce::String (loaderFileName) + " not found at " + file.getFullPathName();
        return runtime;
    }

    // Never freed: see the header.
    auto* module = LoadLibraryExW (file.getFullPathName().toWideCharPointer(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
    {
        runtime.problem = juce::String::formatted (
            "%s could not be loaded (error %lu)", loaderFileName, static_cast<unsigned long> (GetLastError()));
        return runtime;
    }

    // Going through void* avoids GCC's warning about casts between unlike function types.
    auto* create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn> (
        reinterpret_cast<void*> (GetProcAddress (module, "CreateCoreWebView2EnvironmentWithOptions")));
    auto* getVersion = reinterpret_cast<wv2::GetAvailableBrowserVersionStringFn> (
        reinterpret_cast<void*> (GetProcAddress (module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (create == nullptr || getVersion == nullptr)
    {
        runtime.problem = juce::String (loaderFileName) + " lacks the functions it should export";
        return runtime;
    }

    wv2::CoString version;
    const auto result = getVersion (nullptr, version.put());
    // A call can succeed and still yield no version; the message then shows 0x00000000. A missing
    // file shows as 0x80070002.
    if (FAILED (result) || version.get() == nullptr || *version.get() == 0)
    {
        runtime.problem =
            juce::String::formatted ("no WebView2 runtime is installed (0x%08lx)", static_cast<unsigned long> (result));
        return runtime;
    }

    // Set only here, so isAvailable() stays false after every early return.
    runtime.createEnvironment = create;
    runtime.version = juce::String (version.get());
    return runtime;
}
} // namespace alc::webview
