// The content tool: loops, clip and set documents, the bundled free tracks and
// the demo catalogue, checked the way the plug-in and a DAW will read them.
#include "Catalogue.h"
#include "LiveDocument.h"
#include "library/TrackEntry.h"

#include "library/PackExtractor.h"
#include "library/SamplePathPatcher.h"
#include "library/TrackCache.h"
#include "support/Listings.h"
#include "support/SampleReferences.h"
#include "support/TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <set>

using testing::IsEmpty;
using testing_support::filesBelow;
using testing_support::strings;

namespace
{
// Removes what an earlier run left under this name but does not create the folder, so callers make
// it themselves or leave that to the writer under test. Asking for the same name twice in one test
// would erase the first result.
juce::File scratch (const char* name)
{
    const auto folder = juce::File (testing_support::temporaryHome()).getChildFile ("content").getChildFile (name);
    folder.deleteRecursively();
    return folder;
}

// The format argument is needed because the stream expects a zlib header by default. Passing false
// leaves ownership with the local file stream, which is declared first and so outlives the
// decompressor reading from it.
std::string gunzip (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::GZIPDecompressorInputStream gzip (&in, false, juce::GZIPDecompressorInputStream::gzipFormat);
    return gzip.readEntireStreamAsString().toStdString();
}

// Depth first, the node itself before its children, so the first match in document order wins. The
// pointer belongs to the tree passed in and is valid only as long as that tree; nullptr means the
// tag occurs nowhere.
const juce::XmlElement* findElement (const juce::XmlElement& node, const char* tag)
{
    if (node.hasTagName (tag))
        return &node;
    for (const auto* child : node.getChildIterator())
        if (const auto* found = findElement (*child, tag))
            return found;
    return nullptr;
}

// The largest jump between neighbouring samples of one channel, used as the yardstick for the loop
// seam. Fewer than two samples give 0.
double largestStep (const juce::AudioBuffer<float>& audio, int channel)
{
    double largest = 0.0;
    const auto* samples = audio.getReadPointer (channel);
    for (int i = 1; i < audio.getNumSamples(); ++i)
        largest = std::max (largest, (double) std::abs (samples[i] - samples[i - 1]));
    return largest;
}
} // namespace

TEST (LoopSynthesis, EveryInstrumentFillsExactlyItsBeatsAndLoopsWithoutAClick)
{
    struct Case
    {
        double bpm;
        int beats;
    };
    for (const auto instrument : { content::Instrument::drums,
                                   content::Instrument::bass,
                                   content::Instrument::keys,
                                   content::Instrument::pad,
                                   content::Instrument::fx })
        for (const auto& c : { Case { 92.0, 8 }, Case { 123.0, 32 }, Case { 174.0, 16 } })
        {
            // Names the instrument and tempo in each failure below, which would otherwise look
            // alike across the fifteen combinations.
            SCOPED_TRACE (content::instrumentName (instrument) + " " + juce::String (c.bpm) + " bpm");
            const content::LoopRecipe recipe {
                instrument, c.bpm, *content::parseMinorKey ("F#m"), c.beats, 11, 44100.0
            };
            const auto loop = content::synthesiseLoop (recipe);

            // The length a preview loader measures for these beats, to the frame.
            EXPECT_EQ (loop.getNumSamples(), (int) std::floor (44100.0 * 60.0 * c.beats / c.bpm));
            // Fatal, because the seam check and the byte comparison below read channel 1.
            ASSERT_EQ (loop.getNumChannels(), 2);
            // The peak over both channels, about 1 dB below full scale.
            EXPECT_NEAR (loop.getMagnitude (0, loop.getNumSamples()), 0.891f, 0.001f);
            // The range of channel 0 alone: a channel stuck at one value would give an empty
            // range, which the peak over both channels could hide.
            EXPECT_FALSE (loop.findMinMax (0, 0, loop.getNumSamples()).isEmpty());

            // Crossing from the last frame to the first is no bigger a step
            // than the loop takes anywhere inside itself.
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto seam =
                    std::abs (loop.getSample (channel, 0) - loop.getSample (channel, loop.getNumSamples() - 1));
                EXPECT_LE (seam, largestStep (loop, channel)) << "channel " << channel;
            }

            // The same recipe must give the same bytes, or the bundled tracks and the catalogue
            // could not be compared with a fresh run. Channel 1 stands for the whole loop here.
            const auto again = content::synthesiseLoop (recipe);
            EXPECT_EQ (0,
                       std::memcmp (loop.getReadPointer (1),
                                    again.getReadPointer (1),
                                    sizeof (float) * (size_t) loop.getNumSamples()));
        }
}

