/*
 * Sends real telemetry reports to a small HTTP server inside the test and checks three results:
 * the request that arrives, the marker file beside the installer log, and the lines written to the
 * log. An environment variable directs the reports to that server, so it has to be set before a
 * report is launched. The reports run on background threads, so a test launches them, waits until
 * the threads are idle and only then looks at the results. The marker decides whether an installer
 * log is considered again, and several tests check exactly when it appears.
 */
#include "telemetry/TelemetryClient.h"

#include "core/Paths.h"
#include "support/LogTail.h"
#include "support/WithoutPermissionOverride.h"
#include "support/http/TestHttpServer.h"
#include "telemetry/ReportThreads.h"
#include "telemetry/TelemetryBodies.h"
#include "telemetry/TelemetryService.h"
#include "json/JsonReader.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::LogTail;
using testing_support::TestHttpServer;

namespace
{
constexpr const char* installId = "0123abcd-4567-4890-abcd-ef0123456789";
constexpr const char* sessionId = "fedcba98-7654-4321-8765-43210fedcba9";
constexpr const char* eventPath = "/api/track/event";
constexpr const char* installerLogPath = "/api/diagnostic-logs/zarnu-logs";

// The log's new lines as UTF-8, those starting with prefix.
std::vector<std::string> linesOf (const LogTail& log, const char* prefix)
{
    std::vector<std::string> lines;
    for (const auto& line : log.lines (juce::String (juce::CharPointer_UTF8 (prefix))))
        lines.push_back (line.toStdString());
    return lines;
}

// Replaces an earlier value, so a test can redirect the reports it launches afterwards.
void pointTelemetryAt (const std::string& baseUrl) { setenv ("ZARNU_TELEMETRY_BASE_URL", baseUrl.c_str(), 1); }

// Without this wait the checks on requests, marker and log would race with the report threads. A
// time-out is recorded as a failure, but it ends only this helper and not the calling test.
void waitForReports() { ASSERT_TRUE (alc::ReportThreads::processWide().waitUntilIdle (20000)); }

juce::File installerLog() { return alc::paths::makerMusicFolder().getChildFile ("zarnu.logs"); }
juce::File uploadedMarker() { return alc::paths::makerMusicFolder().getChildFile (".zarnu-logs-uploaded"); }

void writeInstallerLog (const std::string& bytes)
{
    // Binary mode keeps the bytes as given, including invalid UTF-8. The stream is a temporary, so
    // it is flushed and closed by the end of the statement and a report started next sees the full
    // file.
    std::ofstream (installerLog().getFullPathName().toStdString(), std::ios::binary) << bytes;
}

void sendInstallerLog()
{
    alc::TelemetryClient::emitInstallerLogAsync (installId, "1.0.18", "win");
    waitForReports();
}

// A service on 127.0.0.1 that answers both reports and records them.
class Telemetry : public testing::Test
{
protected:
    void SetUp() override
    {
        server.route (eventPath, TestHttpServer::Response::ok ("{\"ok\":true}", "application/json"));
        // Status 202 with no body is the installer report's normal answer here, which is why the
        // log shows "(empty 202)" for it.
        TestHttpServer::Response accepted;
        accepted.status = 202;
        server.route (installerLogPath, accepted);
        pointTelemetryAt (server.url (""));

        // The folder is shared by the tests, so traces of an earlier one are removed. A leftover
        // marker would make every installer report stop before it sends anything.
        ASSERT_TRUE (alc::paths::makerMusicFolder().createDirectory());
        installerLog().deleteFile();
        uploadedMarker().deleteFile();
    }

    TestHttpServer server;
    LogTail log;
};
} // namespace

