// Stored sign-in tokens: a protected text that the protection did not make
// never decodes, whether made up or a genuine one altered; a plain text is
// taken as it is.

#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "settings/TokenProtection.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace
{
struct Keys
{
    std::shared_ptr<alc::TokenProtection> protection;
    juce::String genuine;

    Keys()
    {
        const auto folder = juce::File (fuzzing::isolatedHome().string()).getChildFile ("tokens");
        folder.createDirectory();
        std::vector<std::unique_ptr<alc::TokenKeyStore>> stores;
        stores.push_back (alc::makeKeyFileStore (folder.getChildFile ("token.key")));
        protection = std::make_shared<alc::TokenProtection> (std::move (stores));
        genuine = protection->protect ("genuine-access-token").value_or ("");
        fuzzing::require (protection->unprotect (genuine) == juce::String ("genuine-access-token"),
                          "a genuine token decodes");
    }
};

void check (const Keys& keys, const std::string& bytes)
{
    // Stored tokens reach the protection as text read from JSON: UTF-8.
    if (! alc::utf8::isWellFormed (bytes.data(), bytes.size()) || bytes.find ('\0') != std::string::npos)
        return;

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    const auto opened = keys.protection->unprotect (text);

    if (! alc::TokenProtection::isProtected (text))
        fuzzing::require (opened == text, "a plain token is taken as it is");
    else if (text != keys.genuine)
        fuzzing::require (! opened.has_value(), "a token text the protection did not produce never decodes");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const Keys keys;
    FuzzedDataProvider input (data, size);

    if (input.ConsumeBool())
    {
        check (keys, input.ConsumeRemainingBytesAsString());
        return 0;
    }

    // The genuine token with some of its characters replaced, inserted or cut.
    auto altered = keys.genuine.toStdString();

    while (input.remaining_bytes() > 0 && ! altered.empty())
    {
        const auto at = input.ConsumeIntegralInRange<std::size_t> (0, altered.size() - 1);

        switch (input.ConsumeIntegralInRange (0, 2))
        {
            case 0:
                altered[at] = input.ConsumeIntegral<char>();
                break;
            case 1:
                altered.insert (at, 1, input.ConsumeIntegral<char>());
                break;
            default:
                altered.erase (at, input.ConsumeIntegralInRange<std::size_t> (1, altered.size() - at));
                break;
        }
    }

    check (keys, altered);
    return 0;
}
