/*
 * Fetches one track over HTTP into a staging folder, checks it, and only then moves it into the
 * cache. makeTrackDownloadRequest checks the arguments and builds the request; runTrackDownload
 * runs it and turns exceptions into false. The body is counted and hashed block by block as it
 * arrives, then compared with the size and digest the request carries. After that an archive is
 * unpacked and patched, a loose file with an entry is staged beside it, and a plain loose file is
 * renamed onto its target. The staging folder belongs to download, so leaving that function
 * removes it.
 */
#include "library/TrackDownload.h"

#include "core/NativePath.h"
#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "library/FolderInstall.h"
#include "library/PackExtractor.h"
#include "library/SamplePathPatcher.h"
#include "library/StagingFolder.h"
#include "library/TrackCache.h"
#include "net/HttpClient.h"

#include <sodium.h>

#include <filesystem>
#include <limits>
#include <optional>

namespace alc
{
namespace
{

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    bool hasDrivePrefix (const juce::String& name)
    {
        return name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':';
    }

    bool isSuccessStatus (int status) { return status >= 200 && status < 300; }

    // Clips come before sets, each group sorted by path, so patching and its log lines follow the
    // same order on every run. Linked folders are not entered, which keeps the result to files of
    // this tree.
    juce::Array<juce::File> clipsAndSetsBelow (const juce::File& folder)
    {
        juce::Array<juce::File> found;
        for (const auto* pattern : { "*.alc", "*.als" })
        {
            auto files = folder.findChildFiles (juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::no);
            files.sort();
            found.addArray (files);
        }
        return found;
    }

    // SHA-256 has 32 bytes, so the text must be exactly 64 hex digits; either letter case will do
    // because the digests are compared ignoring case.
    bool isHexDigest (const juce::String& text)
    {
        return text.length() == crypto_hash_sha256_BYTES * 2 && text.containsOnly ("0123456789abcdefABCDEF");
    }

    // The body as it arrives: written to a file in the staging folder, hashed
    // on the way.
    class BodyFile
    {
    public:
        explicit BodyFile (const juce::File& file) : out (std::in_place, file) { crypto_hash_sha256_init (&hash); }

        // The hash takes the block even when the file cannot, which does no harm: false ends the
        // transfer and the digest is then never asked for. A file that failed to open also shows
        // up here, at the first block.
        bool write (const void* data, size_t n)
        {
            crypto_hash_sha256_update (&hash, static_cast<const unsigned char*> (data), n);
            return out.has_value() && out->openedOk() && out->write (data, n);
        }

        // Closes the file: Windows moves no file that is still open for
        // writing, and the body is moved or read next.
        bool finish()
        {
            if (! out.has_value())
                return false;
            // Buffered bytes may fail only when they reach the disk, so the flush has to come
            // before the status is read. After the reset a second call returns false, and so does
            // write.
            out->flush();
            const bool ok = out->openedOk() && out->getStatus().wasOk();
            out.reset();
            return ok;
        }

        // Finalising uses up the hash state, so this may be called once, after the last write. The
        // group size 0 gives hex without spaces, as the comparison with the expected digest needs.
        juce::String digest()
        {
            unsigned char bytes[crypto_hash_sha256_BYTES];
            crypto_hash_sha256_final (&hash, bytes);
            return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
        }

    private:
        std::optional<juce::FileOutputStream> out;
        crypto_hash_sha256_state hash;
    };

    bool isHttpAddress (const juce::String& url)
    {
        return url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://");
    }

