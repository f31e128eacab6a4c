/*
 * Encrypts sign-in tokens into marked text and opens them again, and outside Windows also supplies
 * two homes for the key: a private file and the Secret Service. Both directions get their keys
 * from knownKeys(), which asks the stores in order on first use and remembers the answer for the
 * life of the object. protect() makes a new key only when that search found none, and encrypts
 * with the first key; unprotect() tries them in turn. The object's mutex covers the remembered
 * keys and the calls into the stores, which do no locking of their own.
 */
#include "settings/TokenProtection.h"

#include "core/Paths.h"

#include <sodium.h>

#include <string>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#if JUCE_GCC || JUCE_CLANG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <libsecret/secret.h>
#if JUCE_GCC || JUCE_CLANG
#pragma GCC diagnostic pop
#endif
#endif

namespace alc
{
namespace
{
    // Text without this marker passes through unprotect() as a plain token, so changing it would
    // make values already stored come back still encrypted.
    constexpr const char* protectedPrefix = "zp1:";
    constexpr int base64Variant = sodium_base64_VARIANT_ORIGINAL;
    // Binds the ciphertext to its purpose, so a blob made for something
    // else under the same key never opens as a token.
    constexpr unsigned char associatedData[] = "zarnu-token-v1";
    // A blob is nonce (24 bytes), ciphertext as long as the token, then tag (16 bytes). A 10-byte
    // token gives 50 bytes, 68 base64 characters, and 72 with the marker.
    constexpr size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr size_t tagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

    // The cipher takes the key as a bare pointer and reads its own key length from it, so a
    // different TokenKey size must not compile.
    static_assert (crypto_aead_xchacha20poly1305_ietf_KEYBYTES == std::tuple_size_v<TokenKey>);

    std::string toBase64 (const unsigned char* data, size_t size)
    {
        // The encoded length counts a closing NUL, which the resize below cuts off: 32 key bytes
        // need a 45-byte buffer and give 44 characters.
        std::string text (sodium_base64_ENCODED_LEN (size, base64Variant), '\0');
        sodium_bin2base64 (text.data(), text.size(), data, size, base64Variant);
        text.resize (std::char_traits<char>::length (text.c_str()));
        return text;
    }

    std::optional<std::vector<unsigned char>> fromBase64 (const std::string& text)
    {
        // Decoding never yields more bytes than there are characters; the extra byte keeps the
        // buffer from being empty for an empty text.
        std::vector<unsigned char> bytes (text.size() + 1);
        size_t size = 0;

        // No ignored characters and no end pointer are passed, so the whole text must be valid
        // base64: a space, a line break or trailing characters make it fail.
        if (sodium_base642bin (
                bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr, base64Variant)
            != 0)
            return std::nullopt;

        bytes.resize (size);
        return bytes;
    }

#if ! JUCE_WINDOWS
    //======================================================================
    class KeyFileStore final : public TokenKeyStore
    {
    public:
        explicit KeyFileStore (const juce::File& keyFile) : path (keyFile.getFullPathName().toStdString()) {}

        std::vector<TokenKey> find() override
        {
            if (auto key = read())
                return { *key };

            return {};
        }

