/*
 * Checks and sends the two telemetry reports away from the caller's thread. An emit call logs its
 * entry, stops at an empty install id, and otherwise hands a closure to the process-wide
 * ReportThreads. On that thread, guarded() runs the steps: the body is built, postJson sends it,
 * and an excerpt of the answer goes to the log. The installer log first passes a chain of checks
 * on disk, whose order matters because the marker file is what later calls look at. The functions
 * share no state in memory, only that marker.
 */
#include "telemetry/TelemetryClient.h"

#include "core/Paths.h"
#include "core/Utf8.h"
#include "diagnostics/DiagLog.h"
#include "telemetry/ReportThreads.h"
#include "telemetry/TelemetryBodies.h"
#include "telemetry/TelemetryService.h"

#include <cstring>
#include <exception>

namespace alc
{
namespace
{
    constexpr const char* eventPath = "/api/track/event";
    constexpr const char* installerLogPath = "/api/diagnostic-logs/zarnu-logs";

    // Enough of the id to match log lines to each other without writing all of it; an id shorter
    // than 8 characters comes back whole.
    juce::String shortId (const juce::String& installId)
    {
        return installId.isEmpty() ? juce::String ("(empty)") : installId.substring (0, 8);
    }

    // The service's words go into the log on one line: a response cannot
    // start lines of its own there.
    juce::String responseExcerpt (const juce::String& response)
    {
        // Cut before the loop below, so at most 200 characters are walked even when the response
        // holds 64 KiB.
        auto excerpt = response.substring (0, TelemetryClient::maxLoggedResponseChars);
        juce::String oneLine;
        // One allocation is enough: a control character and the space that replaces it both take
        // one byte in UTF-8, so the result is no longer than the excerpt.
        oneLine.preallocateBytes (excerpt.getNumBytesAsUTF8());
        for (auto p = excerpt.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // Replaces CR, LF, tab and the other control characters below 0x20, as well as DEL.
            // For example, "ok\r\nbye" becomes "ok", two spaces and "bye".
            oneLine += (c < 0x20 || c == 0x7f) ? juce::juce_wchar (' ') : c;
        }
        return oneLine;
    }

    // Runs one report's steps; exceptions end the thread with their line.
    template <typename Steps>
    void guarded (const char* report, Steps&& steps)
    {
        // ReportThreads::launch also catches whatever its work throws, but without a word.
        // Catching here first is what gets the failure into the log under the report's name.
        try
        {
            steps();
        }
        catch (const std::exception& e)
        {
            diagLog (juce::String ("[TELEMETRY] ") + report + " exception: " + juce::String::fromUTF8 (e.what()));
        }
        catch (...)
        {
            diagLog (juce::String ("[TELEMETRY] ") + report + " exception: unknown");
        }
    }

    void sendPluginScanned (const juce::String& body)
    {
        diagLog ("[TELEMETRY] PluginScanned thread started");

        // No value means that no answer came or the request was cancelled. An HTTP error status
        // still counts as a response, since postJson does not pass the status on, and an empty
        // answer is not logged.
        const auto response = postJson (ReportThreads::processWide(), eventPath, body);
        if (! response)
            diagLog ("[TELEMETRY] PluginScanned POST failed (no stream)");
        else if (response->isNotEmpty())
            diagLog ("[TELEMETRY] PluginScanned response: " + responseExcerpt (*response));
    }

    // The log's bytes, read no further than one byte past the limit, so that
    // a log that grew since its size was taken is still caught.
    std::optional<juce::MemoryBlock> readBoundedLog (const juce::File& log)
    {
        juce::FileInputStream in (log);
        if (in.failedToOpen())
            return std::nullopt;

        juce::MemoryBlock bytes;
        // With a limit of 65,536 a larger file would look exactly full. The extra byte makes its
        // block 65,537 long, which sendInstallerLog refuses.
        in.readIntoMemoryBlock (bytes, TelemetryClient::maxInstallerLogBytes + 1);
        return bytes;
    }