    // One render into `file`, whole or not at all.
    bool fetchRender (const juce::String& url, const juce::File& file, const CancelToken& cancellation)
    {
        if (! file.getParentDirectory().createDirectory())
            return false;

        std::optional<juce::FileOutputStream> out;
        bool writeFailed = false;
        HttpReceiver receiver;
        // The file is created only once the status and declared length pass, so a refused answer
        // leaves nothing on disk. onData uses the stream without a test and so depends on this
        // having run first.
        receiver.onHead = [&] (const HttpHead& head)
        {
            if (! isSuccessStatus (head.status) || head.contentLength > maxRenderFileBytes)
                return false;
            out.emplace (file);
            return out->openedOk();
        };
        receiver.onData = [&] (const char* data, size_t size)
        {
            writeFailed = ! out->write (data, size);
            return ! writeFailed;
        };

        HttpRequest http;
        http.url = url.toStdString();
        http.limits.connectTimeoutMs = renderConnectTimeoutMs;
        http.limits.stallMs = downloadStallMs;
        http.limits.maxBodyBytes = maxRenderFileBytes;
        const auto result = httpPerform (http, cancellation, receiver);

        bool whole = false;
        if (out.has_value())
        {
            out->flush();
            // A transfer that ended well is not enough: an empty body or a failed flush also makes
            // the render incomplete. The stream is closed before the delete below because Windows
            // does not delete a file that is still open here.
            whole = result.ok() && ! writeFailed && result.bodyBytes > 0 && out->getStatus().wasOk();
            out.reset();
        }
        if (! whole)
            file.deleteFile();
        return whole;
    }

    // The entry and the renders it names, into the folder being staged.
    void stageTrackEntry (const TrackDownloadRequest& request, const juce::File& tree, const CancelToken& cancellation)
    {
        if (! request.entry.has_value())
            return;

        const auto& entry = *request.entry;
        const auto startMs = nowMs();
        int kept = 0;
        for (const auto bpm : entry.renderBpms)
        {
            // Only the first "{bpm}" is replaced: for 128, a template ending in "{bpm}.wav" gives
            // an address ending in "128.wav".
            const auto url = entry.renderUrlTemplate.replaceFirstOccurrenceOf ("{bpm}", juce::String (bpm));
            // The budget is tested between renders, not during one, so a render that starts just
            // inside it may still finish after it has run out.
            if (cancellation.isCancelled() || nowMs() - startMs > renderFetchBudgetMs)
                break;
            if (isHttpAddress (url) && fetchRender (url, trackRenderFile (tree, bpm), cancellation))
                ++kept;
            else
                diagLog ("[CACHE] render not kept bpm=%d trackId=%s", bpm, request.trackId.toRawUTF8());
        }

        const auto written = writeTrackEntry (tree, entry);
        diagLog ("[CACHE] entry %s renders=%d/%d ms=%.0f trackId=%s",
                 written ? "kept" : "not written",
                 kept,
                 entry.renderBpms.size(),
                 nowMs() - startMs,
                 request.trackId.toRawUTF8());
    }

    bool unpackAndPatch (const TrackDownloadRequest& request,
                         const juce::File& archive,
                         const StagingFolder& staging,
                         const CancelToken& cancellation)
    {
        // The track gets a subfolder of its own, so that the downloaded body and the owner file
        // beside it are not installed with it.
        const auto tree = staging.getFolder().getChildFile ("track");
        auto extraction = PackExtraction();
        if (tree.createDirectory())
            extraction = extractPackArchive (archive, tree, &cancellation.flag());
        else
            extraction.error = "cannot create " + tree.getFullPathName();
        // Deleted whether or not the extraction worked; its space is then free again for the
        // renders that follow.
        archive.deleteFile();

        if (! extraction.ok)
        {
            diagLog ("[CACHE] zip entry failed: " + extraction.error);
            diagLog ("[CACHE] zip extraction failed for: " + request.trackId);
            return false;
        }

        // Older clips of the track count too: they come along into the new folder.
        const auto hasClip =
            ! clipsAndSetsBelow (tree).isEmpty() || ! clipsAndSetsBelow (request.trackFolder).isEmpty();
        if (! hasClip)
        {
            diagLog ("[CACHE] zip extraction failed for: " + request.trackId);
            return false;
        }

        stageTrackEntry (request, tree, cancellation);
        // stageTrackEntry returns nothing and may have stopped part-way, so this check is what
        // keeps a cancelled download from reaching the install.
        if (cancellation.isCancelled())
            return false;

        // Every clip, older ones carried over included, is patched in the
        // staged folder for where its samples will lie: a cancel or a crash
        // part-way leaves the track as it was, never half patched. A patch
        // replaces the file, so a carried-over clip's link to the installed
        // one is broken rather than written through.
        const auto patchStaged = [&]
        {
            // Passing the staged tree and the final folder separately lets samples be found where
            // they are now while the paths written name where they will be. False on cancellation
            // tells installFolder not to go on.
            for (const auto& clip : clipsAndSetsBelow (tree))
            {
                if (cancellation.isCancelled())
                    return false;
                diagLog ("[CACHE] patching: " + clip.getFileName());
                patchAlcSamplePaths (clip, tree, request.trackFolder);
            }
            return true;
        };

        // The archive's own file name goes along with the two folders, and the patching is handed
        // over as a step for installFolder to run.
        if (! installFolder (tree, request.trackFolder, request.target.getFileName(), patchStaged))
        {
            if (cancellation.isCancelled())
                return false;
            diagLog ("[CACHE] install failed: " + request.trackFolder.getFullPathName());
            diagLog ("[CACHE] zip extraction failed for: " + request.trackId);
            return false;
        }

        diagLog ("[CACHE] extracted zip for: " + request.trackId);
        return true;
    }