        // The returned key can differ from the one passed in: if another process linked its file
        // first, its key is read back, and the caller has to use that one.
        std::optional<TokenKey> add (const TokenKey& key) override
        {
            // Another instance may be creating the folder at this moment.
            const auto folder = juce::File (path).getParentDirectory();
            folder.createDirectory();

            if (! folder.isDirectory())
                return std::nullopt;

            // Written whole under a private temporary name (mkstemp: 0600,
            // O_EXCL), then linked in, so the key file never exists half
            // written and an existing one is never replaced by a rival.
            auto temporary = path + ".XXXXXX";
            // mkstemp() replaces the X characters in place, so `temporary` holds the real name
            // from here on. It lies beside the key file because link() and rename() work only
            // within one file system.
            const int fd = mkstemp (temporary.data());

            if (fd < 0)
                return std::nullopt;

            // The bytes are flushed to disk before the file gets its final name, so that name
            // should not outlive a crash with missing contents.
            const bool written = writeAll (fd, key.data(), key.size()) && fsync (fd) == 0;
            close (fd);

            std::optional<TokenKey> result;

            if (written)
            {
                // Unlike rename(), link() fails with EEXIST when the name is taken, which is how a
                // rival's key is noticed instead of overwritten.
                if (link (temporary.c_str(), path.c_str()) == 0)
                    result = key;
                else if (errno == EEXIST)
                    result = read();

                // A damaged key file (wrong size) opens nothing: replace it
                // so that tokens can be kept again.
                if (! result && isDamaged() && rename (temporary.c_str(), path.c_str()) == 0)
                    return key;
            }

            // Also runs after a successful link(): the file then has two names and only the
            // temporary one goes. The rename above returns early because its temporary name no
            // longer exists.
            unlink (temporary.c_str());
            return result;
        }

    private:
        static bool writeAll (int fd, const unsigned char* data, size_t size)
        {
            // write() may take only part of the data: if it takes 20 of 32 bytes, the next round
            // offers the remaining 12.
            while (size > 0)
            {
                const auto n = ::write (fd, data, size);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    return false;

                data += n;
                size -= (size_t) n;
            }

            return true;
        }

        std::optional<TokenKey> read() const
        {
            // O_NOFOLLOW makes the open fail if the key file itself is a symbolic link, and
            // O_CLOEXEC keeps the descriptor out of programs the process starts.
            const int fd = open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

            if (fd < 0)
                return std::nullopt;

            std::optional<TokenKey> result;
            struct stat info
            {
            };

            // The checks use the open descriptor, not the path, so the file checked is the file
            // read even if the name is swapped meanwhile. The mode test below looks at the group
            // and other bits: 0644 leaves 044 and is narrowed to 0600, while 0600 leaves 0.
            if (fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == geteuid()
                && info.st_size == (off_t) sizeof (TokenKey))
            {
                // Someone widened the permissions: narrow them again.
                if ((info.st_mode & 077) != 0)
                    fchmod (fd, S_IRUSR | S_IWUSR);

                TokenKey key {};
                size_t got = 0;

                while (got < key.size())
                {
                    const auto n = ::read (fd, key.data() + got, key.size() - got);

                    if (n < 0 && errno == EINTR)
                        continue;

                    // End of file or an error before 32 bytes leaves `got` short, so no partly
                    // filled key is returned.
                    if (n <= 0)
                        break;

                    got += (size_t) n;
                }

                if (got == key.size())
                    result = key;

                sodium_memzero (key.data(), key.size());
            }

            close (fd);
            return result;
        }

        // Our own regular file of the wrong size; links and others' files
        // are left alone.
        bool isDamaged() const
        {
            struct stat info
            {
            };

            // lstat() does not follow links, so a link is not a regular file here. A file of the
            // right size that read() could not open does not count as damaged either, so add()
            // never replaces a key that may still be good: 0 bytes is damaged, 32 unreadable bytes
            // are not.
            return lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == geteuid()
                   && info.st_size != (off_t) sizeof (TokenKey);
        }

        std::string path;
    };

    //======================================================================
    // Cancels a GIO request once its time is up; destruction ends the watch.
    class Deadline
    {
    public:
        // The time runs from construction and covers every request given this cancellable, so
        // connecting and then searching share one timeoutMs.
        explicit Deadline (int timeoutMs) : cancellable (g_cancellable_new())
        {
            try
            {
                watchdog = std::thread (
                    [this, timeoutMs]
                    {
                        std::unique_lock<std::mutex> guard (mutex);

                        // The predicate covers spurious wake-ups and a destructor that finished
                        // before this thread began to wait. It comes back false only when the time
                        // ran out with the work still open.
                        if (! finishedCondition.wait_for (
                                guard, std::chrono::milliseconds (timeoutMs), [this] { return finished; }))
                            g_cancellable_cancel (cancellable);
                    });
            }
            catch (const std::system_error&)
            {
                // Without a watch the request could wait for ever: it fails at once.
                g_cancellable_cancel (cancellable);
            }
        }

