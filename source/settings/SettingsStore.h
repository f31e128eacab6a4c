#pragma once

#include "settings/TokenProtection.h"

#include <juce_core/juce_core.h>

#include <memory>

// The page's per-user settings, kept in ~/.config/ZarnuPlugin/settings.json.
// Each processor holds its own copy, loaded once at construction and written
// whole after each change the page makes, so the last save wins. The
// tokens are plain in memory and protected on disk. Message thread only.
class SettingsStore
{
public:
    // The default file and the current user's token protection; loads.
    SettingsStore();
    // Another file or protection (tests, tools); loads.
    SettingsStore (const juce::File& file, std::shared_ptr<alc::TokenProtection> tokenProtection);

    static juce::File defaultFile();

    // Replaces every field by the file's value or its default. A missing or
    // unreadable file gives the defaults and is left as it is.
    void load();
    // Writes all fields through a temporary file; a failed write leaves the
    // old file and the in-memory values as they were and is not reported.
    void save();
    // The fields in file order, tokens in plain text.
    juce::var toVar() const;

    void completeOnboarding();
    void saveTokens (const juce::String& access, const juce::String& refresh);
    void saveFilterState (const juce::String& stateJson);
    // The page's look: an empty theme or a scale of 0 leaves that one as it is.
    void saveDisplaySettings (const juce::String& newTheme, double newUiScale);

    bool onboardingCompleted = false;
    juce::String sidebarSide { "right" };
    juce::String theme { "dark" };
    juce::String language { "en" };
    juce::String accessToken;
    juce::String refreshToken;
    juce::String filterStateJson;
    // The window's size factor (0.5 to 3.0). With the theme, the one home of
    // the page's look; older pages kept both in their filter state.
    double uiScale = 1.0;
    juce::File settingsFile;

private:
    void takeDisplaySettingsOfOlderPage();
    juce::String tokenForDisk (const juce::String& token, const juce::String& unopened) const;

    std::shared_ptr<alc::TokenProtection> protection;

    // Protected tokens that no key at hand opens. They load as empty but are
    // written back unchanged until the page saves new tokens, so a key that is
    // out of reach for one session (a locked keyring) does not sign the user out
    // for good.
    juce::String unopenedAccessToken, unopenedRefreshToken;

    // The file on disk was not a settings object: the next save first keeps a
    // copy of it (settings.json.corrupt), so nothing it held is lost.
    bool keepCopyOfUnreadableFile = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
