#pragma once

#include <optional>
#include <vector>

namespace alc
{
// Windows only: the system's data protection (DPAPI, CryptProtectData) for the
// current user account. A sealed blob opens only for the user who sealed it,
// on that machine; nothing when the call fails or the blob was not sealed so.
std::optional<std::vector<unsigned char>> sealForCurrentUser (const std::vector<unsigned char>& plain);
std::optional<std::vector<unsigned char>> unsealForCurrentUser (const std::vector<unsigned char>& sealed);
} // namespace alc
