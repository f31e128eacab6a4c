// Windows only: DPAPI for the current user, without a prompt.
#include "platform/DataProtection.h"

#include <windows.h>

#include <dpapi.h>

namespace alc
{
namespace
{
    // Sealed and opened under this description, so a blob sealed by another
    // program for the same user is not taken for ours.
    constexpr const wchar_t* blobDescription = L"Zarnu Plugin token key";

    DATA_BLOB blobOf (const std::vector<unsigned char>& bytes)
    {
        DATA_BLOB blob {};
        blob.cbData = static_cast<DWORD> (bytes.size());
        blob.pbData = const_cast<BYTE*> (bytes.data());
        return blob;
    }

    std::vector<unsigned char> takeResult (DATA_BLOB& result)
    {
        std::vector<unsigned char> bytes (result.pbData, result.pbData + result.cbData);
        SecureZeroMemory (result.pbData, result.cbData);
        LocalFree (result.pbData);
        return bytes;
    }
} // namespace

std::optional<std::vector<unsigned char>> sealForCurrentUser (const std::vector<unsigned char>& plain)
{
    auto input = blobOf (plain);
    DATA_BLOB output {};

    if (! CryptProtectData (&input, blobDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;

    return takeResult (output);
}

std::optional<std::vector<unsigned char>> unsealForCurrentUser (const std::vector<unsigned char>& sealed)
{
    if (sealed.empty())
        return std::nullopt;

    auto input = blobOf (sealed);
    DATA_BLOB output {};
    LPWSTR description = nullptr;

    if (! CryptUnprotectData (&input, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;

    const bool ours = description != nullptr && lstrcmpW (description, blobDescription) == 0;
    LocalFree (description);
    auto bytes = takeResult (output);

    if (! ours)
    {
        SecureZeroMemory (bytes.data(), bytes.size());
        return std::nullopt;
    }

    return bytes;
}
} // namespace alc
