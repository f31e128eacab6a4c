/*
 * Builds demo tracks from fixed tables and index arithmetic, with no random numbers, so the same
 * request gives the same plans. Plans come from freeTrackPlans and, beyond those, from
 * generatedPlan; cataloguePlans joins the two and adds dates. writeCatalogue replaces the whole
 * tracks folder and lets several threads write one track each: renders, a zipped download, then
 * the metadata. writeFreeTracks takes only the fixed plans and writes them as unpacked folders
 * with a kept entry. Both paths use renderTempos, so the tempos listed for a track are the ones
 * rendered.
 */
#include "Catalogue.h"

#include "renders/RenderPreparation.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace content
{
namespace
{
    // Recorded in both kinds of metadata as the loop's length. renderPreview is not given it, so a
    // change here alone does not alter the audio.
    constexpr int previewBeats = 32;
    constexpr int minimumPreviewBpm = 60;
    constexpr int maximumPreviewBpm = 180;
    constexpr float renderQuality = 0.4f;
    // The bundle's renders are heard only offline: smaller is worth more there.
    // (the engine resamples them to the host's rate).
    constexpr float freeRenderQuality = 0.0f;
    constexpr double freeRenderRate = 22050.0;
    // Its presence allows writeCatalogue to delete an existing tracks folder.
    constexpr const char* markerFileName = ".zarnu-catalogue";

    // The name must be one that parseMinorKey accepts, as its result is used without a check.
    MusicalKey key (const juce::String& name) { return *parseMinorKey (name); }

    // Both tempo limits are inclusive.
    struct Genre
    {
        const char* name;
        int lowestBpm, highestBpm;
    };

    constexpr Genre genres[] = {
        { "house", 120, 126 }, { "techno", 128, 134 }, { "hip hop", 84, 94 },    { "drum and bass", 170, 174 },
        { "ambient", 70, 90 }, { "lo-fi", 76, 88 },    { "synthwave", 96, 110 }, { "trap", 140, 150 },
    };

    // These 20 adjectives and the 17 nouns have no common factor, so a pair of words comes back
    // only after 340 tracks. Adding, removing or moving a word renames generated tracks and
    // changes their ids.
    constexpr const char* adjectives[] = { "Velvet", "Midnight", "Golden", "Hollow",  "Neon",   "Dusty",   "Silver",
                                           "Faded",  "Electric", "Quiet",  "Rusty",   "Lunar",  "Crystal", "Warm",
                                           "Broken", "Static",   "Amber",  "Distant", "Liquid", "Paper" };
    constexpr const char* nouns[] = { "Horizon", "Circuit", "Harbour",   "Garden",  "Tunnel", "Signal",
                                      "Orchard", "Avenue",  "Engine",    "Lantern", "Canyon", "Mirror",
                                      "Station", "River",   "Satellite", "Meadow",  "Skyline" };

    // `name` goes into the metadata and selects the instruments; `titleWord` only ends the title,
    // so "packs" reads as "Kit".
    struct Category
    {
        const char* name;
        const char* titleWord;
    };

    constexpr Category categories[] = {
        { "drums", "Drums" }, { "bass", "Bass" }, { "keys", "Keys" },
        { "pads", "Pad" },    { "fx", "FX" },     { "packs", "Kit" },
    };

    // A category that matches none of the names below falls through to the mixed sets, which is
    // how "packs" gets its instruments.
    std::vector<Instrument> instrumentsOf (const juce::String& category, int index)
    {
        if (category == "drums")
            return { Instrument::drums };
        if (category == "bass")
            return { Instrument::bass };
        if (category == "keys")
            return { Instrument::keys };
        if (category == "pads")
            return { Instrument::pad };
        if (category == "fx")
            return { Instrument::fx };
        if (index % 2 == 0)
            return { Instrument::drums, Instrument::bass, Instrument::pad };
        return { Instrument::drums, Instrument::bass, Instrument::keys, Instrument::fx };
    }

    juce::String slug (const juce::String& title)
    {
        return title.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ").trim().replace (" ", "-");
    }

    // Everything follows from the index. For 3: pads, techno (9 % 8 = 1), "Hollow Tunnel Pad"
    // (noun 21 % 17 = 4), id "hollow-tunnel-pad-03", 128 + 15 % 7 = 129 bpm, seed 139 and Ogg
    // samples.
    TrackPlan generatedPlan (int index)
    {
        const auto& category = categories[index % std::size (categories)];
        // A category returns every six tracks. The index / 6 term moves its genre on by 19 instead
        // of 18 places, which reaches all eight genres; 18 would reach only four of them.
        const auto& genre = genres[(index * 3 + index / 6) % std::size (genres)];

        TrackPlan plan;
        plan.title = juce::String (adjectives[index % std::size (adjectives)]) + " "
                     + nouns[(index * 7) % std::size (nouns)] + " " + category.titleWord;
        // The index keeps ids unique when a title comes back. That matters because ids name the
        // track and staging folders.
        plan.id = slug (plan.title) + "-" + juce::String (index).paddedLeft ('0', 2);
        plan.category = category.name;
        plan.genre = genre.name;
        plan.key = key (minorKeyNames()[(index * 7) % 12]);
        // The + 1 lets the genre's highest tempo occur.
        plan.bpm = genre.lowestBpm + (index * 5) % (genre.highestBpm - genre.lowestBpm + 1);
        plan.pack = plan.category == "packs";
        plan.instruments = instrumentsOf (plan.category, index);
        // Compares the whole list, so only a track of drums alone goes without a key; a pack that
        // contains drums keeps it.
        plan.keyInNames = plan.instruments != std::vector<Instrument> { Instrument::drums };
        plan.seed = (juce::uint32) (100 + index * 13);
        plan.sampleFormat = index % 2 == 0 ? SampleFormat::wav : SampleFormat::ogg;
        return plan;
    }

    juce::String keyText (const TrackPlan& plan) { return plan.keyInNames ? plan.key.name : juce::String(); }

    // A dropped character leaves the spaces around it: "Dust & Neon" becomes "Dust__Neon.zip",
    // with two underscores.
    juce::String downloadFileName (const TrackPlan& plan)
    {
        // No key in the archive's name: a '#' would end a URL's path.
        return plan.title.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                   .trim()
                   .replace (" ", "_")
               + ".zip";
    }

    // The catalogue's waveform of a track: the loudest sample of each of the
    // preview engine's buckets over its loop at the track's own tempo, in
    // hundredths (a row's waveform needs no finer steps; the service writes
    // them as such).
    juce::Array<juce::var> catalogueWaveform (const juce::AudioBuffer<float>& preview)
    {
        juce::Array<juce::var> peaks;
        const auto samples = (juce::int64) preview.getNumSamples();
        // Reads the first channel only. Each peak is limited to 0..1 and then rounded, so 0.347
        // becomes 0.35.
        for (const auto peak : alc::computePeaks (preview.getReadPointer (0), samples, samples, alc::waveformPeakCount))
            peaks.add (std::round (juce::jlimit (0.0, 1.0, (double) peak) * 100.0) / 100.0);
        return peaks;
    }

    juce::var metaOf (const TrackPlan& plan, const juce::Array<juce::var>& peaks)
    {
        // The var made at the end takes over this reference-counted object, so nothing deletes it
        // here.
        auto* meta = new juce::DynamicObject();
        meta->setProperty ("id", plan.id);
        meta->setProperty ("title", plan.title);
        meta->setProperty ("key", keyText (plan));
        meta->setProperty ("bpm", plan.bpm);
        meta->setProperty ("category", plan.category);
        meta->setProperty ("genre", plan.genre);
        meta->setProperty ("beats", previewBeats);
        juce::Array<juce::var> tempos;
        for (const auto tempo : renderTempos (plan.bpm))
            tempos.add (tempo);
        meta->setProperty ("renderBpms", tempos);
        meta->setProperty ("fileName", downloadFileName (plan));
        meta->setProperty ("pack", plan.pack);
        // An empty date or an empty waveform is left out of the JSON rather than written as an
        // empty value.
        if (plan.added.isNotEmpty())
            meta->setProperty ("added", plan.added);
        if (! peaks.isEmpty())
            meta->setProperty ("peaks", peaks);
        return juce::var (meta);
    }

    // Runs on several threads at once and touches only folders named after the plan's id.
    // meta.json is written last: it needs the waveform from the renders, and a track that failed
    // earlier is left without one.
    juce::Result writeCatalogueTrack (const TrackPlan& plan, const juce::File& tracksFolder, const juce::File& staging)
    {
        const auto trackFolder = tracksFolder.getChildFile (plan.id);
        const auto renders = trackFolder.getChildFile ("renders");
        const auto download = trackFolder.getChildFile ("download");
        if (! renders.createDirectory() || ! download.createDirectory())
            return juce::Result::fail ("cannot create " + trackFolder.getFullPathName());

        juce::Array<juce::var> peaks;
        for (const auto tempo : renderTempos (plan.bpm))
        {
            const auto file = renders.getChildFile (juce::String (tempo) + ".ogg");
            // Derived from id and tempo, so a repeated run gives the stream the same serial
            // number.
            const auto serial = (juce::uint32) (plan.id + "@" + juce::String (tempo)).hashCode();
            const auto preview = renderPreview (plan, tempo);
            // The factor 1.0 in renderTempos yields the track's own tempo as long as it lies
            // within 60 to 180. Outside that range no render would match and the peaks would stay
            // empty.
            if (tempo == plan.bpm)
                peaks = catalogueWaveform (preview);
            if (! writeOggVorbis (file, preview, 44100.0, renderQuality, serial))
                return juce::Result::fail ("cannot write " + file.getFullPathName());
        }

        const auto content = staging.getChildFile (plan.id);
        const auto archive = download.getChildFile (downloadFileName (plan));
        const auto zipped = writeTrackFolder (plan, content) && zipFolderContents (content, archive);
        // Done before the result is looked at, so a failed archive leaves no staging files either.
        content.deleteRecursively();
        if (! zipped)
            return juce::Result::fail ("cannot write " + archive.getFullPathName());

        if (! trackFolder.getChildFile ("meta.json")
                  .replaceWithText (juce::JSON::toString (metaOf (plan, peaks)) + "\n", false, false, "\n"))
            return juce::Result::fail ("cannot write the meta.json of " + plan.id);
        return juce::Result::ok();
    }

    // Runs `work` for every index on up to `threads` threads; the first failure wins.
    juce::Result forEachInParallel (int count, int threads, const std::function<juce::Result (int)>& work)
    {
        // Hands out the indices: each increment gives one worker an index no other gets, so no
        // track is written twice.
        std::atomic<int> next { 0 };
        std::mutex failureMutex;
        auto failure = juce::Result::ok();

        auto worker = [&]
        {
            for (int index = next++; index < count; index = next++)
            {
                const auto result = work (index);
                if (result.failed())
                {
                    const std::lock_guard<std::mutex> lock (failureMutex);
                    // The first failure to take the lock is kept, not the one with the lowest
                    // index. The remaining indices are still worked through.
                    if (failure.wasOk())
                        failure = result;
                }
            }
        };

        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread works too: 4 threads means three new ones. Zero
        // or less leaves the caller alone, and more than 16 counts as 16.
        for (int i = 1; i < juce::jlimit (1, 16, threads); ++i)
            pool.emplace_back (worker);
        worker();
        // After the joins no worker can touch `failure`, so it is read without the lock.
        for (auto& thread : pool)
            thread.join();
        return failure;
    }
} // namespace

// The ids are fixed by hand, unlike those of generated tracks, and these plans also open every
// catalogue.
std::vector<TrackPlan> freeTrackPlans()
{
    TrackPlan drums;
    drums.id = "zarnu-free-dusty-break";
    drums.title = "Dusty Break Drums";
    drums.category = "drums";
    drums.genre = "hip hop";
    drums.key = key ("Am");
    // The plan has a key, but keyText then gives an empty one for the metadata.
    drums.keyInNames = false;
    drums.bpm = 92;
    drums.instruments = { Instrument::drums };
    drums.seed = 1;
    drums.sampleFormat = SampleFormat::wav;
    drums.clipBeats = 8;

    TrackPlan bass;
    bass.id = "zarnu-free-night-drive";
    bass.title = "Night Drive Bass";
    bass.category = "bass";
    bass.genre = "synthwave";
    bass.key = key ("Am");
    bass.bpm = 118;
    bass.instruments = { Instrument::bass };
    bass.seed = 5;
    bass.sampleFormat = SampleFormat::ogg;

    TrackPlan pack;
    pack.id = "zarnu-free-dust-and-neon";
    pack.title = "Dust & Neon";
    pack.category = "packs";
    pack.genre = "lo-fi";
    pack.key = key ("Cm");
    pack.bpm = 100;
    pack.pack = true;
    pack.instruments = { Instrument::drums, Instrument::bass, Instrument::pad, Instrument::keys };
    pack.seed = 7;
    pack.sampleFormat = SampleFormat::ogg;

    return { drums, bass, pack };
}

// Generated plans start at index 3, after the free ones. A smaller count still returns all three
// free plans.
std::vector<TrackPlan> cataloguePlans (int count)
{
    auto plans = freeTrackPlans();
    for (int index = (int) plans.size(); index < count; ++index)
        plans.push_back (generatedPlan (index));
    // Dates spread over the two years before the catalogue's last day, in no
    // order of the ids, so that the newest first is an order of its own.
    const juce::Time lastDay (2026, 11, 31, 12, 0);
    // Months count from zero in juce::Time, so 11 is December. Track 1 lies 7919 % 730 = 619 days
    // before the last day, track 2 lies 508; no day repeats within 730 tracks. Starting at noon
    // keeps an hour's clock change from moving the date.
    for (size_t index = 0; index < plans.size(); ++index)
        plans[index].added =
            (lastDay - juce::RelativeTime::days ((double) ((index * 7919) % 730))).formatted ("%Y-%m-%d");
    return plans;
}

// 100 bpm gives 85, 100 and 115. The limits can move a value or merge two: 174 gives 148, 174 and
// 180 instead of 200, and 180 gives only 153 and 180.
juce::Array<int> renderTempos (int bpm)
{
    juce::Array<int> tempos;
    for (const auto factor : { 0.85, 1.0, 1.15 })
        tempos.addIfNotAlreadyThere (
            juce::jlimit (minimumPreviewBpm, maximumPreviewBpm, (int) std::lround (bpm * factor)));
    tempos.sort();
    return tempos;
}

juce::Result writeFreeTracks (const juce::File& folder)
{
    for (const auto& plan : freeTrackPlans())
    {
        const auto trackFolder = folder.getChildFile (plan.id);
        // Clears this track's folder so that files of an earlier plan do not stay; other folders
        // in `folder` are left alone.
        trackFolder.deleteRecursively();
        if (! writeTrackFolder (plan, trackFolder))
            return juce::Result::fail ("cannot write " + trackFolder.getFullPathName());
        if (const auto kept = writeKeptEntry (plan, trackFolder, freeRenderQuality, freeRenderRate); kept.failed())
            return kept;
    }
    return juce::Result::ok();
}

// The renders come first and the entry last, so an entry is written only once every tempo it lists
// has its file.
juce::Result writeKeptEntry (const TrackPlan& plan, const juce::File& trackFolder, float quality, double sampleRate)
{
    alc::TrackEntry entry;
    entry.title = plan.title;
    entry.key = keyText (plan);
    entry.bpm = plan.bpm;
    entry.category = plan.category;
    entry.genre = plan.genre;
    entry.beats = previewBeats;
    entry.renderBpms = renderTempos (plan.bpm);
    // A loose clip is dragged by its name; a pack by its folder.
    entry.fileName = plan.pack ? juce::String() : plan.baseName() + ".alc";
    entry.pack = plan.pack;

    for (const auto tempo : entry.renderBpms)
    {
        const auto file = alc::trackRenderFile (trackFolder, tempo);
        const auto serial = (juce::uint32) (plan.id + "@" + juce::String (tempo)).hashCode();
        // The renderer and the encoder must get the same rate, or the file would play at the wrong
        // speed and pitch.
        if (! file.getParentDirectory().createDirectory()
            || ! writeOggVorbis (file, renderPreview (plan, tempo, sampleRate), sampleRate, quality, serial))
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }
    if (! alc::writeTrackEntry (trackFolder, entry))
        return juce::Result::fail ("cannot write the entry of " + plan.id);
    return juce::Result::ok();
}

juce::Result writeCatalogue (const juce::File& folder, int trackCount, int threads)
{
    const auto tracks = folder.getChildFile ("tracks");
    const auto marker = folder.getChildFile (markerFileName);
    // Checked before anything is deleted: a tracks folder without the marker is somebody else's
    // and stays as it is.
    if (tracks.exists() && ! marker.existsAsFile())
        return juce::Result::fail (tracks.getFullPathName()
                                   + " exists and was not written by this tool; not replacing it");

    const auto staging = folder.getChildFile (".staging");
    // Stops at the first step that fails. deleteRecursively counts a missing folder as success, so
    // a first run passes; the staging folder can be left from a run that was cut short.
    if (! tracks.deleteRecursively() || ! staging.deleteRecursively() || ! tracks.createDirectory()
        || ! marker.replaceWithText ("Demo catalogue content written by zarnu-content.\n", false, false, "\n"))
        return juce::Result::fail ("cannot prepare " + folder.getFullPathName());

    const auto plans = cataloguePlans (trackCount);
    // The lambda refers to locals of this function, which is sound because forEachInParallel joins
    // its threads before it returns.
    const auto result =
        forEachInParallel ((int) plans.size(),
                           threads,
                           [&] (int index) { return writeCatalogueTrack (plans[(size_t) index], tracks, staging); });
    // Removed after a failure as well; the tracks that were already written stay.
    staging.deleteRecursively();
    return result;
}
} // namespace content
