/*
 * Checks, stores and reloads a track's entry, and builds the object the page is given for it.
 * Outside data goes through trackEntryFromVar, which drops or defaults a bad field and refuses the
 * whole only when it is no object or has no title. readTrackEntry sends the parsed file through
 * the same check, then looks at which render files are usable, and cachedTrackEntryForPage turns
 * that result into the page's form. isTrackRenderPath stands apart: it judges a path first by its
 * text, then with its links resolved.
 */
#include "library/TrackEntry.h"

#include "library/AtomicFileWriter.h"
#include "library/TrackCache.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <cmath>
#include <filesystem>

namespace alc
{
namespace
{
    // Written into each entry and required when reading, so raising it makes the entries already
    // on disk count as damaged.
    constexpr int entryVersion = 1;
    constexpr int maxRenderBpm = 999;

    // Anything but a string gives an empty text. The cut comes before the trim, so no space is
    // left at the end where the text was cut.
    juce::String textOf (const juce::var& object, const char* name)
    {
        const auto value = object.getProperty (name, {});
        return value.isString() ? value.toString().substring (0, maxEntryTextLength).trim() : juce::String();
    }

    bool isWholeNumber (const juce::var& value)
    {
        // Booleans and strings are turned away first, because a var would convert them to a number
        // without complaint.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return false;
        const auto number = (double) value;
        // Infinity equals its own floor, so it needs the separate finite test; 120.0 passes and
        // 120.5 does not.
        return std::isfinite (number) && number == std::floor (number);
    }

    // Bad elements are skipped rather than failing the list: [128, 90.5, 128, 0, 90] gives 90,
    // 128. The range is tested on the double, before a cast to int that could overflow. The limit
    // applies in the order given, before sorting, so it is the later tempos that are dropped, not
    // the highest.
    juce::Array<int> tempoList (const juce::var& value)
    {
        juce::Array<int> tempos;
        if (const auto* array = value.getArray())
            for (const auto& element : *array)
                if (isWholeNumber (element) && (double) element >= 1.0 && (double) element <= maxRenderBpm
                    && tempos.size() < maxEntryRenders)
                    tempos.addIfNotAlreadyThere ((int) (double) element);
        tempos.sort();
        return tempos;
    }

    // All or nothing: a wrong count or a single bad element gives an empty list, so the result
    // holds either entryPeakCount values or none.
    std::vector<float> peakList (const juce::var& value)
    {
        const auto* array = value.getArray();
        if (array == nullptr || array->size() != entryPeakCount)
            return {};
        std::vector<float> peaks;
        for (const auto& element : *array)
        {
            if (! (element.isInt() || element.isInt64() || element.isDouble()))
                return {};
            const auto peak = (double) element;
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too.
            if (! (peak >= 0.0 && peak <= 1.0))
                return {};
            // Hundredths from the start, so that the entry reads back the same
            // after it is written.
            peaks.push_back ((float) (std::round (peak * 100.0) / 100.0));
        }
        return peaks;
    }

    // In hundredths, as the catalogue has them (a row's waveform needs no
    // more), written as such rather than as the floats' nearest doubles.
    juce::var peaksVar (const std::vector<float>& peaks)
    {
        juce::Array<juce::var> list;
        for (const auto peak : peaks)
            list.add (std::round ((double) peak * 100.0) / 100.0);
        return list;
    }

    // A render that can be handed to the decoder: not empty, not huge, and
    // starting as an audio file does (a cut or zeroed file is not offered).
    bool looksLikeWholeRender (const juce::File& file)
    {
        const auto size = file.getSize();
        if (! file.existsAsFile() || size < 4 || size > maxRenderFileBytes)
            return false;
        char head[4] = {};
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.read (head, 4) != 4)
            return false;
        // The content decides, not the name: trackRenderFile ends each name in ".ogg", yet a file
        // with a RIFF or FLAC head passes as well.
        const juce::String magic (head, 4);
        return magic == "OggS" || magic == "RIFF" || magic == "fLaC";
    }

    std::filesystem::path nativePath (const juce::String& path) { return path.toStdString(); }
} // namespace