// An installer log may hold any character; the service's reader is strict JSON.
TEST (TelemetryBodies, AnyTextIsCarriedAsStrictJson)
{
    // Combines control characters with and without a short JSON escape, the quote, the backslash,
    // DEL, and characters of two and four bytes in UTF-8.
    const auto awkward = juce::String::charToString (7) + juce::String::charToString (1) + "\b\f\n\r\t\"\\/"
                         + juce::String::charToString (0x7f) + juce::String::fromUTF8 ("\xc3\xbc\xf0\x9f\x8e\xb5");

    const auto scanned = alc::buildPluginScannedBody (awkward, "s", "1.0", "Linux", "x86_64", awkward, 1);
    const auto installer = alc::buildInstallerLogBody ("id", "1.0", "Linux", "[FAIL] " + awkward);

    // Reading the body back proves both that it is valid and that the text is unchanged; either
    // one alone would miss an escaping mistake.
    const auto scannedBack = alc::json::parse (scanned);
    ASSERT_TRUE (scannedBack.has_value()) << scanned;
    EXPECT_EQ ((*scannedBack)["properties"]["pluginInstallId"].toString(), awkward);
    EXPECT_EQ ((*scannedBack)["properties"]["abletonVersion"].toString(), awkward);

    const auto installerBack = alc::json::parse (installer);
    ASSERT_TRUE (installerBack.has_value()) << installer;
    EXPECT_EQ ((*installerBack)["logContent"].toString(), "[FAIL] " + awkward);
    // The text contains a line feed, so a body without one shows that it was escaped.
    EXPECT_FALSE (installer.containsChar ('\n'));
}

TEST_F (Telemetry, PluginScannedEventCarriesTheInstanceAndHost)
{
    struct Case
    {
        const char* hostVersion;
        int hostPid;
        std::string properties; // after "cpu"
    };

    // An empty host version and a process id of 0 or below are left out altogether instead of
    // being sent as empty values. The process id travels as a JSON string.
    const Case cases[] = {
        { "12.1", 4321, ", \"abletonVersion\": \"12.1\", \"hostPid\": \"4321\"" },
        { "", 4321, ", \"hostPid\": \"4321\"" },
        { "11.3", 0, ", \"abletonVersion\": \"11.3\"" },
        { "", -5, "" },
    };

    for (const auto& c : cases)
    {
        // Drops the requests of earlier cases, so the count of one below refers to this case.
        server.clearRequests();
        alc::TelemetryClient::emitPluginScannedAsync (
            installId, sessionId, "1.0.18", "Linux", "x86_64", c.hostVersion, c.hostPid);
        waitForReports();

        const auto requests = server.requestsTo (eventPath);
        ASSERT_EQ (requests.size(), 1u) << c.hostVersion << " " << c.hostPid;
        EXPECT_EQ (requests[0].method, "POST");
        EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");
        // Compared as text and not parsed, so key order and spacing are fixed as well.
        EXPECT_EQ (requests[0].body,
                   std::string ("{\"type\": \"plugin-scanned\", \"source\": \"plugin\", \"consent\": true, "
                                "\"properties\": {\"pluginInstallId\": \"")
                       + installId + "\", \"sessionId\": \"" + sessionId
                       + "\", \"pluginVersion\": \"1.0.18\", \"os\": \"Linux\", \"cpu\": \"x86_64\"" + c.properties
                       + "}}");
    }

    // Three lines for each of the four cases. The install id is logged with its first eight
    // characters only, and the process id is logged even when it is left out of the request, as
    // with 0 and -5.
    EXPECT_THAT (linesOf (log, "[TELEMETRY]"),
                 ElementsAre ("[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=4321",
                              "[TELEMETRY] PluginScanned thread started",
                              "[TELEMETRY] PluginScanned response: {\"ok\":true}",
                              "[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=4321",
                              "[TELEMETRY] PluginScanned thread started",
                              "[TELEMETRY] PluginScanned response: {\"ok\":true}",
                              "[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=0",
                              "[TELEMETRY] PluginScanned thread started",
                              "[TELEMETRY] PluginScanned response: {\"ok\":true}",
                              "[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=0123abcd hostPid=-5",
                              "[TELEMETRY] PluginScanned thread started",
                              "[TELEMETRY] PluginScanned response: {\"ok\":true}"));
}

