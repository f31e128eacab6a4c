// settings.json as the disk holds it: loading never fails hard, and settings
// saved and loaded again equal what was loaded (text in any script, tokens
// plain, protected or unopenable).

#include "FuzzSupport.h"
#include "settings/SettingsStore.h"
#include "settings/TokenProtection.h"
#include "json/JsonWriter.h"

namespace
{
struct Setting
{
    juce::File folder;
    std::shared_ptr<alc::TokenProtection> protection;

    Setting()
    {
        folder = juce::File (fuzzing::isolatedHome().string()).getChildFile ("settings");
        folder.createDirectory();
        std::vector<std::unique_ptr<alc::TokenKeyStore>> stores;
        stores.push_back (alc::makeKeyFileStore (folder.getChildFile ("token.key")));
        protection = std::make_shared<alc::TokenProtection> (std::move (stores));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const Setting setting;
    const auto file = setting.folder.getChildFile ("settings.json");
    file.replaceWithData (data, size);

    SettingsStore first (file, setting.protection);
    const auto loaded = alc::json::toText (first.toVar(), true);
    first.save();

    const SettingsStore second (file, setting.protection);
    fuzzing::require (alc::json::toText (second.toVar(), true) == loaded,
                      "settings saved and loaded again equal what was loaded");
    return 0;
}