    // The log is another program's bytes: UTF-16 with its byte-order mark is
    // read as JUCE reads it, anything else as UTF-8 (its mark dropped) with
    // U+FFFD for every byte that is not UTF-8, so that the report carries
    // text that strict JSON can hold.
    juce::String logText (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        auto size = bytes.getSize();
        // The length is compared first, so memcmp never reads past the end of a block shorter than
        // the mark.
        const auto startsWith = [&] (const char* mark, size_t length)
        { return size >= length && std::memcmp (data, mark, length) == 0; };

        if (startsWith ("\xff\xfe", 2) || startsWith ("\xfe\xff", 2))
            return bytes.toString();

        // The length check in startsWith keeps the unsigned size from wrapping below zero; a file
        // of just these three bytes leaves size 0.
        if (startsWith ("\xef\xbb\xbf", 3))
            data += 3, size -= 3;

        const auto text = utf8::withInvalidReplaced (data, size);
        // The cast to int has ample room: U+FFFD takes three bytes, so even 65,536 bytes that were
        // all replaced give only 196,608.
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    void logSizeOutOfRange (juce::int64 size)
    {
        // The dash is spelled as UTF-8 bytes and wrapped in CharPointer_UTF8 because
        // juce::String's plain const char* constructor expects ASCII.
        diagLog (
            juce::String (juce::CharPointer_UTF8 ("[TELEMETRY] InstallerLog skipped \xe2\x80\x94 size out of range: "))
            + juce::String (size));
    }

    // Runs on the report's thread, so neither the file access nor the request holds up the caller.
    // The early returns differ in one respect: those that leave no marker let a later call try
    // again, while a log that was read and found clean is settled for good.
    void sendInstallerLog (const juce::String& installId,
                           const juce::String& pluginVersion,
                           const juce::String& platform)
    {
        const auto folder = paths::makerMusicFolder();
        const auto marker = folder.getChildFile (paths::installerLogUploadedMarkerName);
        const auto log = folder.getChildFile (paths::installerLogFileName);

        // Checked before the log is touched, so once a marker exists later calls end here whatever
        // the log contains by then.
        if (marker.exists())
        {
            diagLog ("[TELEMETRY] InstallerLog skipped — marker file exists");
            return;
        }

        if (! log.existsAsFile())
        {
            diagLog ("[TELEMETRY] InstallerLog skipped — zarnu.logs not present");
            return;
        }

        // Refuses an oversized log before any of it is read; 65,536 bytes pass and 65,537 do not.
        // No marker is made, so a log that is still empty now can be picked up by a later call.
        const auto size = log.getSize();
        if (size <= 0 || size > TelemetryClient::maxInstallerLogBytes)
        {
            logSizeOutOfRange (size);
            return;
        }

        const auto bytes = readBoundedLog (log);
        if (! bytes)
        {
            // Not a clean install either: no marker, so a later start looks again.
            diagLog ("[TELEMETRY] InstallerLog skipped — zarnu.logs not readable");
            return;
        }

        // Repeats the range check on what was actually read, because the installer may have
        // emptied or extended the file since getSize().
        if (bytes->getSize() == 0 || (juce::int64) bytes->getSize() > TelemetryClient::maxInstallerLogBytes)
        {
            // The block stops at 65,537 bytes however large the file is, so the larger of the two
            // numbers is logged. If the log has grown to 90,000 bytes, the line says 90000 rather
            // than 65537.
            logSizeOutOfRange (juce::jmax ((juce::int64) bytes->getSize(), log.getSize()));
            return;
        }

        const auto content = logText (*bytes);
        // The match is case-sensitive. A log without the text still gets the marker, so it is not
        // read again on later calls. The result of create() is ignored, since without a marker the
        // next call merely repeats these checks.
        if (! content.contains ("[FAIL]"))
        {
            diagLog ("[TELEMETRY] InstallerLog skipped — no [FAIL] marker (clean install)");
            (void) marker.create();
            return;
        }

        // Made before sending: the log goes at most once, even if this upload fails.
        if (const auto made = marker.create(); made.failed())
        {
            diagLog (juce::String (juce::CharPointer_UTF8 (
                         "[TELEMETRY] InstallerLog skipped \xe2\x80\x94 marker create failed: "))
                     + made.getErrorMessage());
            return;
        }

        diagLog ("[TELEMETRY] InstallerLog thread started");

        const auto body = buildInstallerLogBody (installId, pluginVersion, platform, content);
        // The request runs with the token of the same set that owns this thread, so stopping that
        // set also cancels the wait here.
        const auto response = postJson (ReportThreads::processWide(), installerLogPath, body);
        if (! response)
            diagLog ("[TELEMETRY] InstallerLog POST failed (no stream)");
        else if (response->isNotEmpty())
            diagLog ("[TELEMETRY] InstallerLog response: " + responseExcerpt (*response));
        else
            diagLog ("[TELEMETRY] InstallerLog response: (empty 202)");
    }
} // namespace

void TelemetryClient::emitPluginScannedAsync (const juce::String& installId,
                                              const juce::String& sessionId,
                                              const juce::String& pluginVersion,
                                              const juce::String& osName,
                                              const juce::String& architecture,
                                              const juce::String& hostVersion,
                                              int hostPid)
{
    diagLog ("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=" + shortId (installId)
             + " hostPid=" + juce::String (hostPid));

    if (installId.isEmpty())
    {
        diagLog ("[TELEMETRY] PluginScanned skipped — pluginInstallId empty");
        return;
    }

    // The outer lambda copies its values, because the references passed in may be gone by the time
    // the thread runs. The inner one can refer to those copies, as guarded() calls it before
    // returning. The body is built inside it, so an exception from that is logged as well.
    const auto launched = ReportThreads::processWide().launch (
        [=]
        {
            guarded ("PluginScanned",
                     [&]
                     {
                         sendPluginScanned (buildPluginScannedBody (
                             installId, sessionId, pluginVersion, osName, architecture, hostVersion, hostPid));
                     });
        });

    if (! launched)
        diagLog ("[TELEMETRY] PluginScanned skipped — shutting down");
}

void TelemetryClient::emitInstallerLogAsync (const juce::String& installId,
                                             const juce::String& pluginVersion,
                                             const juce::String& platform)
{
    diagLog ("[TELEMETRY] emitInstallerLogAsync entered pluginInstallId=" + shortId (installId));

    if (installId.isEmpty())
    {
        diagLog ("[TELEMETRY] InstallerLog skipped — pluginInstallId empty");
        return;
    }

    // Only the three strings are copied here; the marker and the log are looked at later, on the
    // thread.
    const auto launched = ReportThreads::processWide().launch (
        [=] { guarded ("InstallerLog", [&] { sendInstallerLog (installId, pluginVersion, platform); }); });

    if (! launched)
        diagLog ("[TELEMETRY] InstallerLog skipped — shutting down");
}
} // namespace alc