TEST_F (Telemetry, ResponsesAreLoggedCutToTwoHundredCharactersOnOneLine)
{
    struct Case
    {
        std::string body;
        std::vector<std::string> expected;
    };

    const std::string longBody (150, 'a');
    // The limit of 200 counts characters: 150 times 'a' leaves room for 50 of the 150 'b', and the
    // eight characters of the accented word and its space leave room for 192 'x', although four of
    // them take two bytes each. CR, LF and tab each become one space, so an answer cannot start a
    // log line of its own.
    const Case cases[] = {
        { "", {} }, // an empty answer leaves no line
        { longBody + std::string (150, 'b'),
          { "[TELEMETRY] PluginScanned response: " + longBody + std::string (50, 'b') } },
        { "Ünïcödé " + std::string (300, 'x'),
          { "[TELEMETRY] PluginScanned response: Ünïcödé " + std::string (192, 'x') } },
        { "ok\r\n[TELEMETRY] forged line\tend",
          { "[TELEMETRY] PluginScanned response: ok  [TELEMETRY] forged line end" } },
    };

    for (const auto& c : cases)
    {
        server.route (eventPath, TestHttpServer::Response::ok (c.body, "text/plain"));
        // A fresh tail for each case, so lines of earlier cases are not counted.
        LogTail caseLog;
        alc::TelemetryClient::emitPluginScannedAsync (installId, sessionId, "1.0.18", "Linux", "x86_64", "", 1);
        waitForReports();
        EXPECT_EQ (linesOf (caseLog, "[TELEMETRY] PluginScanned response"), c.expected) << c.body;
    }
}

TEST_F (Telemetry, ErrorStatusIsJustAnotherAnswer)
{
    // The status is not looked at for the log: the body of a 500 appears as a response, just like
    // that of a success.
    TestHttpServer::Response failing;
    failing.status = 500;
    failing.body = "internal error";
    server.route (eventPath, failing);

    alc::TelemetryClient::emitPluginScannedAsync (installId, sessionId, "1.0.18", "Linux", "x86_64", "", 1);
    waitForReports();
    EXPECT_THAT (
        linesOf (log, "[TELEMETRY] PluginScanned"),
        ElementsAre ("[TELEMETRY] PluginScanned thread started", "[TELEMETRY] PluginScanned response: internal error"));
}

TEST_F (Telemetry, EmptyInstallIdSendsNothing)
{
    alc::TelemetryClient::emitPluginScannedAsync ("", sessionId, "1.0.18", "Linux", "x86_64", "12.1", 7);
    writeInstallerLog ("[FAIL] step 3");
    alc::TelemetryClient::emitInstallerLogAsync ("", "1.0.18", "win");
    waitForReports();

    EXPECT_THAT (server.requests(), IsEmpty());
    // No marker may be left either, or this log would be skipped on a later start that does have
    // an install id.
    EXPECT_FALSE (uploadedMarker().exists());
    EXPECT_EQ (
        linesOf (log, "[TELEMETRY]"),
        std::vector<std::string> ({ "[TELEMETRY] emitPluginScannedAsync entered pluginInstallId=(empty) hostPid=7",
                                    std::string ("[TELEMETRY] PluginScanned skipped — pluginInstallId empty"),
                                    "[TELEMETRY] emitInstallerLogAsync entered pluginInstallId=(empty)",
                                    std::string ("[TELEMETRY] InstallerLog skipped — pluginInstallId empty") }));
}

