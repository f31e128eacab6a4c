// settings.json as the disk holds it: loading never fails hard, settings
// saved and loaded again equal what was loaded (text in any script, tokens
// plain, protected or unopenable), and a file that is not a JSON object (an
// array, a number, broken text) survives the save as its .corrupt copy.

#include "FuzzSupport.h"
#include "settings/SettingsStore.h"
#include "settings/TokenProtection.h"
#include "json/JsonReader.h"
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
    const auto corruptCopy = file.getSiblingFile ("settings.json.corrupt");
    corruptCopy.deleteFile();
    file.replaceWithData (data, size); // no file at all when size is 0

    SettingsStore first (file, setting.protection);
    const auto loaded = alc::json::toText (first.toVar(), true);
    first.save();

    const auto parsed = alc::json::parse (data, size);
    if (size > 0 && (! parsed.has_value() || parsed->getDynamicObject() == nullptr))
    {
        juce::MemoryBlock kept;
        fuzzing::require (corruptCopy.loadFileAsData (kept) && kept == juce::MemoryBlock (data, size),
                          "a file that is no settings object is kept as its .corrupt copy");
    }

    const SettingsStore second (file, setting.protection);
    fuzzing::require (alc::json::toText (second.toVar(), true) == loaded,
                      "settings saved and loaded again equal what was loaded");
    return 0;
}
