#include "settings/SettingsStore.h"

#include "core/Paths.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

namespace
{
// A text field: null counts as missing; objects and arrays, which have no
// text of their own, become their JSON text.
juce::String readText (const juce::var& settings, const char* key, const juce::String& fallback)
{
    const auto* object = settings.getDynamicObject();

    if (object == nullptr || ! object->hasProperty (key))
        return fallback;

    const auto& value = object->getProperty (key);

    if (value.isVoid() || value.isUndefined())
        return fallback;

    if (value.isObject() || value.isArray())
        return alc::json::toText (value, true);

    return value.toString();
}

constexpr double minUiScale = 0.5;
constexpr double maxUiScale = 3.0;
constexpr int maxThemeLength = 40;

// A size factor, or 0 when the value is none.
double readUiScale (const juce::var& object, const char* key)
{
    const auto& value = object.getProperty (key, {});
    if (! (value.isDouble() || value.isInt() || value.isInt64()))
        return 0.0;
    const auto factor = static_cast<double> (value);
    return factor >= minUiScale && factor <= maxUiScale ? factor : 0.0;
}

bool readBool (const juce::var& settings, const char* key, bool fallback)
{
    const auto* object = settings.getDynamicObject();

    if (object == nullptr || ! object->hasProperty (key))
        return fallback;

    const auto& value = object->getProperty (key);
    return value.isVoid() || value.isUndefined() ? fallback : (bool) value;
}

// Writes the text to a temporary file and swaps it in only when all of it
// was written, so a full disk never leaves a truncated settings file.
bool replaceWholeFile (const juce::File& file, const juce::String& text)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.writeText (text, false, false, "\r\n"))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

SettingsStore::SettingsStore() : SettingsStore (defaultFile(), alc::TokenProtection::forCurrentUser()) {}

SettingsStore::SettingsStore (const juce::File& file, std::shared_ptr<alc::TokenProtection> tokenProtection)
    : settingsFile (file), protection (std::move (tokenProtection))
{
    load();
}

juce::File SettingsStore::defaultFile()
{
    return alc::paths::productDataFolder().getChildFile (alc::paths::settingsFileName);
}

void SettingsStore::load()
{
    onboardingCompleted = false;
    sidebarSide = "right";
    theme = "dark";
    language = "en";
    accessToken = refreshToken = filterStateJson = {};
    uiScale = 1.0;
    unopenedAccessToken = unopenedRefreshToken = {};
    keepCopyOfUnreadableFile = false;

    if (! settingsFile.existsAsFile())
        return;

    // The bytes go to the reader as they are: it checks their UTF-8 and their
    // nesting before anything is built from them.
    juce::MemoryBlock bytes;
    settingsFile.loadFileAsData (bytes);
    const auto parsed = alc::json::parse (bytes).value_or (juce::var());

    // juce::var counts an array as an object too: only a JSON object is settings.
    if (parsed.getDynamicObject() == nullptr)
    {
        keepCopyOfUnreadableFile = true;
        return;
    }

    onboardingCompleted = readBool (parsed, "onboardingCompleted", false);
    sidebarSide = readText (parsed, "sidebarSide", "right");
    theme = readText (parsed, "theme", "dark");
    language = readText (parsed, "language", "en");
    filterStateJson = readText (parsed, "filterStateJson", {});

    if (parsed.getDynamicObject()->hasProperty ("uiScale"))
    {
        if (const auto factor = readUiScale (parsed, "uiScale"); factor != 0.0)
            uiScale = factor;
    }
    else
    {
        takeDisplaySettingsOfOlderPage();
    }

    const auto open = [this] (const juce::String& stored, juce::String& token, juce::String& unopened)
    {
        if (auto plain = protection->unprotect (stored))
            token = *plain;
        else
            unopened = stored;
    };

    open (readText (parsed, "accessToken", {}), accessToken, unopenedAccessToken);
    open (readText (parsed, "refreshToken", {}), refreshToken, unopenedRefreshToken);
}

juce::String SettingsStore::tokenForDisk (const juce::String& token, const juce::String& unopened) const
{
    if (token.isEmpty())
        return unopened;

    // Without a key the token is not written at all: never in the clear.
    return protection->protect (token).value_or (juce::String());
}

void SettingsStore::save()
{
    const auto folder = settingsFile.getParentDirectory();

    folder.createDirectory();

    if (! folder.isDirectory())
        return;

    auto object = toVar();
    auto* properties = object.getDynamicObject();
    properties->setProperty ("accessToken", tokenForDisk (accessToken, unopenedAccessToken));
    properties->setProperty ("refreshToken", tokenForDisk (refreshToken, unopenedRefreshToken));

    if (keepCopyOfUnreadableFile)
        settingsFile.copyFileTo (settingsFile.getSiblingFile (settingsFile.getFileName() + ".corrupt"));

    if (replaceWholeFile (settingsFile, alc::json::toText (object, false)))
        keepCopyOfUnreadableFile = false;
}

juce::var SettingsStore::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("onboardingCompleted", onboardingCompleted);
    object->setProperty ("sidebarSide", sidebarSide);
    object->setProperty ("theme", theme);
    object->setProperty ("language", language);
    object->setProperty ("accessToken", accessToken);
    object->setProperty ("refreshToken", refreshToken);
    object->setProperty ("filterStateJson", filterStateJson);
    object->setProperty ("uiScale", uiScale);
    return juce::var (object);
}

// Before the settings file held the page's size, the page kept its theme and
// size in its own filter state, and its theme won over the file's. A file
// without "uiScale" is from then: what the page showed is taken over once, and
// the next save writes it here. The filter state itself stays as stored.
void SettingsStore::takeDisplaySettingsOfOlderPage()
{
    const auto pageState = alc::json::parse (filterStateJson).value_or (juce::var());
    if (pageState.getDynamicObject() == nullptr)
        return;

    if (const auto& oldTheme = pageState.getProperty ("theme", {});
        oldTheme.isString() && oldTheme.toString().isNotEmpty() && oldTheme.toString().length() <= maxThemeLength)
        theme = oldTheme.toString();

    if (const auto factor = readUiScale (pageState, "scale"); factor != 0.0)
        uiScale = factor;
}

void SettingsStore::saveDisplaySettings (const juce::String& newTheme, double newUiScale)
{
    if (newTheme.isNotEmpty())
        theme = newTheme;
    if (newUiScale >= minUiScale && newUiScale <= maxUiScale)
        uiScale = newUiScale;
    save();
}

void SettingsStore::completeOnboarding()
{
    onboardingCompleted = true;
    save();
}

void SettingsStore::saveTokens (const juce::String& access, const juce::String& refresh)
{
    accessToken = access;
    refreshToken = refresh;
    // New tokens, even empty ones (signing out), supersede any we could not open.
    unopenedAccessToken = unopenedRefreshToken = {};
    save();
}

void SettingsStore::saveFilterState (const juce::String& stateJson)
{
    filterStateJson = stateJson;
    save();
}