// renderUrlTemplate is left out because it is never stored; with it, an entry from the page would
// differ from its own copy read back from disk.
bool TrackEntry::operator== (const TrackEntry& other) const
{
    return title == other.title && key == other.key && category == other.category && genre == other.genre
           && fileName == other.fileName && bpm == other.bpm && beats == other.beats && renderBpms == other.renderBpms
           && pack == other.pack && peaks == other.peaks;
}

std::optional<TrackEntry> trackEntryFromVar (const juce::var& object)
{
    if (object.getDynamicObject() == nullptr)
        return std::nullopt;

    TrackEntry entry;
    entry.title = textOf (object, "title");
    if (entry.title.isEmpty())
        return std::nullopt;

    entry.key = textOf (object, "key");
    entry.category = textOf (object, "category");
    entry.genre = textOf (object, "genre");
    entry.fileName = textOf (object, "fileName");
    // A bad file name costs only the name, not the entry. It has to be cleared before "pack" is
    // worked out below, which may fall back on it.
    if (! isValidCacheFileName (entry.fileName))
        entry.fileName = {};

    // Unlike the render tempos this may be a fraction, such as 127.5. Anything outside the range
    // leaves the default 0.0.
    const auto bpm = object.getProperty ("bpm", {});
    if ((bpm.isInt() || bpm.isInt64() || bpm.isDouble()) && std::isfinite ((double) bpm) && (double) bpm > 0.0
        && (double) bpm <= maxRenderBpm)
        entry.bpm = (double) bpm;

    const auto beats = object.getProperty ("beats", {});
    if (isWholeNumber (beats) && (double) beats >= 1.0 && (double) beats <= 1024.0)
        entry.beats = (int) (double) beats;

    entry.renderBpms = tempoList (object.getProperty ("renderBpms", {}));
    const auto pack = object.getProperty ("pack", {});
    // Without a boolean the file name decides: "Kit.ZIP" gives true, an empty or cleared name
    // false.
    entry.pack = pack.isBool() ? (bool) pack : entry.fileName.endsWithIgnoreCase (".zip");
    entry.peaks = peakList (object.getProperty ("peaks", {}));

    const auto urlTemplate = object.getProperty ("renderUrlTemplate", {});
    // Too long a template is dropped whole, since a cut one would point elsewhere.
    if (urlTemplate.isString() && urlTemplate.toString().length() <= 8192)
        entry.renderUrlTemplate = urlTemplate.toString();
    return entry;
}

juce::var trackEntryToVar (const TrackEntry& entry)
{
    // Has no owner until the var at the end takes a reference, so a return added in between would
    // leak it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", entryVersion);
    object->setProperty ("title", entry.title);
    object->setProperty ("key", entry.key);
    object->setProperty ("bpm", entry.bpm);
    object->setProperty ("category", entry.category);
    object->setProperty ("genre", entry.genre);
    object->setProperty ("beats", entry.beats);
    juce::Array<juce::var> tempos;
    for (const auto bpm : entry.renderBpms)
        tempos.add (bpm);
    object->setProperty ("renderBpms", tempos);
    object->setProperty ("fileName", entry.fileName);
    object->setProperty ("pack", entry.pack);
    if (! entry.peaks.empty())
        object->setProperty ("peaks", peaksVar (entry.peaks));
    return juce::var (object);
}

juce::File trackEntryFolder (const juce::File& trackFolder) { return childByName (trackFolder, trackEntryFolderName); }

juce::File trackRenderFile (const juce::File& trackFolder, int bpm)
{
    return childByName (childByName (trackEntryFolder (trackFolder), trackRendersFolderName),
                        juce::String (bpm) + ".ogg");
}

bool writeTrackEntry (const juce::File& trackFolder, const TrackEntry& entry)
{
    const auto folder = trackEntryFolder (trackFolder);
    if (! folder.createDirectory())
        return false;
    const auto text = json::toText (trackEntryToVar (entry), false) + "\n";
    // The byte count leaves out the terminating zero, so the file ends with the newline.
    return replaceFileAtomically (childByName (folder, trackEntryFileName), text.toRawUTF8(), text.getNumBytesAsUTF8());
}