    // A loose file and its entry, staged in a folder and swapped in together.
    bool installLooseWithEntry (const TrackDownloadRequest& request,
                                const juce::File& bodyFile,
                                const StagingFolder& staging,
                                const CancelToken& cancellation)
    {
        const auto tree = staging.getFolder().getChildFile ("track");
        const auto staged = childByName (tree, request.target.getFileName());
        // The error serves only as a flag here: a target that is a folder and a tree that cannot
        // be created take the same path as a failed rename, and nothing is fetched for the entry.
        std::error_code error;
        if (request.target.isDirectory() || ! tree.createDirectory())
            error = std::make_error_code (std::errc::is_a_directory);
        else
            std::filesystem::rename (nativePath (bodyFile), nativePath (staged), error);

        if (! error)
            stageTrackEntry (request, tree, cancellation);
        if (error || cancellation.isCancelled() || ! installFolder (tree, request.trackFolder))
        {
            diagLog ("[CACHE] write failed: " + request.target.getFullPathName());
            return false;
        }
        return request.target.existsAsFile();
    }

    // What the body may hold: the catalogue's size, else the ceiling, and
    // never more than the volume can spare.
    juce::int64 bodyLimit (const TrackDownloadRequest& request, const juce::File& staging)
    {
        // Goes negative when the volume has less free than must be kept, and the result is then 0,
        // so no body fits. With 5000000 bytes expected and 3000000 to spare the limit is 3000000;
        // with -1000 to spare it is 0.
        const auto spare = staging.getBytesFreeOnVolume() - packKeepFreeBytes;
        const auto wanted = request.checks.bytes >= 0 ? request.checks.bytes : maxDownloadBodyBytes;
        return std::max ((juce::int64) 0, std::min (wanted, spare));
    }