        ~Deadline()
        {
            {
                // Set under the mutex so the change cannot slip between the watchdog's check and
                // its wait, where the notification would be missed.
                const std::lock_guard<std::mutex> guard (mutex);
                finished = true;
            }

            finishedCondition.notify_all();
            // The join comes before the unref because the watchdog may still be using the
            // cancellable. There is nothing to join when the thread could not be started.
            if (watchdog.joinable())
                watchdog.join();
            g_object_unref (cancellable);
        }

        GCancellable* get() const { return cancellable; }

    private:
        GCancellable* cancellable;
        std::mutex mutex;
        std::condition_variable finishedCondition;
        bool finished = false;
        std::thread watchdog; // started in the constructor, once the members above exist

        JUCE_DECLARE_NON_COPYABLE (Deadline)
    };

    const SecretSchema& keySchema()
    {
        // Items are matched by the schema name and the attribute, so changing either would leave
        // keys already stored unfound. The null name ends the attribute list.
        static const SecretSchema schema {
            "com.zarnu.plugin.TokenKey",
            SECRET_SCHEMA_NONE,
            { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        };
        return schema;
    }

    // The caller owns the returned table and releases it with g_hash_table_unref().
    GHashTable* keyAttributes() { return secret_attributes_build (&keySchema(), "purpose", "token-key", nullptr); }

    class SecretServiceStore final : public TokenKeyStore
    {
    public:
        explicit SecretServiceStore (int timeout) : timeoutMs (timeout) {}

        std::vector<TokenKey> find() override
        {
            std::vector<TokenKey> found;
            Deadline deadline (timeoutMs);
            auto* service = connect (deadline);

            if (service == nullptr)
                return found;

            GError* error = nullptr;
            auto* attributes = keyAttributes();
            // No SECRET_SEARCH_UNLOCK: items in a locked collection stay
            // closed rather than raising an unlock prompt.
            auto* items =
                secret_service_search_sync (service,
                                            &keySchema(),
                                            attributes,
                                            (SecretSearchFlags) (SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            deadline.get(),
                                            &error);
            g_hash_table_unref (attributes);

            // After an error connect() refuses at once, so a service that timed out costs no
            // second wait. An empty GList is a null pointer, so the loop below then simply does
            // not run.
            if (error != nullptr)
            {
                usable = false;
                g_error_free (error);
            }

            for (auto* item = items; item != nullptr; item = item->next)
            {
                // Null when the secret was not loaded, as for an item in a locked collection; such
                // an item is skipped.
                if (auto* value = secret_item_get_secret (SECRET_ITEM (item->data)))
                {
                    gsize length = 0;
                    const auto* text = secret_value_get (value, &length);

                    if (auto key = decode (std::string (text, length)))
                        found.push_back (*key);

                    secret_value_unref (value);
                }
            }

            g_list_free_full (items, g_object_unref);
            g_object_unref (service);
            return found;
        }

        std::optional<TokenKey> add (const TokenKey& key) override
        {
            Deadline deadline (timeoutMs);
            auto* service = connect (deadline);

            if (service == nullptr)
                return std::nullopt;

            std::optional<TokenKey> result;
            GError* error = nullptr;
            // Without a default collection this gives null and no error: nothing is kept here, but
            // the service stays usable.
            auto* collection = secret_collection_for_alias_sync (
                service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error);

            // A locked collection would need a prompt to write into: leave
            // the key to the next store.
            if (collection != nullptr && ! secret_collection_get_locked (collection))
            {
                // Stored as base64 text, which decode() reverses. The secret value takes its own
                // copy, so the local text can be wiped straight away.
                auto encoded = toBase64 (key.data(), key.size());
                auto* value = secret_value_new (encoded.c_str(), -1, "text/plain");
                sodium_memzero (encoded.data(), encoded.size());
                auto* attributes = keyAttributes();
                // An existing item with the same attributes is not replaced, so tokens under its
                // key can still be opened; find() collects all matches.
                auto* item = secret_item_create_sync (collection,
                                                      &keySchema(),
                                                      attributes,
                                                      "Zarnu Plugin sign-in key",
                                                      value,
                                                      SECRET_ITEM_CREATE_NONE,
                                                      deadline.get(),
                                                      &error);
                g_hash_table_unref (attributes);
                secret_value_unref (value);

                if (item != nullptr)
                {
                    result = key;
                    g_object_unref (item);
                }
            }

            if (error != nullptr)
            {
                usable = false;
                g_error_free (error);
            }

            if (collection != nullptr)
                g_object_unref (collection);

            g_object_unref (service);
            return result;
        }

    private:
        // Gives a reference the caller must release, or null. A missing bus address leaves
        // `usable` as it is, while a failed connection clears it for good. The flag needs no lock
        // because TokenProtection calls its stores under its own mutex.
        SecretService* connect (const Deadline& deadline)
        {
            const auto* bus = std::getenv ("DBUS_SESSION_BUS_ADDRESS");

            if (! usable || bus == nullptr || *bus == 0)
                return nullptr;

            GError* error = nullptr;
            auto* service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);

            if (service == nullptr)
                usable = false;

            if (error != nullptr)
                g_error_free (error);

            return service;
        }

        // Accepts only base64 of exactly 32 bytes, so a foreign or damaged entry is passed over
        // instead of becoming a wrong key.
        static std::optional<TokenKey> decode (const std::string& text)
        {
            auto bytes = fromBase64 (text);

            if (! bytes || bytes->size() != sizeof (TokenKey))
                return std::nullopt;

            TokenKey key {};
            std::copy (bytes->begin(), bytes->end(), key.begin());
            sodium_memzero (bytes->data(), bytes->size());
            return key;
        }

        int timeoutMs;
        bool usable = true;
    };
#endif
} // namespace

#if ! JUCE_WINDOWS
//==========================================================================
std::unique_ptr<TokenKeyStore> makeKeyFileStore (const juce::File& file)
{
    return std::make_unique<KeyFileStore> (file);
}

std::unique_ptr<TokenKeyStore> makeSecretServiceStore (int timeoutMs)
{
    return std::make_unique<SecretServiceStore> (timeoutMs);
}
#endif

juce::File defaultTokenKeyFile() { return paths::productDataFolder().getChildFile (paths::tokenKeyFileName); }

//==========================================================================
TokenProtection::TokenProtection (std::vector<std::unique_ptr<TokenKeyStore>> keyStores)
    : stores (std::move (keyStores))
{
    // Safe to call repeatedly and from several threads.
    cryptoReady = sodium_init() >= 0;
}

TokenProtection::~TokenProtection()
{
    if (keys)
        for (auto& key : *keys)
            sodium_memzero (key.data(), key.size());
}

std::shared_ptr<TokenProtection> TokenProtection::forCurrentUser()
{
    // Building the instance asks no store; the first token to be protected or opened does. Store
    // order matters, since the first key found is the one that encrypts.
    static const auto instance = []
    {
        std::vector<std::unique_ptr<TokenKeyStore>> keyStores;
#if JUCE_WINDOWS
        keyStores.push_back (makeSealedKeyFileStore (defaultTokenKeyFile()));
#else
        keyStores.push_back (makeSecretServiceStore (1000));
        keyStores.push_back (makeKeyFileStore (defaultTokenKeyFile()));
#endif
        return std::make_shared<TokenProtection> (std::move (keyStores));
    }();

    return instance;
}

bool TokenProtection::isProtected (const juce::String& stored) { return stored.startsWith (protectedPrefix); }

// The caller must hold `lock`. The list is created before the search, so an empty result is
// remembered too and the stores are not searched again.
const std::vector<TokenKey>& TokenProtection::knownKeys()
{
    if (! keys)
    {
        keys.emplace();

        for (auto& store : stores)
            for (auto& key : store->find())
                keys->push_back (key);
    }

    return *keys;
}

std::optional<juce::String> TokenProtection::protect (const juce::String& token)
{
    // Comes before the other checks, so clearing a token succeeds even without a key or a working
    // libsodium.
    if (token.isEmpty())
        return juce::String();

    if (! cryptoReady)
        return std::nullopt;

    const std::lock_guard<std::mutex> guard (lock);

    if (knownKeys().empty())
    {
        TokenKey fresh {};
        randombytes_buf (fresh.data(), fresh.size());
        std::optional<TokenKey> kept;

        // The first store that returns a key ends the loop; later stores are asked only when
        // earlier ones cannot keep one.
        for (auto& store : stores)
            if ((kept = store->add (fresh)))
                break;

        sodium_memzero (fresh.data(), fresh.size());

        // A key no store kept would be gone after this session and its tokens with it, so nothing
        // is encrypted. The list stays empty, and the next call tries again with a new key.
        if (! kept)
            return std::nullopt;

        // `kept`, not `fresh`: add() may have returned another process's key, and a token
        // encrypted with the discarded one could not be opened later.
        keys->push_back (*kept);
    }

    const auto& key = keys->front();
    const auto* plain = reinterpret_cast<const unsigned char*> (token.toRawUTF8());
    const auto plainSize = token.getNumBytesAsUTF8();

    std::vector<unsigned char> blob (nonceBytes + plainSize + tagBytes);
    // Each call draws a new nonce, since repeating one under the same key would break the cipher's
    // protection. It is stored in front of the ciphertext, where unprotect() reads it, and makes
    // equal tokens give different texts.
    randombytes_buf (blob.data(), nonceBytes);
    unsigned long long cipherSize = 0;
    // The associated data is passed with sizeof, so its closing NUL counts (15 bytes). unprotect()
    // must pass exactly the same bytes or no token opens.
    crypto_aead_xchacha20poly1305_ietf_encrypt (blob.data() + nonceBytes,
                                                &cipherSize,
                                                plain,
                                                plainSize,
                                                associatedData,
                                                sizeof (associatedData),
                                                nullptr,
                                                blob.data(),
                                                key.data());

    return juce::String (protectedPrefix) + juce::String (toBase64 (blob.data(), nonceBytes + (size_t) cipherSize));
}

std::optional<juce::String> TokenProtection::unprotect (const juce::String& stored)
{
    if (! isProtected (stored))
        return stored;

    const auto blob =
        fromBase64 (stored.substring ((int) std::char_traits<char>::length (protectedPrefix)).toStdString());

    // The length test also keeps the unsigned subtraction below from wrapping: 39 bytes are
    // refused, while 40 is the shortest possible blob, with an empty token inside.
    if (! cryptoReady || ! blob || blob->size() < nonceBytes + tagBytes)
        return std::nullopt;

    const std::lock_guard<std::mutex> guard (lock);
    // One byte more than the token needs, so the buffer is not empty even for a 40-byte blob; a
    // 50-byte blob gets 11.
    std::vector<unsigned char> plain (blob->size() - nonceBytes - tagBytes + 1);

    for (const auto& key : knownKeys())
    {
        unsigned long long plainSize = 0;

        // The tag is verified as part of decryption, so a wrong key or altered data gives a
        // non-zero result, never garbled text, and the next key is tried.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt (plain.data(),
                                                        &plainSize,
                                                        nullptr,
                                                        blob->data() + nonceBytes,
                                                        blob->size() - nonceBytes,
                                                        associatedData,
                                                        sizeof (associatedData),
                                                        blob->data(),
                                                        key.data())
            == 0)
        {
            // The length is passed explicitly because decryption adds no closing NUL. The string
            // holds its own copy, so the buffer can be wiped before returning.
            auto token = juce::String::fromUTF8 (reinterpret_cast<const char*> (plain.data()), (int) plainSize);
            sodium_memzero (plain.data(), plain.size());
            return token;
        }
    }

    // Nothing, rather than an empty string, lets the caller tell a token that cannot be opened
    // from one that is empty.
    return std::nullopt;
}
} // namespace alc
