// Windows only: the host executable's ProductVersion from its version resource.
#include "platform/HostVersion.h"

#include <windows.h>

#include <vector>

namespace alc
{
// Each step that fails returns a default HostVersion, so a caller gets a value rather than an
// error.
HostVersion readHostVersion()
{
    const auto path = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();

    if (path.isEmpty())
        return {};

    // The wide text lives in storage that belongs to path, so path must stay alive and unchanged
    // while widePath is used.
    const auto widePath = path.toWideCharPointer();
    DWORD handle = 0;
    const auto size = GetFileVersionInfoSizeW (widePath, &handle);

    if (size == 0)
        return {};

    std::vector<BYTE> info (size, 0);

    if (! GetFileVersionInfoW (widePath, 0, size, info.data()))
        return {};

    void* translation = nullptr;
    UINT translationBytes = 0;

    // Four bytes are one language and code page pair, the two WORDs read below. Further pairs are
    // ignored.
    if (! VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation", &translation, &translationBytes)
        || translation == nullptr || translationBytes < 4)
        return {};

    const auto* codes = static_cast<const WORD*> (translation);
    wchar_t key[64] = {};
    // Codes 0x0409 and 0x04b0 give the block name 040904b0; the zero padding matters because the
    // name has eight digits.
    swprintf_s (key, L"\\StringFileInfo\\%04x%04x\\ProductVersion", codes[0], codes[1]);

    void* value = nullptr;
    UINT valueChars = 0;

    if (! VerQueryValueW (info.data(), key, &value, &valueChars) || value == nullptr || valueChars == 0)
        return {};

    // The length counts the terminating NUL when the resource has one.
    const auto* text = static_cast<const wchar_t*> (value);
    auto length = (size_t) valueChars;

    // For "12.1" stored with its NUL, valueChars is 5 and length ends at 4.
    while (length > 0 && text[length - 1] == 0)
        --length;

    return parseProductVersion (juce::String (text, length));
}
} // namespace alc