    bool download (const TrackDownloadRequest& request, const CancelToken& cancellation)
    {
        // Points into the request's own string for the log calls below, so the request must stay
        // alive and unchanged until this function returns.
        const auto trackId = request.trackId.toRawUTF8();
        diagLog ("[CACHE] url: " + request.url.substring (0, loggedUrlCharacters));

        // Downloads of one track run one at a time in this process, so what a
        // crashed one left in the folder can go now.
        if (const auto removed = removeAbandonedTemporaries (request.trackFolder); removed > 0)
            diagLog ("[CACHE] removed %d abandoned temporary file(s) trackId=%s", removed, trackId);
        if (const auto removal = StagingFolder::removeAbandoned (getDownloadStagingFolder()); removal.folders > 0)
            diagLog ("[CACHE] removed %d abandoned staging folder(s) bytes=%lld",
                     removal.folders,
                     (long long) removal.bytes);

        // The transport refuses contradictory framing itself; what the head
        // and each block of the body must pass is decided here, as it comes.
        std::optional<StagingFolder> staging;
        std::optional<BodyFile> out;
        juce::File bodyFile;
        juce::int64 limit = 0;
        bool headPassed = false, writeFailed = false, tooLarge = false;

        HttpReceiver receiver;
        // Each step needs the one before: no folder is made for an error status, and the limit is
        // measured on the volume of the folder just made. A declared length over the limit is
        // refused before any of the body is written. headPassed then separates a refusal here from
        // trouble later.
        receiver.onHead = [&] (const HttpHead& head)
        {
            if (! isSuccessStatus (head.status))
                return false;
            staging.emplace (getDownloadStagingFolder(), request.trackId);
            if (! staging->isValid())
                return false;
            limit = bodyLimit (request, staging->getFolder());
            if (head.contentLength > limit)
                return false;
            bodyFile = staging->getFolder().getChildFile ("body");
            out.emplace (bodyFile);
            headPassed = true;
            return true;
        };
        juce::int64 received = 0;
        receiver.onData = [&] (const char* data, size_t size)
        {
            // Counted before writing, so the block that crosses the limit is not stored. With a
            // limit of 1000 and 900 received, a block of 200 makes 1100 and stops the transfer.
            // The write is skipped then, so tooLarge and writeFailed are never both set and the
            // log names one cause.
            received += (juce::int64) size;
            tooLarge = received > limit;
            writeFailed = ! tooLarge && ! out->write (data, size);
            return ! tooLarge && ! writeFailed;
        };

        HttpRequest http;
        http.url = request.url.toStdString();
        http.limits.connectTimeoutMs = downloadConnectTimeoutMs;
        http.limits.stallMs = downloadStallMs;
        http.limits.maxBodyBytes = std::numeric_limits<juce::int64>::max(); // bounded by the receiver
        const auto result = httpPerform (http, cancellation, receiver);
        const auto connectMs = result.connectMs;

        // Works out why no body was accepted, from the transport's causes to this function's own.
        // The order matters: the last branch is reached only with a good status and a valid
        // staging folder, which leaves the declared length as the reason.
        if (! headPassed)
        {
            if (result.failure == HttpFailure::badFraming)
                diagLog ("[CACHE] contradictory length refused trackId=%s", trackId);
            else if (result.head.status == 0 || result.failure != HttpFailure::refused)
                diagLog ("[CACHE] stream null connect_ms=%.0f trackId=%s", connectMs, trackId);
            else if (! isSuccessStatus (result.head.status))
                // An error page is not the track: nothing is written, and an
                // older file of that name stays as it was.
                diagLog ("[CACHE] http status=%d connect_ms=%.0f trackId=%s", result.head.status, connectMs, trackId);
            else if (staging.has_value() && ! staging->isValid())
                diagLog ("[CACHE] write failed: " + staging->getFolder().getFullPathName());
            else
                diagLog ("[CACHE] body too large bytes=%lld limit=%lld trackId=%s",
                         (long long) result.head.contentLength,
                         (long long) limit,
                         trackId);
            return false;
        }

        // Logged once the transfer has ended, before the checks below, so this line alone does not
        // mean that the track was accepted.
        diagLog ("[CACHE] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu trackId=%s file=%s",
                 connectMs,
                 result.ttfbMs,
                 result.dlMs,
                 (size_t) received,
                 trackId,
                 request.target.getFileName().toRawUTF8());

        // Tested first because a cancelled transfer is also a short one and would otherwise be
        // logged as cut off or empty.
        if (cancellation.isCancelled())
        {
            diagLog ("[CACHE] download stopped: %s", trackId);
            return false;
        }

        // Nothing of its own is logged for an empty body; runTrackDownload still reports the
        // failure.
        if (received == 0)
            return false;

        if (tooLarge)
        {
            diagLog ("[CACHE] body too large bytes>%lld limit=%lld trackId=%s",
                     (long long) limit,
                     (long long) limit,
                     trackId);
            return false;
        }

        // A receiver that stops the transfer also spoils the transport's result. The size case has
        // returned already and write failures are excluded here, so what remains is a body that
        // broke off on the way.
        if (! writeFailed && ! result.ok())
        {
            diagLog ("[CACHE] body cut off bytes=%lld expected=%lld trackId=%s",
                     (long long) received,
                     (long long) result.head.contentLength,
                     trackId);
            return false;
        }

        // finish has to succeed before anything below moves or reads the body. After a failed
        // write it is skipped, and the stream closes when this function returns.
        if (writeFailed || ! out->finish())
        {
            diagLog ("[CACHE] write failed: " + request.target.getFullPathName());
            return false;
        }

        // The limit only caps the body, so a short one gets this far: with 1000 bytes expected,
        // 900 pass the limit and fail here. A size of -1 means none was given and skips the test.
        if (request.checks.bytes >= 0 && received != request.checks.bytes)
        {
            diagLog ("[CACHE] size mismatch bytes=%lld expected=%lld trackId=%s",
                     (long long) received,
                     (long long) request.checks.bytes,
                     trackId);
            return false;
        }

        // Without an expected digest the hash is never finalised. With one, it covers the blocks
        // as they arrived, so the file is not read again.
        if (request.checks.sha256.isNotEmpty() && ! out->digest().equalsIgnoreCase (request.checks.sha256))
        {
            diagLog ("[CACHE] checksum mismatch trackId=%s", trackId);
            return false;
        }

        // The target's extension decides, not the content, and ".ZIP" counts too. The staging
        // folder is passed by reference and stays alive until the call has returned.
        if (request.target.getFileExtension().toLowerCase() == ".zip")
            return unpackAndPatch (request, bodyFile, *staging, cancellation);

        if (request.entry.has_value())
            return installLooseWithEntry (request, bodyFile, *staging, cancellation);

        // A file without an entry needs no staged tree. The rename replaces an older file of that
        // name in one step, so a reader sees the old file or the new one, never a part of either.
        std::error_code error;
        if (request.target.isDirectory())
            error = std::make_error_code (std::errc::is_a_directory);
        else
            std::filesystem::rename (nativePath (bodyFile), nativePath (request.target), error);
        if (error)
        {
            diagLog ("[CACHE] write failed: " + request.target.getFullPathName());
            return false;
        }
        return request.target.existsAsFile();
    }
} // namespace

// The leading dot fails isValidTrackId, so no track id can lead here. Lying below the cache root
// keeps staged files close to their targets, where they can be renamed instead of copied.
juce::File getDownloadStagingFolder() { return childByName (getTrackCacheRoot(), ".downloading"); }

std::optional<TrackDownloadRequest> makeTrackDownloadRequest (const juce::String& url,
                                                              const juce::String& fileName,
                                                              const juce::String& trackId,
                                                              const DownloadChecks& checks,
                                                              const juce::var& entry)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    // The separate test for "://" is needed because upToFirstOccurrenceOf returns the whole text
    // when it finds nothing: a bare "http" would otherwise pass as its own scheme.
    if ((scheme != "http" && scheme != "https") || ! url.contains ("://") || ! isValidTrackId (trackId))
        return std::nullopt;

