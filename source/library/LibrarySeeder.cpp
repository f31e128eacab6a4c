#include "library/LibrarySeeder.h"

#include "core/BuildInfo.h"
#include "core/NativePath.h"
#include "core/Paths.h"
#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "library/SamplePathPatcher.h"
#include "library/StagingFolder.h"
#include "library/TrackCache.h"
#include "library/TrackDownload.h"
#include "library/TrackEntry.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace alc
{
namespace
{
    constexpr const char* freeTracksPath = "Resources/free-tracks";
    constexpr size_t copyChunkBytes = 256 * 1024;

    enum class Outcome
    {
        done,
        doneElsewhere, // another process installed the same track meanwhile
        failed,
        cancelled,
        cancelledMidPatch
    };

    // Instances of one process share the cache: one pass at a time, and the
    // ones that wait find the sentinel the first one wrote.
    std::mutex& seedingLock()
    {
        static std::mutex lock;
        return lock;
    }

    // The search promises no order, so the sort makes runs and their logs repeatable. Linked
    // folders are entered too.
    juce::Array<juce::File>
        sortedChildren (const juce::File& folder, int whatToLookFor, bool recursive, const juce::String& pattern)
    {
        auto children = folder.findChildFiles (whatToLookFor, recursive, pattern, juce::File::FollowSymlinks::yes);
        children.sort();
        return children;
    }

    // Copies one file in chunks, checking `cancel` between them.
    Outcome copyFile (const juce::File& source, const juce::File& destination, const std::atomic<bool>& cancel)
    {
        juce::FileInputStream in (source);
        if (! in.openedOk() || ! destination.getParentDirectory().createDirectory())
            return Outcome::failed;

        juce::FileOutputStream out (destination);
        if (! out.openedOk())
            return Outcome::failed;

        std::vector<char> chunk (copyChunkBytes);
        for (;;)
        {
            if (cancel.load())
                return Outcome::cancelled;
            const auto read = in.read (chunk.data(), (int) chunk.size());
            if (read < 0)
                return Outcome::failed;
            if (read == 0)
                break;
            if (! out.write (chunk.data(), (size_t) read))
                return Outcome::failed;
        }

        out.flush();
        if (! out.getStatus().wasOk() || out.getPosition() != source.getSize())
            return Outcome::failed;

        // The copy is never readable by more users than the original.
        std::error_code error;
        const auto sourcePermissions = std::filesystem::status (nativePath (source), error).permissions();
        const auto copyPermissions = std::filesystem::status (nativePath (destination), error).permissions();
        if (! error)
            std::filesystem::permissions (nativePath (destination), sourcePermissions & copyPermissions, error);
        return error ? Outcome::failed : Outcome::done;
    }

    // The whole content of `source` into the new folder `destination`.
    Outcome copyTree (const juce::File& source, const juce::File& destination, const std::atomic<bool>& cancel)
    {
        for (const auto& file : sortedChildren (source, juce::File::findFiles, true, "*"))
        {
            if (cancel.load())
                return Outcome::cancelled;
            const auto outcome = copyFile (file, childByName (destination, file.getRelativePathFrom (source)), cancel);
            if (outcome != Outcome::done)
                return outcome;
        }
        return Outcome::done;
    }

    bool isClipOrSet (const juce::File& file) { return file.hasFileExtension ("alc;als"); }

    // Moves a staged track into an existing track folder file by file, clips and
    // sets last: the folder counts as cached only once its samples are all there.
    bool mergeInto (const juce::File& staged, const juce::File& target)
    {
        auto files = sortedChildren (staged, juce::File::findFiles, true, "*");
        std::stable_partition (files.begin(), files.end(), [] (const juce::File& f) { return ! isClipOrSet (f); });

        for (const auto& file : files)
        {
            const auto destination = childByName (target, file.getRelativePathFrom (staged));
            std::error_code error;
            if (! destination.getParentDirectory().createDirectory())
                return false;
            std::filesystem::rename (nativePath (file), nativePath (destination), error);
            if (error)
                return false;
        }
        return true;
    }

    // Another process may be creating the same folder at this moment: that is
    // no failure (juce::File::createDirectory reports one).
    bool createFolderShared (const juce::File& folder)
    {
        std::error_code error;
        std::filesystem::create_directories (nativePath (folder), error);
        return folder.isDirectory();
    }

    // What seeding and downloads killed mid-way left behind.
    void removeAbandonedStaging()
    {
        // Older versions staged beside the cache root.
        const auto besideRoot = getTrackCacheRoot().getSiblingFile (".track-cache-staging");
        for (const auto& parent : { getSeedStagingFolder(), getDownloadStagingFolder(), besideRoot })
            if (const auto removal = StagingFolder::removeAbandoned (parent); removal.folders > 0)
                diagLog ("[SEED] removed %d abandoned staging folder(s) bytes=%lld",
                         removal.folders,
                         (long long) removal.bytes);
    }

    // The staging folder stays in the cache root only while a pass stages in
    // it (a folder another pass still uses is not empty, and stays).
    struct EmptyStagingRemoval
    {
        ~EmptyStagingRemoval()
        {
            std::error_code ignored;
            std::filesystem::remove (nativePath (getSeedStagingFolder()), ignored);
        }
    };

    struct TrackCopy
    {
        Outcome outcome;
        bool couldCreateFolders;
        int patched = 0;
    };

    // The staged copy's clips, patched for where the track will lie: a pass
    // cut short here leaves no half-patched track in the cache.
    Outcome
        patchStaged (const juce::File& staged, const juce::File& target, const std::atomic<bool>& cancel, int& patched)
    {
        for (const auto& clip : sortedChildren (staged, juce::File::findFiles, true, "*.alc"))
        {
            if (cancel.load())
                return Outcome::cancelledMidPatch;
            diagLog ("[SEED] patching ALC: " + clip.getFileName());
            patchAlcSamplePaths (clip, staged, target);
            ++patched;
        }
        return Outcome::done;
    }

    // Copies one free track into the cache through a staging folder.
    TrackCopy installTrack (const juce::File& source, const juce::String& trackId, const std::atomic<bool>& cancel)
    {
        const auto target = getTrackCacheFolder (trackId);
        const StagingFolder staging (getSeedStagingFolder(), trackId);
        const auto staged = staging.getFolder().getChildFile ("track");
        if (target == juce::File() || ! createFolderShared (getTrackCacheRoot()) || ! staging.isValid()
            || ! staged.createDirectory())
            return { Outcome::failed, false };

        int patched = 0;
        auto outcome = copyTree (source, staged, cancel);
        if (outcome == Outcome::done)
            outcome = patchStaged (staged, target, cancel, patched);
        if (outcome == Outcome::done)
        {
            std::error_code error;
            // A rename replaces at most an empty folder: a target that holds
            // files (another instance's copy, a download) is never removed.
            std::filesystem::rename (nativePath (staged), nativePath (target), error);
            if (error)
            {
                // Another process may have just installed the same track, whole
                // (its rename is one step): then there is nothing left to do.
                if (isTrackCached (trackId))
                    outcome = Outcome::doneElsewhere;
                else
                    outcome = target.isDirectory() && mergeInto (staged, target) ? Outcome::done : Outcome::failed;
            }
        }

        return { outcome, true, patched };
    }

    // A free track seeded before entries were kept (or downloaded by an older
    // version) gets the bundle's entry and renders, staged and renamed into
    // place whole; nothing of the track itself is touched.
    void addMissingEntries (const juce::File& freeTracksFolder, const std::atomic<bool>& cancel)
    {
        for (const auto& source : sortedChildren (freeTracksFolder, juce::File::findDirectories, false, "*"))
        {
            const auto trackId = source.getFileName();
            const auto bundled = trackEntryFolder (source);
            const auto target = getTrackCacheFolder (trackId);
            if (cancel.load() || ! bundled.isDirectory() || target == juce::File() || ! target.isDirectory()
                || trackEntryFolder (target).exists())
                continue;

            const StagingFolder staging (getSeedStagingFolder(), trackId);
            const auto staged = staging.getFolder().getChildFile ("entry");
            std::error_code error;
            if (staging.isValid() && staged.createDirectory() && copyTree (bundled, staged, cancel) == Outcome::done)
                std::filesystem::rename (nativePath (staged), nativePath (trackEntryFolder (target)), error);
            else
                error = std::make_error_code (std::errc::io_error);
            diagLog ((error ? "[SEED] entry not added: " : "[SEED] entry added: ") + trackId);
        }
    }
} // namespace

// Tries two layouts. "/X.app/Contents/MacOS/X" gives "/X.app/Contents/Resources/free-tracks"; if
// that is no folder, five levels up are taken, so "/r/a/b/c/d/X" gives "/r/Resources/free-tracks".
// The second path is returned untested, and seedFreeTracksFrom checks it.
juce::File findFreeTracksFolder (const juce::File& moduleFile)
{
    const auto inBundle = moduleFile.getParentDirectory().getParentDirectory().getChildFile (freeTracksPath);
    if (inBundle.isDirectory())
        return inBundle;

    auto folder = moduleFile;
    for (int level = 0; level < 5; ++level)
        folder = folder.getParentDirectory();
    return folder.getChildFile (freeTracksPath);
}

juce::File getFreeTracksFolder()
{
    return findFreeTracksFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File getSeedStagingFolder() { return childByName (getTrackCacheRoot(), ".seeding"); }

bool seedFreeTracks (const std::atomic<bool>& cancel) { return seedFreeTracksFrom (getFreeTracksFolder(), cancel); }

bool seedFreeTracksFrom (const juce::File& freeTracksFolder, const std::atomic<bool>& cancel)
{
    if (! freeTracksFolder.isDirectory())
        return true;

    // Polled rather than waited for, so that a cancelled instance stops waiting.
    std::unique_lock<std::mutex> onePass (seedingLock(), std::try_to_lock);
    while (! onePass.owns_lock())
    {
        if (cancel.load())
        {
            diagLog ("[SEED] cancelled mid-seed");
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        onePass.try_lock();
    }

    // Before the sentinel is read: a pass killed mid-copy may have been
    // completed by another instance since.
    removeAbandonedStaging();
    const EmptyStagingRemoval emptyStagingRemoval;

    const auto sentinel = getTrackCacheRoot().getChildFile (paths::seedSentinelFileName);
    if (sentinel.existsAsFile() && sentinel.loadFileAsString().trim() == build::seedVersionTag)
    {
        addMissingEntries (freeTracksFolder, cancel);
        return true;
    }

    diagLog ("[SEED] checking: " + freeTracksFolder.getFullPathName());

    int seeded = 0, patched = 0, failed = 0;
    for (const auto& source : sortedChildren (freeTracksFolder, juce::File::findDirectories, false, "*"))
    {
        if (cancel.load())
        {
            diagLog ("[SEED] cancelled mid-seed");
            return false;
        }

        const auto trackId = source.getFileName();
        const auto cached = isTrackCached (trackId);

        if (! cached)
        {
            const auto copy = installTrack (source, trackId, cancel);
            if (copy.outcome == Outcome::cancelled || copy.outcome == Outcome::cancelledMidPatch)
            {
                diagLog (copy.outcome == Outcome::cancelled ? "[SEED] cancelled mid-seed"
                                                            : "[SEED] cancelled mid-patch");
                return false;
            }
            if (copy.outcome == Outcome::doneElsewhere)
                diagLog ("[SEED] seeded by another process: " + trackId);
            else if (copy.outcome == Outcome::failed)
            {
                diagLog ((copy.couldCreateFolders ? "[SEED] copy failed: " : "[SEED] mkdir failed: ") + trackId);
                ++failed;
                continue;
            }
            else
            {
                diagLog ("[SEED] seeded: " + trackId);
                ++seeded;
                patched += copy.patched;
            }
            continue;
        }

        // A track seeded before is patched in place again: its samples may have moved.
        const auto trackFolder = getTrackCacheFolder (trackId);
        for (const auto& clip : sortedChildren (trackFolder, juce::File::findFiles, true, "*.alc"))
        {
            if (cancel.load())
            {
                diagLog ("[SEED] cancelled mid-patch");
                return false;
            }
            diagLog ("[SEED] patching ALC: " + clip.getFileName() + " (cached)");
            patchAlcSamplePaths (clip, trackFolder);
            ++patched;
        }
    }

    addMissingEntries (freeTracksFolder, cancel);

    if (seeded > 0 || patched > 0)
        diagLog ("[SEED] done \xe2\x80\x94 seeded=%d patched=%d failed=%d", seeded, patched, failed);

    if (failed == 0)
    {
        getTrackCacheRoot().createDirectory();
        const juce::String tag (build::seedVersionTag);
        replaceFileAtomically (sentinel, tag.toRawUTF8(), tag.getNumBytesAsUTF8());
        return true;
    }

    diagLog ("[SEED] %d failures \xe2\x80\x94 sentinel withheld, will retry next launch", failed);
    return false;
}
} // namespace alc
