/*
 * Runs a plug-in host in a forked child and reports how that child ended. The constructor makes a
 * session HOME, forks and blocks until the child exits or times out; the child redirects its
 * environment, runs the body and leaves through std::exit. Parent and child share no memory after
 * the fork, so results come back only as the exit status and the files under the session HOME,
 * which the log methods read afterwards.
 */
#include "support/host/HostSession.h"

#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
namespace
{
    std::string makeSessionHome()
    {
        // Nesting the session below the test HOME lets that folder's removal take it along; /tmp
        // serves when isolateHome has not run.
        auto parent = temporaryHome().empty() ? std::string ("/tmp") : temporaryHome();
        auto pattern = parent + "/session-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a session HOME under " + parent);
        return pattern;
    }

    void pointHomeAt (const std::string& home)
    {
        setenv ("HOME", home.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv ("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    }

    [[noreturn]] void runChild (const std::string& home, const std::function<void (PluginHost&)>& body)
    {
        pointHomeAt (home);
        // The parent's temporary HOME (a copy of whose path this process holds)
        // is the parent's to remove, after it has read the session's files.
        setenv ("ZARNU_KEEP_TEST_HOME", "1", 1);

        try
        {
            // The host lives inside the try block, so it is destroyed before the exit code is
            // worked out, and failures recorded during its teardown still count.
            PluginHost host;
            if (host.isLoaded())
                body (host);
            else
                ADD_FAILURE() << "the bundle did not load: " << host.getLoadError();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "the session threw: " << e.what();
        }
        catch (...)
        {
            ADD_FAILURE() << "the session threw";
        }

        // Failures are recorded in the child's own copy of GoogleTest, so the parent sees them
        // only as exit code 1.
        const auto code = testing::Test::HasFailure() ? 1 : 0;
        std::cout.flush();
        std::fflush (nullptr);
        // A normal exit: the static objects of the process, the module's among
        // them if it is still mapped, are destroyed as at the end of a DAW run.
        std::exit (code);
    }

    // Polls every 5 ms instead of blocking in waitpid, so that the deadline can be enforced.
    SessionOutcome waitForChild (pid_t child, int timeoutSeconds)
    {
        SessionOutcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
        int status = 0;

        for (;;)
        {
            const auto finished = waitpid (child, &status, WNOHANG);
            if (finished == child)
                break;
            // An interrupted call is no error: it falls through to the deadline check and another
            // round.
            if (finished < 0 && errno != EINTR)
            {
                outcome.description = "waitpid failed";
                return outcome;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (child, SIGKILL);
                // SIGKILL cannot be caught, so this blocking wait ends soon and reaps the child.
                // exitedNormally stays false, which makes succeeded() false.
                waitpid (child, &status, 0);
                outcome.description = "hung; killed after " + std::to_string (timeoutSeconds) + " s";
                return outcome;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (WIFEXITED (status))
        {
            outcome.exitedNormally = true;
            outcome.exitCode = WEXITSTATUS (status);
            outcome.description = "exit " + std::to_string (outcome.exitCode);
        }
        else if (WIFSIGNALED (status))
        {
            outcome.description = "signal " + std::to_string (WTERMSIG (status));
        }
        return outcome;
    }
} // namespace

HostSession::HostSession (std::function<void (PluginHost&)> body, int timeoutSeconds) : sessionHome (makeSessionHome())
{
    // The session is refused before forking; result keeps its default failing state, with only the
    // description filled in.
    if (PluginHost::hasRunInThisProcess() || juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // A forked copy of a running JUCE or a loaded module has none of its threads.
        ADD_FAILURE() << "HostSession needs a test process that has not hosted the plug-in nor started JUCE";
        result.description = "not started: JUCE or the module already ran in this process";
        return;
    }

    // Output still buffered here would be copied by the fork and printed by both processes.
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);

    const auto child = fork();
    // runChild never returns, so the code below runs only in the parent.
    if (child == 0)
        runChild (sessionHome, body);

    if (child < 0)
        result.description = "fork failed";
    else
        result = waitForChild (child, timeoutSeconds);
}

std::string HostSession::logText() const { return readLogText (diagnosticsLogPath (sessionHome)); }

// Reads the log file afresh on each call.
std::vector<std::string> HostSession::logMessages (const std::string& tag) const
{
    return messagesWithTag (logText(), tag);
}

std::string diagnosticsLogPath (const std::string& home) { return home + "/Music/Kolvane/diagnostics.log"; }

std::string homeLogText() { return readLogText (diagnosticsLogPath (std::getenv ("HOME"))); }
} // namespace testing_support
