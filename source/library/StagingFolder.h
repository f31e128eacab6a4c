#pragma once

#include <juce_core/juce_core.h>

// A private folder where a track is assembled before it is moved into the
// cache in one rename, so that nobody ever sees it half made. The folder
// records the process that owns it; what a process killed mid-way left is
// removed by the next one to look.
namespace alc
{
class StagingFolder
{
public:
    // parent/<name>-<process id>-<unique>, with the owner's process id in
    // its ownerFileName. Check isValid().
    StagingFolder (const juce::File& parent, const juce::String& name);

    // Removes the folder and all it holds (never following a link out).
    ~StagingFolder();

    bool isValid() const noexcept { return valid; }
    const juce::File& getFolder() const noexcept { return folder; }

    static constexpr const char* ownerFileName = ".owner";

    // Removes the folders below parent whose owner process has ended, and any
    // untouched for a day (an id may have been reused, and folders from older
    // versions record no owner). A live owner's folder stays.
    struct Removal
    {
        int folders = 0;
        juce::int64 bytes = 0;
    };
    static Removal removeAbandoned (const juce::File& parent);

private:
    juce::File folder;
    bool valid = false;

    JUCE_DECLARE_NON_COPYABLE (StagingFolder)
};

// The bytes of every file below folder (links not followed).
juce::int64 bytesBelow (const juce::File& folder);
} // namespace alc
