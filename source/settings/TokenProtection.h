#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace alc
{
// The per-user secret that sign-in tokens are encrypted with.
using TokenKey = std::array<unsigned char, 32>;

// A place that keeps the per-user key.
class TokenKeyStore
{
public:
    virtual ~TokenKeyStore() = default;

    // Every key this store holds, in the order to try them; empty when it
    // holds none or cannot be reached.
    virtual std::vector<TokenKey> find() = 0;

    // Keeps `key` unless the store already holds one (for instance written
    // by another process a moment ago); returns the key now held, or nothing
    // when this store cannot keep a key.
    virtual std::optional<TokenKey> add (const TokenKey& key) = 0;
};

#if JUCE_WINDOWS
// The key sealed with the system's data protection for the current user
// (DPAPI), in a file created complete or not at all.
std::unique_ptr<TokenKeyStore> makeSealedKeyFileStore (const juce::File& file);
#else
// The fallback: 32 raw bytes in a file readable by the user alone (0600),
// created complete or not at all, never read through a symbolic link.
std::unique_ptr<TokenKeyStore> makeKeyFileStore (const juce::File& file);

// The desktop's Secret Service through libsecret. Asked only when a session
// bus is configured; never unlocks a collection (so never prompts); every
// request is cancelled after timeoutMs, and a service that fails once is not
// asked again by this store.
std::unique_ptr<TokenKeyStore> makeSecretServiceStore (int timeoutMs);
#endif

// ~/.config/ZarnuPlugin/token.key (%APPDATA%\ZarnuPlugin\token.key on Windows)
juce::File defaultTokenKeyFile();

// Authenticated encryption (XChaCha20-Poly1305) of tokens with the per-user
// key. The protected text form is "zp1:" + base64 (nonce | ciphertext), so
// it can be told from a plain token stored by an older build.
// Thread-safe.
class TokenProtection
{
public:
    // Keys are looked for in every store; the first store that yields one
    // or accepts a new one provides the key that protects.
    explicit TokenProtection (std::vector<std::unique_ptr<TokenKeyStore>> stores);
    ~TokenProtection();

    // Process-wide: Secret Service first (when a session bus is set), then
    // the key file; on Windows the sealed key file alone.
    static std::shared_ptr<TokenProtection> forCurrentUser();

    static bool isProtected (const juce::String& stored);

    // An empty token stays empty; nothing when no key can be had.
    std::optional<juce::String> protect (const juce::String& token);

    // A plain (unmarked) value is returned as it is; a protected one that no
    // key opens (other user's file, tampered) gives nothing.
    std::optional<juce::String> unprotect (const juce::String& stored);

private:
    const std::vector<TokenKey>& knownKeys();

    std::mutex lock;
    std::vector<std::unique_ptr<TokenKeyStore>> stores;
    std::optional<std::vector<TokenKey>> keys;
    bool cryptoReady = true;

    JUCE_DECLARE_NON_COPYABLE (TokenProtection)
};
} // namespace alc
