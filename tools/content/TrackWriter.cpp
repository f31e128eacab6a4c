/*
 * Turns a track plan into files on disk, an in-memory preview or a zip. writeTrackFolder makes the
 * folder and picks the pack or the loose layout; both go through writeSample, which renders a
 * loop, saves it and hands back the clip description that the document builders take. So a sample
 * is on disk before a document refers to it, and a failed write stops the rest. The preview reads
 * none of those files: it renders its loops again from the plan's key and seed.
 */
#include "TrackWriter.h"

#include "LiveDocument.h"

namespace content
{
namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int previewBeats = 32;

    // Characters outside the list vanish without splitting a word, so "Lo-Fi Night" with "_" gives
    // "LoFi_Night".
    juce::String titleWords (const juce::String& title, const juce::String& separator)
    {
        juce::StringArray words;
        words.addTokens (
            title.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "), " ", {});
        // "Rock & Roll" loses its "&" and keeps two spaces in a row; the empty token between them
        // would otherwise give "Rock__Roll".
        words.removeEmptyStrings();
        return words.joinIntoString (separator);
    }

    juce::String instrumentLabel (Instrument instrument)
    {
        const auto name = instrumentName (instrument);
        return instrument == Instrument::fx ? name.toUpperCase()
                                            : name.substring (0, 1).toUpperCase() + name.substring (1);
    }

    // Hashing the file name keeps the serial the same from run to run; the cast wraps negative
    // hashes into the unsigned range.
    juce::uint32 serialFor (const juce::String& text) { return (juce::uint32) text.hashCode(); }

    struct WrittenSample
    {
        ClipDescription clip;
        juce::File file;
    };

    // Synthesises one instrument's clip-length loop and writes its sample.
    std::optional<WrittenSample> writeSample (const TrackPlan& plan,
                                              Instrument instrument,
                                              const juce::String& clipName,
                                              const juce::File& sampleFile,
                                              const juce::String& relativePath,
                                              const juce::String& authorPath)
    {
        LoopRecipe recipe { instrument, (double) plan.bpm, plan.key, plan.clipBeats, plan.seed, sampleRate };
        const auto audio = synthesiseLoop (recipe);
        // The folder has to exist before the audio is written, since a pack's Samples folder is
        // first made here. An existing folder counts as success.
        if (! sampleFile.getParentDirectory().createDirectory()
            || ! writeAudioFile (
                sampleFile, plan.sampleFormat, audio, sampleRate, serialFor (sampleFile.getFileName())))
            return std::nullopt;

        ClipDescription clip;
        clip.name = clipName;
        // Follows the enum's order: value 0 gives 2, 1 gives 5, 2 gives 8. Reordering Instrument
        // changes the colours.
        clip.colour = 2 + 3 * (int) instrument;
        clip.bpm = plan.bpm;
        clip.beats = plan.clipBeats;
        // The byte size is read back from the file, so this must stay after the write.
        clip.sample = { relativePath, authorPath, sampleFile.getSize(), audio.getNumSamples(), sampleRate };
        return WrittenSample { clip, sampleFile };
    }

    // Gives "_Am_124", or just "_124" when the plan keeps the key out of its names.
    juce::String keyAndTempo (const TrackPlan& plan)
    {
        return (plan.keyInNames ? "_" + plan.key.name : juce::String()) + "_" + juce::String (plan.bpm);
    }

    // Uses the first instrument only and needs the list to be non-empty, which writeTrackFolder
    // checks.
    bool writeLoose (const TrackPlan& plan, const juce::File& folder)
    {
        const auto base = plan.baseName();
        const auto sampleName = base + fileExtension (plan.sampleFormat);
        const auto written = writeSample (plan,
                                          plan.instruments.front(),
                                          titleWords (plan.title, " "),
                                          folder.getChildFile (sampleName),
                                          "Samples/Imported/" + sampleName,
                                          "/Users/zarnu/Music/Zarnu Loops/" + base + "/Samples/Imported/" + sampleName);
        return written.has_value()
               && writeGzipDocument (folder.getChildFile (base + ".alc"), buildClipDocument (written->clip));
    }

    bool writePack (const TrackPlan& plan, const juce::File& folder)
    {
        const auto packFolder = folder.getChildFile (plan.packFolderName());
        const auto authorFolder = "/Users/zarnu/Music/Zarnu Packs/" + plan.packFolderName();
        const auto prefix = titleWords (plan.title, "_");

        juce::Array<ClipDescription> clips;
        for (const auto instrument : plan.instruments)
        {
            // Within a pack only the instrument label tells stems apart, so an instrument listed
            // twice would write to the same files.
            const auto stem = prefix + "_" + instrumentLabel (instrument) + keyAndTempo (plan);
            const auto sampleName = stem + fileExtension (plan.sampleFormat);
            const auto written = writeSample (plan,
                                              instrument,
                                              instrumentLabel (instrument),
                                              packFolder.getChildFile ("Samples").getChildFile (sampleName),
                                              "Samples/" + sampleName,
                                              authorFolder + "/Samples/" + sampleName);
            if (! written
                || ! writeGzipDocument (packFolder.getChildFile (stem + ".alc"), buildClipDocument (written->clip)))
                return false;
            clips.add (written->clip);
        }
        // The set comes last because it needs every clip's description; after an earlier failure
        // it is not written.
        return writeGzipDocument (packFolder.getChildFile (plan.baseName() + ".als"),
                                  buildSetDocument (clips, plan.bpm));
    }
} // namespace

juce::String TrackPlan::baseName() const { return titleWords (title, "_") + keyAndTempo (*this); }

juce::String TrackPlan::packFolderName() const
{
    // Keeps "&", "-" and spaces, unlike the file names: "Rock & Roll" stays whole here while its
    // files start with "Rock_Roll".
    return title.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 &-").trim();
}

bool writeTrackFolder (const TrackPlan& plan, const juce::File& trackFolder)
{
    // Testing for instruments first means an empty plan fails without creating a folder.
    if (plan.instruments.empty() || ! trackFolder.createDirectory())
        return false;
    return plan.pack ? writePack (plan, trackFolder) : writeLoose (plan, trackFolder);
}

// The bpm argument replaces the plan's tempo and previewBeats its clip length; at 120 bpm the 32
// beats last 16 seconds.
juce::AudioBuffer<float> renderPreview (const TrackPlan& plan, int bpm, double rate)
{
    std::vector<std::pair<Instrument, juce::AudioBuffer<float>>> loops;
    for (const auto instrument : plan.instruments)
        loops.emplace_back (instrument,
                            synthesiseLoop ({ instrument, (double) bpm, plan.key, previewBeats, plan.seed, rate }));
    return mixLoops (loops);
}

bool zipFolderContents (const juce::File& folder, const juce::File& archive)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add (file.getRelativePathFrom (folder).replaceCharacter ('\\', '/'));
    // Directory listings come in no promised order, so the case-sensitive sort is what fixes the
    // order of entries.
    paths.sort (false);

    // Months count from 0, so the 0 is January; the final false means UTC.
    const juce::Time stamp (2026, 0, 1, 12, 0, 0, 0, false);
    juce::ZipFile::Builder builder;
    for (const auto& path : paths)
    {
        const auto file = folder.getChildFile (path);
        // Audio and gzip documents hardly shrink further; WAV does.
        const auto level = file.hasFileExtension ("wav") ? 6 : 0;
        // The builder takes ownership of the stream, hence release(). The contents are read later,
        // in writeToStream.
        builder.addEntry (file.createInputStream().release(), level, path, stamp);
    }

    // JUCE opens an existing file for appending, so an old archive has to go first.
    archive.deleteFile();
    auto out = archive.createOutputStream();
    return out != nullptr && builder.writeToStream (*out, nullptr) && out->getStatus().wasOk();
}
} // namespace content