    // Without these tests a name could change where the joined path leads: a separator adds folder
    // levels, and "C:kick.zip" carries a drive letter.
    if (fileName.containsAnyOf ("/\\") || hasDrivePrefix (fileName) || fileName.startsWithChar ('~'))
        return std::nullopt;

    // -1 stands for an unknown size and an empty digest for none; both turn the matching check in
    // download off. A malformed digest is refused now, before anything is fetched.
    if (checks.bytes < -1 || (checks.sha256.isNotEmpty() && ! isHexDigest (checks.sha256)))
        return std::nullopt;

    const auto folder = getTrackCacheFolder (trackId);
    auto kept = trackEntryFromVar (entry);
    // An entry that already names its file keeps that name. Otherwise it takes the download's, and
    // a ".zip" name marks it as a pack; a pack flag that is already set is never cleared.
    if (kept.has_value() && kept->fileName.isEmpty() && isValidCacheFileName (fileName))
    {
        kept->fileName = fileName;
        kept->pack = kept->pack || fileName.endsWithIgnoreCase (".zip");
    }
    return TrackDownloadRequest { url, trackId, folder, childByName (folder, fileName), checks, std::move (kept) };
}

// No exception from the download leaves this function. The stack unwinds before the handlers run,
// so the staging folder has been removed by the time the failure is logged.
bool runTrackDownload (const TrackDownloadRequest& request, const CancelToken& cancellation)
{
    bool ok = false;
    try
    {
        ok = download (request, cancellation);
    }
    catch (const std::exception& e)
    {
        diagLog ("[CACHE] exception during download/extraction: " + request.trackId + " (" + e.what() + ")");
        return false;
    }
    catch (...)
    {
        diagLog ("[CACHE] exception during download/extraction: " + request.trackId);
        return false;
    }

    diagLog ((ok ? "[CACHE] download ok: " : "[CACHE] download failed: ") + request.trackId);
    return ok;
}
} // namespace alc