TEST (LoopSynthesis, TailsRingingPastTheEndWrapIntoTheHead)
{
    // The pad's last chord releases past the loop's end; that release must be
    // heard at its start, or the loop would restart from silence.
    const auto pad =
        content::synthesiseLoop ({ content::Instrument::pad, 120.0, *content::parseMinorKey ("Am"), 16, 3, 44100.0 });
    // 441 frames are the first 10 ms at 44100 Hz, short enough that a pad starting from silence
    // would be expected to stay quiet.
    EXPECT_GT (pad.getRMSLevel (0, 0, 441), 0.01f);
}

// Builds a clip document, checks the raw text for the order and spacing of its sample reference,
// then parses it, and finally writes it to disk and runs the patcher over it. Raw text matters
// because a parser would accept layouts that these searches do not.
TEST (LiveDocuments, SampleReferencesHaveTheShapeThePatcherRewrites)
{
    // Ampersands in the folder, sample and clip names make escaping part of each step, from the
    // document to the patched path.
    const auto folder = scratch ("documents").getChildFile ("Salt & Pepper");
    const auto sample = folder.getChildFile ("Samples/Kick & Snare.wav");
    // The sample has to exist on disk for the broken-reference check at the end; its content is
    // plain text, not audio.
    ASSERT_TRUE (sample.getParentDirectory().createDirectory() && sample.replaceWithText ("audio"));

    content::ClipDescription clip;
    clip.name = "Kick & Snare <1>";
    clip.beats = 8;
    // The absolute path names a folder this test does not create, while the relative one matches
    // the file written above.
    clip.sample = {
        "Samples/Kick & Snare.wav", "C:/Users/someone/Salt & Pepper/Samples/Kick & Snare.wav", 5, 176400, 44100.0
    };
    const auto xml = content::buildClipDocument (clip).toStdString();

    const std::string anchor = "<RelativePathType Value=\"3\" />";
    const auto at = xml.find (anchor);
    ASSERT_NE (at, std::string::npos);
    // The space after the tag name keeps this search from matching RelativePathType.
    const auto relative = xml.find ("<RelativePath Value=\"", at);
    // If the element is missing, npos minus the position is a huge unsigned number, so this one
    // check covers both absence and distance.
    ASSERT_LE (relative - at, 300u);
    // 21 is the length of the searched text up to and including the opening quote, so the value
    // starts there and runs to the next quote.
    const auto relativeEnd = xml.find ('"', relative + 21);
    // Compared before parsing, so the ampersand must still be in its escaped form.
    EXPECT_EQ (xml.substr (relative + 21, relativeEnd - relative - 21), "Samples/Kick &amp; Snare.wav");
    // Searching from the end of the relative path also fixes the order: the absolute path has to
    // come after it.
    const auto path = xml.find ("<Path Value=\"", relativeEnd);
    ASSERT_LE (path - relativeEnd, 300u);

    const auto parsed = juce::parseXML (juce::String (xml));
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getTagName(), "Ableton");
    // After parsing, the escapes are resolved and the name must be the one given to the clip,
    // angle brackets included.
    EXPECT_EQ (findElement (*parsed, "AudioClip")->getChildByName ("Name")->getStringAttribute ("Value"),
               "Kick & Snare <1>");

    // Written as the DAW writes it, and rewritten by the plug-in's patcher.
    const auto clipFile = folder.getChildFile ("Kick_Am_120.alc");
    ASSERT_TRUE (content::writeGzipDocument (clipFile, juce::String (xml)));
    // Shows that the reference can be read back from the compressed file, so the empty list of
    // broken ones below does not come from finding none at all.
    EXPECT_EQ (testing_support::readSampleReferences (clipFile).size(), 1u);
    alc::patchAlcSamplePaths (clipFile);
    EXPECT_THAT (strings (testing_support::brokenSampleReferences (clipFile)), IsEmpty());
}