TEST_F (Telemetry, InstallerLogIsSentOnceAndOnlyWhenItRecordsAFailure)
{
    const auto failedLog = [] (size_t size)
    {
        std::string text = "step 1 ok\n[FAIL] step 2: ünpacking\n";
        // Fills up with dots to an exact number of bytes, which allows a file right at the limit
        // and one just above it.
        text.resize (size, '.');
        return text;
    };

    struct Case
    {
        const char* name;
        // No value means that the file does not exist, while an empty string means a file of 0
        // bytes; the two end in different log lines.
        std::optional<std::string> log; // none: no installer log at all
        bool sent;
        bool markerAfter;
        const char* line; // the last line of the report
    };

    // A log of 65536 bytes is still sent and one of 65537 is not. Logs that are missing or out of
    // range leave no marker, so a later start looks again. A log without a failure is settled for
    // good: nothing is sent, but the marker is made. The search is case-sensitive, so "[fail]"
    // does not count.
    const Case cases[] = {
        { "absent", std::nullopt, false, false, "InstallerLog skipped — zarnu.logs not present" },
        { "empty", std::string(), false, false, "InstallerLog skipped — size out of range: 0" },
        { "at the limit", failedLog (65536), true, true, "InstallerLog response: (empty 202)" },
        { "one byte over", failedLog (65537), false, false, "InstallerLog skipped — size out of range: 65537" },
        { "clean",
          std::string ("step 1 ok\nstep 2 ok\n[fail] is not a failure\n"),
          false,
          true,
          "InstallerLog skipped — no [FAIL] marker (clean install)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.clearRequests();
        uploadedMarker().deleteFile();
        installerLog().deleteFile();
        if (c.log)
            writeInstallerLog (*c.log);

        LogTail caseLog;
        sendInstallerLog();

        const auto requests = server.requestsTo (installerLogPath);
        // Has to be a fatal check, because the code below reads the first request when one is
        // expected.
        ASSERT_EQ (requests.size(), c.sent ? 1u : 0u);
        EXPECT_EQ (uploadedMarker().existsAsFile(), c.markerAfter);
        const auto lines = linesOf (caseLog, "[TELEMETRY]");
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines.back(), std::string ("[TELEMETRY] ") + c.line);

        if (c.sent)
        {
            EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");
            const auto body =
                juce::JSON::parse (juce::String::fromUTF8 (requests[0].body.data(), (int) requests[0].body.size()));
            EXPECT_EQ (body["logContent"].toString(), juce::String::fromUTF8 (c.log->data(), (int) c.log->size()));
            EXPECT_THAT (
                requests[0].body,
                testing::StartsWith (std::string ("{\"pluginInstallId\": \"") + installId
                                     + "\", \"pluginVersion\": \"1.0.18\", \"os\": \"win\", \"logContent\": \""));
            EXPECT_EQ (linesOf (caseLog, "[TELEMETRY] InstallerLog thread started").size(), 1u);
        }

        // Once the marker is there the log is never looked at again.
        if (c.markerAfter)
        {
            LogTail again;
            sendInstallerLog();
            // The requests were not cleared after the first report, so an unchanged count means
            // that the second one sent nothing.
            EXPECT_EQ (server.requestsTo (installerLogPath).size(), c.sent ? 1u : 0u);
            EXPECT_EQ (
                linesOf (again, "[TELEMETRY] InstallerLog"),
                std::vector<std::string> ({ std::string ("[TELEMETRY] InstallerLog skipped — marker file exists") }));
        }
    }
}

// An installer log is bytes from another program; the service reads strict
// JSON, in which half of a surrogate pair is no text.
TEST_F (Telemetry, InstallerLogThatIsNotUtf8ArrivesAsStrictJson)
{
    // The bad sequences are an encoded surrogate of three bytes, two single bytes that cannot
    // occur in UTF-8, and an overlong form of three bytes. Each bad byte becomes one replacement
    // character, so 3 + 1 + 1 + 3 = 8 are expected, while the valid four-byte character stays.
    writeInstallerLog ("[FAIL] step 2: \xed\xb3\x80 \xc0 \xff \xe0\x80\x80 \xf0\x9f\x8e\xb5 done\n");
    sendInstallerLog();

    const auto requests = server.requestsTo (installerLogPath);
    ASSERT_EQ (requests.size(), 1u);
    const auto& body = requests[0].body;
    // This parser is independent of the code under test and refuses invalid UTF-8.
    ASSERT_TRUE (nlohmann::json::accept (body)) << body;

    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ (nlohmann::json::parse (body)["logContent"].get<std::string>(),
               "[FAIL] step 2: " + replacement + replacement + replacement + " " + replacement + " " + replacement + " "
                   + replacement + replacement + replacement + " \xf0\x9f\x8e\xb5 done\n");
}

TEST_F (Telemetry, InstallerLogIsNotSentWhenItsMarkerCannotBeMade)
{
    writeInstallerLog ("[FAIL] step 2");
    const auto folder = alc::paths::makerMusicFolder().getFullPathName();
    // Without write permission on the folder no marker can be created, while the log inside can
    // still be read.
    ASSERT_EQ (chmod (folder.toRawUTF8(), 0555), 0);

    // Permission bits do not hold back a privileged user, so the report has to run without that
    // privilege for the failure to occur.
    testing_support::runWithoutPermissionOverride ([] { sendInstallerLog(); });
    // Restored before the checks, so that a failure there cannot leave a read-only folder to later
    // tests.
    ASSERT_EQ (chmod (folder.toRawUTF8(), 0755), 0);

    // The marker comes before the upload. If a log were sent without one, each later start would
    // send it again.
    EXPECT_THAT (server.requests(), IsEmpty());
    EXPECT_FALSE (uploadedMarker().exists());
    const std::string failed = "[TELEMETRY] InstallerLog skipped — marker create failed: ";
    const auto lines = linesOf (log, "[TELEMETRY] InstallerLog");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_THAT (lines[0], testing::StartsWith (failed));
    EXPECT_GT (lines[0].size(), failed.size()) << "the system's reason is missing";
}