StoredTrackEntry readTrackEntry (const juce::File& trackFolder)
{
    StoredTrackEntry stored;
    const auto file = childByName (trackEntryFolder (trackFolder), trackEntryFileName);
    if (! file.exists())
        return stored;

    // Something stands at the path, so each early return from here on reports damaged; only
    // passing all the checks turns it into ok. A folder of that name ends up damaged too.
    stored.state = StoredTrackEntry::State::damaged;
    if (! file.existsAsFile() || file.getSize() > maxEntryFileBytes)
        return stored;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return stored;
    const auto parsed = json::parse (bytes, 8);
    if (! parsed.has_value() || (int) parsed->getProperty ("version", 0) != entryVersion)
        return stored;
    const auto entry = trackEntryFromVar (*parsed);
    if (! entry.has_value())
        return stored;

    stored.state = StoredTrackEntry::State::ok;
    stored.entry = *entry;
    // trackEntryFromVar would accept a template found in the file, so it is cleared here.
    stored.entry.renderUrlTemplate = {};
    // Goes by the entry's tempos, not by a folder listing, so a stray file is never offered and
    // the order stays ascending. With 90 and 128 in the entry and only 128.ogg usable, the list is
    // just 128.
    for (const auto bpm : entry->renderBpms)
        if (looksLikeWholeRender (trackRenderFile (trackFolder, bpm)))
            stored.localRenderBpms.add (bpm);
    return stored;
}

bool isTrackRenderPath (const juce::String& trackId, const juce::String& path)
{
    const auto trackFolder = getTrackCacheFolder (trackId);
    if (trackFolder == juce::File())
        return false;

    const auto rendersFolder = childByName (trackEntryFolder (trackFolder), trackRendersFolderName);
    // The closing slash keeps a sibling such as "renders2" from matching.
    const auto prefix = rendersFolder.getFullPathName() + "/";
    if (! path.startsWith (prefix))
        return false;

    // One plain name below the renders folder; "{bpm}" stands for a tempo.
    const auto name = path.substring (prefix.length()).replace ("{bpm}", "0");
    if (! isValidCacheFileName (name) || name.startsWithChar ('.'))
        return false;

    // No link anywhere from the cache root down may lead elsewhere.
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical (nativePath (getTrackCacheRoot().getFullPathName()), error);
    if (error)
        return false;
    const auto resolved = std::filesystem::weakly_canonical (nativePath (prefix + name), error);
    if (error)
        return false;
    // Built from the resolved root, so the cache as a whole may sit behind a link. A link at the
    // track folder or anywhere below it makes the resolved path differ from this one.
    const auto expected =
        root / trackId.toStdString() / trackEntryFolderName / trackRendersFolderName / name.toStdString();
    return resolved == expected;
}

juce::var cachedTrackEntryForPage (const juce::String& trackId, const StoredTrackEntry& stored)
{
    auto* object = new juce::DynamicObject();
    // Takes ownership at once, so the early return below needs no cleanup.
    const juce::var result (object);
    object->setProperty ("id", trackId);
    object->setProperty ("entry",
                         stored.state == StoredTrackEntry::State::ok        ? "ok"
                         : stored.state == StoredTrackEntry::State::damaged ? "damaged"
                                                                            : "missing");
    if (stored.state != StoredTrackEntry::State::ok)
        return result;

    const auto& entry = stored.entry;
    object->setProperty ("title", entry.title);
    object->setProperty ("key", entry.key);
    object->setProperty ("bpm", entry.bpm);
    object->setProperty ("category", entry.category);
    object->setProperty ("genre", entry.genre);
    object->setProperty ("beats", entry.beats);
    juce::Array<juce::var> tempos;
    for (const auto bpm : stored.localRenderBpms)
        tempos.add (bpm);
    object->setProperty ("renderBpms", tempos);
    const auto renders = childByName (trackEntryFolder (getTrackCacheFolder (trackId)), trackRendersFolderName);
    // Putting 128 for "{bpm}" gives the path trackRenderFile builds for that tempo. With no usable
    // render the template is empty, so the page gets no path that leads nowhere.
    object->setProperty ("renderUrlTemplate",
                         tempos.isEmpty() ? juce::String() : renders.getFullPathName() + "/{bpm}.ogg");
    object->setProperty ("fileName", entry.fileName);
    object->setProperty ("pack", entry.pack);
    if (! entry.peaks.empty())
        object->setProperty ("peaks", peaksVar (entry.peaks));
    return result;
}
} // namespace alc