// Regenerates the free tracks and compares them with the ones in the source tree, so a change to
// the generator has to be accompanied by regenerated resources. Audio files are compared by path
// only, documents by content.
TEST (FreeTracks, TheBundledTracksAreWhatTheToolMakesAndStaySmall)
{
    const auto bundled = juce::File (ZARNU_SOURCE_DIR).getChildFile ("Resources/free-tracks");
    const auto made = scratch ("free-tracks");
    ASSERT_TRUE (content::writeFreeTracks (made).wasOk());
    // Fatal because the loop below opens each bundled path in the fresh folder as well.
    ASSERT_EQ (filesBelow (made), filesBelow (bundled));

    // Documents match but for the recorded file sizes of encoded samples.
    const std::regex fileSize ("OriginalFileSize Value=\"[0-9]+\"");
    juce::int64 totalBytes = 0;
    for (const auto& path : filesBelow (bundled))
    {
        const auto file = bundled.getChildFile (path);
        totalBytes += file.getSize();
        if (file.hasFileExtension ("alc;als"))
        {
            // The size attribute is cut from both texts before comparing; any other difference in
            // the document fails.
            EXPECT_EQ (std::regex_replace (gunzip (file), fileSize, ""),
                       std::regex_replace (gunzip (made.getChildFile (path)), fileSize, ""))
                << path;
        }
    }
    // The limit is 3 MiB, 3145728 bytes, summed over all bundled files and not just the documents.
    EXPECT_LT (totalBytes, 3 * 1024 * 1024);

    // At least one loose track (a clip beside its sample) and one pack (a
    // folder with a set, clips and Samples).
    int loose = 0, packs = 0;
    for (const auto& track : bundled.findChildFiles (juce::File::findDirectories, false))
    {
        const auto topClips = track.findChildFiles (juce::File::findFiles, false, "*.alc");
        // The kept entry's dot-folder aside.
        const auto folders = track.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles, false);

        // Each keeps its entry and every render, as a download would.
        const auto kept = alc::readTrackEntry (track);
        EXPECT_EQ (kept.state, alc::StoredTrackEntry::State::ok) << track.getFileName();
        EXPECT_FALSE (kept.localRenderBpms.isEmpty());
        // The tempos with a render on disk must be the ones the entry lists, in the same order;
        // the check before it rules out two empty lists agreeing.
        EXPECT_EQ (kept.localRenderBpms, kept.entry.renderBpms);
        // One clip at the top and no visible folder makes a loose track. A pack has a single
        // visible folder holding exactly one set, three or more clips and a Samples folder.
        if (topClips.size() == 1 && folders.isEmpty())
        {
            ++loose;
        }
        else if (folders.size() == 1 && folders[0].findChildFiles (juce::File::findFiles, false, "*.als").size() == 1
                 && folders[0].findChildFiles (juce::File::findFiles, false, "*.alc").size() >= 3
                 && folders[0].getChildFile ("Samples").isDirectory())
        {
            ++packs;
        }
    }
    EXPECT_GE (loose, 1);
    EXPECT_GE (packs, 1);
}

