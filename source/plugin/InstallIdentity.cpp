#include "plugin/InstallIdentity.h"

#include "core/Paths.h"

namespace alc
{
namespace
{
    // Only the length and the alphabet are checked, not where the dashes
    // stand, so an id written by any earlier build stays valid.
    bool isAcceptableId (const juce::String& text)
    {
        return text.length() == 36 && text.containsOnly ("0123456789abcdefABCDEF-");
    }

    juce::String readTrimmed (const juce::File& file)
    {
        return file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
    }
} // namespace

juce::File installIdFile() { return paths::makerMusicFolder().getChildFile (paths::installIdFileName); }

juce::String loadInstallId()
{
    const auto file = installIdFile();
    file.getParentDirectory().createDirectory();

    const auto existing = readTrimmed (file);

    if (isAcceptableId (existing))
        return existing.toLowerCase();

    const auto fresh = juce::Uuid().toDashedString().toLowerCase();
    file.replaceWithText (fresh, false, false, nullptr);

    // Another instance starting at the same moment may have written its own
    // id; whichever text is on disk now is the one every instance adopts.
    const auto readBack = readTrimmed (file);
    return isAcceptableId (readBack) ? readBack : fresh;
}
} // namespace alc
