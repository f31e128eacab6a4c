// A track's kept entry from disk (a crash mid-write, a user's editor, another
// version): any bytes are taken without a crash; what reads as whole holds
// only bounded, sorted tempos and a title, is offered to the page as JSON
// that reads back, and survives being written and read again unchanged. And
// the same bytes as a path from the page name a playable render only when
// they lie in that track's own renders folder.

#include "library/TrackEntry.h"
#include "FuzzSupport.h"
#include "library/TrackCache.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <fstream>
#include <string>

namespace
{
void checkEntry (const juce::File& track, const alc::StoredTrackEntry& stored)
{
    if (stored.state != alc::StoredTrackEntry::State::ok)
        return;

    const auto& entry = stored.entry;
    fuzzing::require (entry.title.isNotEmpty() && entry.title.length() <= alc::maxEntryTextLength,
                      "a whole entry has a bounded title");
    fuzzing::require (entry.renderBpms.size() <= alc::maxEntryRenders, "at most maxEntryRenders tempos");
    for (int i = 0; i < entry.renderBpms.size(); ++i)
        fuzzing::require (entry.renderBpms[i] >= 1 && entry.renderBpms[i] <= 999
                              && (i == 0 || entry.renderBpms[i - 1] < entry.renderBpms[i]),
                          "tempos are ascending, distinct and within 1..999");
    fuzzing::require (entry.fileName.isEmpty() || alc::isValidCacheFileName (entry.fileName),
                      "a kept file name is a plain name");
    fuzzing::require (entry.peaks.empty() || entry.peaks.size() == (size_t) alc::entryPeakCount,
                      "kept peaks are whole");
    for (const auto peak : entry.peaks)
        fuzzing::require (peak >= 0.0f && peak <= 1.0f, "a kept peak is within 0..1");

    const auto page = alc::json::toText (alc::cachedTrackEntryForPage ("t", stored), true);
    fuzzing::require (alc::json::parse (page).has_value(), "the page's object is JSON");

    fuzzing::require (alc::writeTrackEntry (track, entry), "a whole entry can be written again");
    const auto again = alc::readTrackEntry (track);
    fuzzing::require (again.state == alc::StoredTrackEntry::State::ok && again.entry == entry,
                      "a whole entry reads back unchanged");
}

void checkRenderPath (const std::string& bytes)
{
    const auto path = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    if (! alc::isTrackRenderPath ("t", path))
        return;
    const auto prefix = alc::getTrackCacheFolder ("t").getFullPathName() + "/.zarnu/renders/";
    const auto name = path.substring (prefix.length());
    fuzzing::require (path.startsWith (prefix) && ! name.containsAnyOf ("/\\") && name != "." && name != ".."
                          && ! name.startsWithChar ('~'),
                      "a playable path is one plain name in the track's renders folder");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzing::isolatedHome();
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    const auto track = alc::getTrackCacheFolder ("t");
    const auto file = alc::trackEntryFolder (track).getChildFile (alc::trackEntryFileName);
    file.getParentDirectory().createDirectory();
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << bytes;

    checkEntry (track, alc::readTrackEntry (track));
    checkRenderPath (bytes);
    return 0;
}