TEST (Catalogue, PlansSpreadOverKeysTemposAndCategoriesWithPlainUniqueIds)
{
    const auto plans = content::cataloguePlans (36);
    ASSERT_EQ (plans.size(), 36u);
    std::set<juce::String> ids, keys, categories, genres;
    std::set<int> tempos;
    for (const auto& plan : plans)
    {
        EXPECT_TRUE (alc::isValidTrackId (plan.id)) << plan.id;
        // retainCharacters drops whatever is not listed, so equality means the id has lower-case
        // letters, digits, hyphens and underscores and nothing else.
        EXPECT_EQ (plan.id.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-_"), plan.id);
        ids.insert (plan.id);
        keys.insert (plan.key.name);
        categories.insert (plan.category);
        genres.insert (plan.genre);
        tempos.insert (plan.bpm);
        EXPECT_GE (content::renderTempos (plan.bpm).size(), 3) << plan.bpm;
    }
    // A repeated id would be stored once in the set and leave it smaller than the list of plans.
    EXPECT_EQ (ids.size(), plans.size());
    EXPECT_GE (keys.size(), 6u);
    EXPECT_GE (categories.size(), 5u);
    EXPECT_GE (genres.size(), 5u);
    EXPECT_GE (tempos.size(), 10u);
}

// Writes a small catalogue, then takes each track through metadata, renders and download in the
// order a client would use them, and at last writes it all again to compare bytes.
TEST (Catalogue, WritesTheAgreedLayoutWithDownloadsThatWorkOnceCachedAndTheSameBytesEveryTime)
{
    // The free tracks alone: loose clips with WAV and Ogg samples, and a pack
    // (generated tracks take the same path; their plans are checked above).
    constexpr int trackCount = 3;
    const auto folder = scratch ("catalogue");
    // The last argument is 2 here and 3 in the second run below; the files written must not depend
    // on it.
    ASSERT_TRUE (content::writeCatalogue (folder, trackCount, 2).wasOk());

    const auto tracks = folder.getChildFile ("tracks").findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (tracks.size(), trackCount);

    // Without the registered formats no reader could be created for the Ogg renders.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int packs = 0;
    std::set<juce::String> added;
    for (const auto& track : tracks)
    {
        SCOPED_TRACE (track.getFileName().toStdString());
        // Unreadable or invalid JSON yields a var without an object, which the check on the
        // pointer below turns into a failure.
        const auto meta = juce::JSON::parse (track.getChildFile ("meta.json"));
        auto* object = meta.getDynamicObject();
        ASSERT_NE (object, nullptr);
        juce::StringArray keys;
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
        // ElementsAre compares the order too: the properties come in the order they stand in the
        // file, so moving a field fails just as dropping one does.
        EXPECT_THAT (strings (keys),
                     testing::ElementsAre ("id",
                                           "title",
                                           "key",
                                           "bpm",
                                           "category",
                                           "genre",
                                           "beats",
                                           "renderBpms",
                                           "fileName",
                                           "pack",
                                           "added",
                                           "peaks"));
        EXPECT_EQ (meta["id"].toString(), track.getFileName());
        EXPECT_TRUE (std::regex_match (meta["added"].toString().toStdString(), std::regex (R"(\d{4}-\d{2}-\d{2})")))
            << meta["added"].toString();
        added.insert (meta["added"].toString());

        // The waveform of the loop at the track's own tempo: the row's shape,
        // neither silent nor one flat bar.
        std::vector<double> peaks;
        if (const auto* list = meta["peaks"].getArray())
            for (const auto& peak : *list)
                peaks.push_back ((double) peak);
        // Fatal because the element searches below dereference their result, which an empty list
        // would not allow. Peaks that are not an array end up here as a size of 0.
        ASSERT_EQ (peaks.size(), 128u);
        EXPECT_GE (*std::min_element (peaks.begin(), peaks.end()), 0.0);
        EXPECT_LE (*std::max_element (peaks.begin(), peaks.end()), 1.0);
        EXPECT_GT (*std::max_element (peaks.begin(), peaks.end()), 0.1);
        EXPECT_GT (*std::max_element (peaks.begin(), peaks.end()) - *std::min_element (peaks.begin(), peaks.end()),
                   0.05);
        EXPECT_EQ ((int) meta["beats"], 32);
        EXPECT_TRUE (meta["pack"].isBool());

        // One render per tempo, 32 beats to the frame.
        ASSERT_TRUE (meta["renderBpms"].isArray());
        EXPECT_GE (meta["renderBpms"].size(), 3);
        for (const auto& tempo : *meta["renderBpms"].getArray())
        {
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (track.getChildFile ("renders/" + tempo.toString() + ".ogg")));
            ASSERT_NE (reader, nullptr) << tempo.toString();
            // 1920 is 32 beats times 60 seconds, so a render at 120 bpm must have 44100 * 1920 /
            // 120 = 705600 frames.
            EXPECT_EQ (reader->lengthInSamples, (juce::int64) std::floor (44100.0 * 1920.0 / (int) tempo));
            EXPECT_EQ (reader->numChannels, 2u);
        }

        // The download, unpacked and patched as the plug-in does, leaves clips
        // and sets whose samples are all there.
        const auto fileName = meta["fileName"].toString();
        EXPECT_TRUE (fileName.endsWith (".zip"));
        // These characters would need escaping in a web address or would split the name into
        // folders.
        EXPECT_FALSE (fileName.containsAnyOf ("#?%/\\ ")) << fileName;
        const auto id = meta["id"].toString();
        const auto cached = alc::getTrackCacheFolder (id);
        ASSERT_TRUE (cached.createDirectory());
        ASSERT_TRUE (alc::extractPackArchive (track.getChildFile ("download/" + fileName), cached).ok);
        // The pattern takes in both clips and sets, at any depth of the unpacked folder.
        for (const auto& document : cached.findChildFiles (juce::File::findFiles, true, "*.al?"))
        {
            alc::patchAlcSamplePaths (document);
            EXPECT_THAT (strings (testing_support::brokenSampleReferences (document)), IsEmpty())
                << document.getFileName();
        }
        // Asked after unpacking and patching, so it tests that the plug-in's own lookup recognises
        // the finished folder.
        EXPECT_TRUE (alc::isTrackCached (id));
        // A default File stands for no pack folder found, so the flag in the metadata has to agree
        // with what was unpacked, in both directions.
        EXPECT_EQ ((bool) meta["pack"], alc::findCachedPackFolder (id) != juce::File());
        packs += (bool) meta["pack"] ? 1 : 0;
        cached.deleteRecursively();
    }
    EXPECT_EQ (packs, 1);
    EXPECT_EQ (added.size(), (size_t) trackCount) << "the newest first would be no order of its own";

    const auto again = scratch ("catalogue-again");
    ASSERT_TRUE (content::writeCatalogue (again, trackCount, 3).wasOk());
    // With the two lists of paths equal, walking one of them is enough to compare every file.
    ASSERT_EQ (filesBelow (again), filesBelow (folder));
    for (const auto& path : filesBelow (folder))
        EXPECT_TRUE (folder.getChildFile (path).hasIdenticalContentTo (again.getChildFile (path))) << path;
}

// A tracks folder with foreign content must make the call fail and leave that content as it was;
// both halves are checked, since an error reported after deleting would be no help.
TEST (Catalogue, NeverReplacesATracksFolderItDidNotWrite)
{
    const auto folder = scratch ("someone-elses");
    const auto precious = folder.getChildFile ("tracks/mine.txt");
    ASSERT_TRUE (precious.getParentDirectory().createDirectory() && precious.replaceWithText ("keep"));

    EXPECT_TRUE (content::writeCatalogue (folder, 3, 1).failed());
    EXPECT_EQ (precious.loadFileAsString(), "keep");
}
