// Windows only: the token key kept in a file, sealed with DPAPI for the user.
#include "platform/DataProtection.h"
#include "settings/TokenProtection.h"

#include <windows.h>

#include <sodium.h>

namespace alc
{
namespace
{
    // A sealed 32-byte key takes a few hundred bytes; anything far larger is not ours.
    constexpr juce::int64 largestSealedFile = 16 * 1024;

    class SealedKeyFileStore final : public TokenKeyStore
    {
    public:
        explicit SealedKeyFileStore (const juce::File& keyFile) : file (keyFile) {}

        std::vector<TokenKey> find() override
        {
            if (auto key = read())
                return { *key };

            return {};
        }

        std::optional<TokenKey> add (const TokenKey& key) override
        {
            // Another instance may be creating the folder at this moment.
            const auto folder = file.getParentDirectory();
            folder.createDirectory();

            if (! folder.isDirectory())
                return std::nullopt;

            const auto sealed = sealForCurrentUser ({ key.begin(), key.end() });

            if (! sealed)
                return std::nullopt;

            // Written whole under a name of its own, then moved into place
            // without replacing: the key file never exists half written, and
            // of two rivals the first one's key is the one both keep.
            const auto temporary = folder.getChildFile (file.getFileName() + "." + juce::Uuid().toString() + ".tmp");

            if (! writeNew (temporary, *sealed))
                return std::nullopt;

            std::optional<TokenKey> result;
            const auto from = temporary.getFullPathName(), to = file.getFullPathName();

            if (MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), MOVEFILE_WRITE_THROUGH))
                return key;

            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
            {
                result = read();

                // Sealing works, yet the file there opens nothing: it is
                // damaged, so it is replaced and tokens can be kept again.
                if (! result
                    && MoveFileExW (from.toWideCharPointer(),
                                    to.toWideCharPointer(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    return key;
            }

            temporary.deleteFile();
            return result;
        }

    private:
        static bool writeNew (const juce::File& target, const std::vector<unsigned char>& bytes)
        {
            const auto handle = CreateFileW (target.getFullPathName().toWideCharPointer(),
                                             GENERIC_WRITE,
                                             0,
                                             nullptr,
                                             CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL,
                                             nullptr);

            if (handle == INVALID_HANDLE_VALUE)
                return false;

            DWORD written = 0;
            const bool whole = WriteFile (handle, bytes.data(), static_cast<DWORD> (bytes.size()), &written, nullptr)
                               && written == bytes.size() && FlushFileBuffers (handle);
            CloseHandle (handle);

            if (! whole)
                target.deleteFile();

            return whole;
        }

        std::optional<TokenKey> read() const
        {
            if (! file.existsAsFile() || file.getSize() > largestSealedFile)
                return std::nullopt;

            juce::MemoryBlock data;

            if (! file.loadFileAsData (data))
                return std::nullopt;

            const auto* begin = static_cast<const unsigned char*> (data.getData());
            auto plain = unsealForCurrentUser ({ begin, begin + data.getSize() });

            if (! plain)
                return std::nullopt;

            std::optional<TokenKey> result;

            if (plain->size() == std::tuple_size_v<TokenKey>)
            {
                result.emplace();
                std::copy (plain->begin(), plain->end(), result->begin());
            }

            sodium_memzero (plain->data(), plain->size());
            return result;
        }

        juce::File file;
    };
} // namespace

std::unique_ptr<TokenKeyStore> makeSealedKeyFileStore (const juce::File& file)
{
    return std::make_unique<SealedKeyFileStore> (file);
}
} // namespace alc
