/*
 * Fetches one track file into its cache folder and, when it is a zip, unpacks it there and patches
 * the clips and sets. A request is built first, with its names checked and its paths fixed;
 * running it yields true or false and lets no exception out. The body is streamed through an
 * atomic writer that is committed only after the checks for a cut-off body. The cancellation
 * object is shared with whichever thread calls cancel(): its flag is polled between blocks, and
 * the attached network stream is cancelled directly, so that a blocked read can end.
 */
#include "library/TrackDownload.h"

#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "library/PackExtractor.h"
#include "library/SamplePathPatcher.h"
#include "library/TrackCache.h"

namespace alc
{
namespace
{
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    bool hasDrivePrefix (const juce::String& name)
    {
        return name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':';
    }

    // A deleter that frees nothing: the unique_ptr only borrows the cancellation object and
    // detaches the stream from it when reset or destroyed.
    struct DetachStream
    {
        void operator() (DownloadCancellation* cancellation) const { cancellation->detach(); }
    };

    // An open body, and what is known of its length and of how it ended.
    struct Body
    {
        std::unique_ptr<juce::InputStream> stream;
        juce::WebInputStream* web = nullptr; // the same stream, when it came over the network
        int status = 0; // 0 when the scheme has none
        // Declared last so that it goes first: no cancel() reaches a freed stream.
        std::unique_ptr<DownloadCancellation, DetachStream> attached;

        // -1 means that the length is unknown, which getTotalLength reports in the same way.
        juce::int64 expectedBytes() const { return stream != nullptr ? stream->getTotalLength() : -1; }
        bool endedInError() const { return web != nullptr && web->isError(); }

        void close()
        {
            // Detaches before freeing, in the same order as destruction. `web` points at the freed
            // stream and is cleared with it, so expectedBytes and endedInError give real answers
            // only before this call.
            attached.reset();
            stream.reset();
            web = nullptr;
        }
    };

    // A null stream in the result means that nothing could be opened or that the download was
    // cancelled meanwhile. A status of 0 with a stream means a local file or a scheme without
    // status codes.
    Body openBody (const juce::String& urlText, DownloadCancellation& cancellation)
    {
        Body body;
        const juce::URL url (urlText);

        if (url.isLocalFile())
        {
            body.stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                     .withConnectionTimeoutMs (downloadConnectTimeoutMs));
            return body;
        }

        body.web = new juce::WebInputStream (url, false);
        body.stream.reset (body.web);
        body.web->withConnectionTimeout (downloadConnectTimeoutMs);
        // Attached before connect(), so that cancel() can also interrupt a slow connection
        // attempt. A cancel() that came earlier is passed on by attach() and makes the test below
        // skip connect().
        cancellation.attach (*body.web);
        body.attached.reset (&cancellation);

        if (cancellation.isCancelled() || ! body.web->connect (nullptr) || body.web->isError())
            body.close();
        else
            body.status = body.web->getStatusCode();

        return body;
    }

    bool isSuccessStatus (int status) { return status == 0 || (status >= 200 && status < 300); }

    juce::Array<juce::File> clipsAndSetsBelow (const juce::File& folder)
    {
        juce::Array<juce::File> found;
        for (const auto* pattern : { "*.alc", "*.als" })
        {
            // Linked folders are not entered, so no clip elsewhere on the disk is reached through
            // one and rewritten.
            auto files = folder.findChildFiles (juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::no);
            files.sort();
            found.addArray (files);
        }
        return found;
    }

    bool unpackAndPatch (const TrackDownloadRequest& request, DownloadCancellation& cancellation)
    {
        const auto extraction = extractPackArchive (request.target, request.trackFolder, &cancellation.flag());
        // Deleted after a failed extraction as well, so the archive does not stay behind among the
        // track's files.
        request.target.deleteFile();

        if (! extraction.ok)
            diagLog ("[CACHE] zip entry failed: " + extraction.error);

        const auto clips = clipsAndSetsBelow (request.trackFolder);
        // An archive without any clip or set extracts successfully but is of no use as a track, so
        // it counts as failed. A stopped extraction also ends here, with "stopped" as its logged
        // error.
        if (! extraction.ok || clips.isEmpty())
        {
            diagLog ("[CACHE] zip extraction failed for: " + request.trackId);
            return false;
        }

        for (const auto& clip : clips)
        {
            // Patching a large set takes time, so the flag is read before each file; a file
            // already begun is finished.
            if (cancellation.isCancelled())
                return false;
            diagLog ("[CACHE] patching: " + clip.getFileName());
            patchAlcSamplePaths (clip);
        }

        diagLog ("[CACHE] extracted zip for: " + request.trackId);
        return true;
    }

