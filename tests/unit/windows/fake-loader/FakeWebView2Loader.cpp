// Stands in for WebView2Loader.dll in the tests, which cannot fetch the real
// one. Built once per behaviour (FAKE_LOADER_MODE):
//   1  no runtime installed: both exports answer "file not found";
//   2  a runtime is reported, but its environment fails to start (the
//      completion handler is called with an error, as the loader does);
//   3  neither export exists.
// Mode 2 also records what the caller had set up when it asked for the
// environment: the two process variables and the user data folder.
#include "webview/windows/WebView2Interfaces.h"

#include <cwchar>

namespace
{
wchar_t seenHostingMode[256];
wchar_t seenBrowserArguments[256];
wchar_t seenUserDataFolder[MAX_PATH];
int environmentRequests = 0;

void copy (wchar_t* to, std::size_t capacity, const wchar_t* from)
{
    std::wcsncpy (to, from != nullptr ? from : L"", capacity - 1);
    to[capacity - 1] = 0;
}
} // namespace

#if FAKE_LOADER_MODE == 1 || FAKE_LOADER_MODE == 2
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString (PCWSTR, LPWSTR* versionInfo)
{
    *versionInfo = nullptr;
#if FAKE_LOADER_MODE == 1
    return HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);
#else
    constexpr wchar_t version[] = L"120.0.2210.61";
    *versionInfo = static_cast<LPWSTR> (CoTaskMemAlloc (sizeof (version)));
    std::wmemcpy (*versionInfo, version, sizeof (version) / sizeof (wchar_t));
    return S_OK;
#endif
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions (
    PCWSTR,
    PCWSTR userDataFolder,
    IUnknown*,
    alc::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    ++environmentRequests;
    GetEnvironmentVariableW (L"COREWEBVIEW2_FORCED_HOSTING_MODE", seenHostingMode, 256);
    GetEnvironmentVariableW (L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", seenBrowserArguments, 256);
    copy (seenUserDataFolder, MAX_PATH, userDataFolder);
#if FAKE_LOADER_MODE == 1
    (void) handler;
    return HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);
#else
    handler->Invoke (HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND), nullptr);
    return S_OK;
#endif
}
#endif

// What the last environment request found: its count, then the variables
// and the folder, for the test to read back.
extern "C" __declspec(dllexport) int fakeLoaderSeen (const wchar_t** hostingMode,
                                                     const wchar_t** browserArguments,
                                                     const wchar_t** userDataFolder)
{
    *hostingMode = seenHostingMode;
    *browserArguments = seenBrowserArguments;
    *userDataFolder = seenUserDataFolder;
    return environmentRequests;
}
