#include "editor/OpenUrl.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/BrowserLauncher.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

#if ! defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

TEST (OpenUrl, SiteHostForLog)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://example.com/path?x=1#top", "example.com" },
        { "https://user:secret@accounts.example.com:8443/cb", "accounts.example.com:8443" },
        { "https://a@b@host.example?code=1", "host.example" },
        { "http://host.example#frag", "host.example" },
        { "https://bare.example", "bare.example" },
        { "HTTPS://Caps.Example?q", "Caps.Example" },
        { "://nohost.example", "" },
        { "mailto:someone@example.com", "" },
        { "", "" },
    };

    for (const auto& [url, host] : cases)
        EXPECT_EQ (alc::siteHostForLog (url), juce::String (host)) << url;
}

TEST (OpenUrl, OpensOnlyHttpAndHttpsAndNeverLogsTheLink)
{
    struct Case
    {
        const char* url;
        bool opened;
        const char* recvLine;
        const char* checkLine;
    };

    const Case cases[] = {
        { "https://user:pw@login.example/cb?code=S3CRET-1",
          true,
          "urlLen=46 siteHost=login.example ",
          "startsWithHttps=true startsWithHttp=false" },
        { "http://plain.example/?token=S3CRET-2",
          true,
          "urlLen=36 siteHost=plain.example ",
          "startsWithHttps=false startsWithHttp=true" },
        { "HTTPS://caps.example/S3CRET-3",
          false,
          "urlLen=29 siteHost=caps.example ",
          "startsWithHttps=false startsWithHttp=false" },
        { "javascript:alert('S3CRET-4')",
          false,
          "urlLen=28 siteHost=(empty) ",
          "startsWithHttps=false startsWithHttp=false" },
        { "", false, "urlLen=0 siteHost=(empty) ", "startsWithHttps=false startsWithHttp=false" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const testing_support::LogTail log;

        juce::StringArray launched;
        const bool ok = alc::openUrlFromPage (c.url,
                                              12.5,
                                              [&] (const juce::String& url)
                                              {
                                                  launched.add (url);
                                                  return true;
                                              });

        EXPECT_EQ (ok, c.opened);
        EXPECT_EQ (launched, c.opened ? juce::StringArray (c.url) : juce::StringArray());

        const auto lines = log.lines().joinIntoString ("\n");
        EXPECT_TRUE (lines.contains (juce::String ("[LINK] open_url_cxx_recv ") + c.recvLine + "rel_ms=12.5")) << lines;
        EXPECT_TRUE (lines.contains (juce::String ("[LINK] open_url_cxx_check ") + c.checkLine + " rel_ms=12.5"))
            << lines;
        const auto result =
            juce::String ("[LINK] open_url_cxx_result attempted=") + (c.opened ? "true ok=true" : "false ok=false");
        EXPECT_TRUE (lines.contains (result)) << lines;
        EXPECT_FALSE (lines.contains ("S3CRET")) << lines;
    }
}

TEST (OpenUrl, FailedLaunchIsReportedAsNotOk)
{
    const testing_support::LogTail log;
    EXPECT_FALSE (alc::openUrlFromPage ("https://example.com", 0.0, [] (const juce::String&) { return false; }));
    EXPECT_EQ (log.count ("open_url_cxx_result attempted=true ok=false"), 1);
}

#if ! defined(_WIN32)
// The browser starter hands the link to xdg-open as one argument, whatever it
// holds, and leaves neither a child process nor the host's files behind.
TEST (OpenUrl, LauncherPassesTheLinkVerbatimWithoutAShell)
{
    const auto dir = juce::File::createTempFile ("browser");
    ASSERT_TRUE (dir.createDirectory());
    const auto received = dir.getChildFile ("received");
    const auto injected = dir.getChildFile ("injected");

    int leakedPipe[2];
    ASSERT_EQ (pipe (leakedPipe), 0); // deliberately without close-on-exec

    const auto fakeBrowser = dir.getChildFile ("xdg-open");
    ASSERT_TRUE (fakeBrowser.replaceWithText ("#!/bin/sh\n"
                                              "if [ -e /proc/$$/fd/"
                                                  + juce::String (leakedPipe[1])
                                                  + " ]; then leaked=yes; else leaked=no; fi\n"
                                                    "printf '%s|%s' \"$1\" \"$leaked\" > \""
                                                  + received.getFullPathName()
                                                  + ".tmp\"\n"
                                                    "mv \""
                                                  + received.getFullPathName() + ".tmp\" \""
                                                  + received.getFullPathName() + "\"\n",
                                              false,
                                              false,
                                              "\n"));
    ASSERT_TRUE (fakeBrowser.setExecutePermission (true));

    const auto oldPath = juce::String (getenv ("PATH"));
    setenv ("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const juce::String url = "https://example.com/a?q=\"$(touch " + injected.getFullPathName() + ")\"&b=`touch "
                             + injected.getFullPathName() + "`";
    EXPECT_TRUE (alc::launchInDefaultBrowser (url));

    int status = 0;
    EXPECT_EQ (waitpid (-1, &status, WNOHANG), -1) << "a child process was left behind";

    // xdg-open runs in the background; give it time to write what it got.
    for (int i = 0; i < 500 && ! received.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    EXPECT_EQ (received.loadFileAsString(), url + "|no");
    EXPECT_FALSE (injected.exists());

    setenv ("PATH", "/nonexistent", 1);
    EXPECT_FALSE (alc::launchInDefaultBrowser ("https://example.com"));

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    close (leakedPipe[0]);
    close (leakedPipe[1]);
    dir.deleteRecursively();
}
#endif
} // namespace