    bool download (const TrackDownloadRequest& request, DownloadCancellation& cancellation)
    {
        // Points into request.trackId, which stays unchanged and outlives this function, so it can
        // be used in each log line below.
        const auto trackId = request.trackId.toRawUTF8();
        diagLog ("[CACHE] url: " + request.url.substring (0, loggedUrlCharacters));

        // Downloads of one track run one at a time in this process, so what a
        // crashed one left in the folder can go now.
        if (const auto removed = removeAbandonedTemporaries (request.trackFolder); removed > 0)
            diagLog ("[CACHE] removed %d abandoned temporary file(s) trackId=%s", removed, trackId);

        const auto startMs = nowMs();
        auto body = openBody (request.url, cancellation);
        const auto connectMs = nowMs();

        if (body.stream == nullptr)
        {
            diagLog ("[CACHE] stream null connect_ms=%.0f trackId=%s", connectMs - startMs, trackId);
            return false;
        }

        if (! isSuccessStatus (body.status))
        {
            // An error page is not the track: nothing is written, and an
            // older file of that name stays as it was.
            diagLog ("[CACHE] http status=%d connect_ms=%.0f trackId=%s", body.status, connectMs - startMs, trackId);
            return false;
        }

        // Created with the first block, not before, so an empty body or an early cancel opens no
        // file for writing.
        std::optional<AtomicFileWriter> writer;
        juce::HeapBlock<char> buffer (downloadReadBytes);
        juce::int64 received = 0;
        double firstByteMs = 0.0;
        bool writeFailed = false;

        while (! body.stream->isExhausted() && ! cancellation.isCancelled())
        {
            const auto n = body.stream->read (buffer.get(), downloadReadBytes);
            // Zero and negative both end the loop; whether the body was whole is judged afterwards
            // from the error state and the length.
            if (n <= 0)
                break;

            if (received == 0)
            {
                firstByteMs = nowMs();
                writer.emplace (request.target);
            }
            received += n;

            if (! writer->write (buffer.get(), (size_t) n))
            {
                writeFailed = true;
                break;
            }
        }

        const auto endMs = nowMs();
        // Length and error state must be read before close() frees the stream. After close() a
        // cancel() only sets the flag, which the steps below still read.
        const auto expected = body.expectedBytes();
        const auto endedInError = body.endedInError();
        body.close();

        diagLog ("[CACHE] complete connect_ms=%.0f ttfb_ms=%.0f dl_ms=%.0f bytes=%zu trackId=%s file=%s",
                 connectMs - startMs,
                 received > 0 ? firstByteMs - connectMs : 0.0,
                 received > 0 ? endMs - firstByteMs : 0.0,
                 (size_t) received,
                 trackId,
                 request.target.getFileName().toRawUTF8());

        // Tested before the length, because a cancelled body is usually short as well and would be
        // logged as cut off.
        if (cancellation.isCancelled())
        {
            diagLog ("[CACHE] download stopped: %s", trackId);
            return false;
        }

        // Also guards the writer: without a first block the optional is empty and must not be
        // dereferenced below.
        if (received == 0)
            return false;

        // With 800 bytes expected, 500 received is a cut-off body; with -1 the length proves
        // nothing and only the stream's error state counts. After a failed write the count is
        // short for another reason, so that case is left to the next test.
        if (! writeFailed && (endedInError || (expected >= 0 && received != expected)))
        {
            diagLog ("[CACHE] body cut off bytes=%lld expected=%lld trackId=%s",
                     (long long) received,
                     (long long) expected,
                     trackId);
            return false;
        }

        // The commit runs only if no write failed, so a partial body does not replace an older
        // file.
        if (writeFailed || ! writer->commit())
        {
            diagLog ("[CACHE] write failed: " + request.target.getFullPathName());
            return false;
        }

        if (! request.target.existsAsFile())
            return false;

        // The extension decides, in any letter case; any other file is finished once committed.
        if (request.target.getFileExtension().toLowerCase() == ".zip")
            return unpackAndPatch (request, cancellation);

        return true;
    }
} // namespace

std::optional<TrackDownloadRequest>
    makeTrackDownloadRequest (const juce::String& url, const juce::String& fileName, const juce::String& trackId)
{
    if (url.isEmpty() || ! isValidTrackId (trackId))
        return std::nullopt;

    if (fileName.containsAnyOf ("/\\") || hasDrivePrefix (fileName))
        return std::nullopt;

    // The id has passed its check above, so this is a real folder path and not the empty file; the
    // folder need not exist yet.
    const auto folder = getTrackCacheFolder (trackId);
    return TrackDownloadRequest { url, trackId, folder, folder.getChildFile (fileName) };
}

void DownloadCancellation::cancel()
{
    // Held during stream->cancel() as well: detach() has to wait for the lock, so the stream
    // cannot be freed in the middle of that call.
    const std::lock_guard<std::mutex> lock (streamLock);
    cancelled = true;
    if (stream != nullptr)
        stream->cancel();
}

void DownloadCancellation::attach (juce::WebInputStream& s)
{
    const std::lock_guard<std::mutex> lock (streamLock);
    stream = &s;
    // Makes good a cancel() that came before there was a stream to pass it to.
    if (cancelled)
        s.cancel();
}

// Has to run before the stream is freed; from then on cancel() sets the flag and touches no
// stream.
void DownloadCancellation::detach()
{
    const std::lock_guard<std::mutex> lock (streamLock);
    stream = nullptr;
}

bool runTrackDownload (const TrackDownloadRequest& request, DownloadCancellation& cancellation)
{
    bool ok = false;
    // By the time a handler runs, unwinding has detached and freed the stream and destroyed the
    // writer, so the handlers only log and report failure.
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