TEST_F (Telemetry, InstallerLogThatCannotBeReadIsNeitherSentNorMarked)
{
    writeInstallerLog ("[FAIL] step 2");
    ASSERT_EQ (chmod (installerLog().getFullPathName().toRawUTF8(), 0), 0);

    testing_support::runWithoutPermissionOverride ([] { sendInstallerLog(); });

    EXPECT_THAT (server.requests(), IsEmpty());
    // Reading comes before marking: a log that could not be examined must not count as settled.
    EXPECT_FALSE (uploadedMarker().exists()) << "a later start must look at the log again";
    EXPECT_THAT (linesOf (log, "[TELEMETRY] InstallerLog"),
                 ElementsAre ("[TELEMETRY] InstallerLog skipped — zarnu.logs not readable"));
}

TEST_F (Telemetry, UnreachableServiceCostsOnlyTheLogLineAndTheLogIsNotRetried)
{
    // Nothing listens on this port, so the connection fails without an answer.
    pointTelemetryAt ("http://127.0.0.1:" + std::to_string (TestHttpServer::closedPort()));
    writeInstallerLog ("[FAIL] step 2");

    alc::TelemetryClient::emitPluginScannedAsync (installId, sessionId, "1.0.18", "Linux", "x86_64", "", 1);
    sendInstallerLog();
    // The first attempt made its marker before it failed, so this second one stops there. A log is
    // therefore tried at most once, even if it did not arrive.
    sendInstallerLog();

    EXPECT_THAT (linesOf (log, "[TELEMETRY] PluginScanned POST"),
                 ElementsAre ("[TELEMETRY] PluginScanned POST failed (no stream)"));
    EXPECT_EQ (linesOf (log, "[TELEMETRY] InstallerLog"),
               std::vector<std::string> ({ "[TELEMETRY] InstallerLog thread started",
                                           "[TELEMETRY] InstallerLog POST failed (no stream)",
                                           std::string ("[TELEMETRY] InstallerLog skipped — marker file exists") }));
}

// The service accepts the connection and never answers: the connection
// time-out ends the report.
TEST_F (Telemetry, ServiceThatNeverAnswersTimesOut)
{
    server.route (eventPath, TestHttpServer::Response::silent());

    alc::TelemetryClient::emitPluginScannedAsync (installId, sessionId, "1.0.18", "Linux", "x86_64", "", 1);
    waitForReports();

    // The request did reach the server; only the answer is missing, and that is logged in the same
    // way as a failed connection.
    EXPECT_EQ (server.requestsTo (eventPath).size(), 1u);
    EXPECT_THAT (
        linesOf (log, "[TELEMETRY] PluginScanned"),
        ElementsAre ("[TELEMETRY] PluginScanned thread started", "[TELEMETRY] PluginScanned POST failed (no stream)"));
}

// What module shutdown does: requests still waiting are cancelled, every
// thread ends within the bound, and no new report starts.
TEST (ReportThreads, StopCancelsWaitingRequestsAndRefusesNewWork)
{
    TestHttpServer server;
    server.route (eventPath, TestHttpServer::Response::silent());
    pointTelemetryAt (server.url (""));

    // A local instance, because stopping is final for the object and would end the reports of the
    // remaining tests if done to the shared one.
    alc::ReportThreads threads;
    std::atomic<int> failed { 0 };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (threads.launch (
            [&]
            {
                if (! alc::postJson (threads, eventPath, "{}"))
                    ++failed;
            }));

    // Waits until all four requests have reached the server. Stopping earlier could meet threads
    // that have not sent anything yet, and cancelling a waiting request would go untested.
    ASSERT_TRUE (server.waitForRequests (4, std::chrono::seconds (10)));
    EXPECT_TRUE (threads.stop (alc::ReportThreads::shutdownWaitMs));
    // Stop has returned success, so the four threads have ended and the count is final.
    EXPECT_EQ (failed, 4);

    std::atomic<bool> ran { false };
    EXPECT_FALSE (threads.launch ([&] { ran = true; }));
    // With no thread left there is nothing to wait for, so even a bound of 0 succeeds and a second
    // stop does no harm.
    EXPECT_TRUE (threads.stop (0));
    EXPECT_FALSE (ran);
}
