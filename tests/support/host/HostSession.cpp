#include "support/host/HostSession.h"

#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support
{
namespace
{
    // The session's body in a host of the built bundle: what goes wrong is a
    // failure of the test, never an end of the child without a word.
    void playInHost (const std::function<void (PluginHost&)>& body)
    {
        try
        {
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
    }
} // namespace

#if defined(_WIN32)
namespace
{
    // Windows has no fork: a session runs in a child process that runs the
    // same test again (--gtest_filter). There the sessions before it are
    // replayed from what the parent recorded (home and outcome), so the test
    // reaches this one exactly as it did in the parent, and this one runs its
    // body and exits. The body sees the environment the parent had when it
    // started the child. JUCE takes the user's folders from the shell: the
    // session's home is the user profile, which the wine prefix gives this
    // test alone, and which the sessions of one test share.
    constexpr const char* runVariable = "ZARNU_HOST_SESSION_RUN";
    std::string replayVariable (int ordinal, const char* what)
    {
        return "ZARNU_HOST_SESSION_" + std::to_string (ordinal) + "_" + what;
    }

    int sessionsStarted = 0;
    std::vector<std::pair<std::string, SessionOutcome>> finishedSessions;

    // The environment this process started with: a child's is the parent's at the session.
    const std::vector<std::wstring> startEnvironment = []
    {
        std::vector<std::wstring> variables;
        if (auto* block = GetEnvironmentStringsW())
        {
            for (auto* entry = block; *entry != 0; entry += wcslen (entry) + 1)
                variables.emplace_back (entry);
            FreeEnvironmentStringsW (block);
        }
        return variables;
    }();

    void restoreStartEnvironment()
    {
        for (const auto& entry : startEnvironment)
        {
            const auto equals = entry.find (L'=', 1);
            if (equals == std::wstring::npos)
                continue;
            const auto name = entry.substr (0, equals), value = entry.substr (equals + 1);
            SetEnvironmentVariableW (name.c_str(), value.c_str());
            _wputenv_s (name.c_str(), value.c_str());
        }
    }

    std::wstring widened (const std::string& text)
    {
        const auto size = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
        std::wstring wide ((std::size_t) size, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), wide.data(), size);
        return wide;
    }

    std::string currentTestName()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        return info == nullptr ? std::string() : std::string (info->test_suite_name()) + "." + info->name();
    }

    int failedParts()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        if (info == nullptr || info->result() == nullptr)
            return 0;
        int failed = 0;
        for (int i = 0; i < info->result()->total_part_count(); ++i)
            failed += info->result()->GetTestPartResult (i).failed() ? 1 : 0;
        return failed;
    }

    [[noreturn]] void runBody (const std::function<void (PluginHost&)>& body)
    {
        restoreStartEnvironment();
        _putenv_s ("ZARNU_KEEP_TEST_HOME", "1");
        const auto failuresBefore = failedParts();
        playInHost (body);
        const auto code = failedParts() > failuresBefore ? 1 : 0;
        std::cout.flush();
        std::fflush (nullptr);
        // A normal exit: the module's static objects are destroyed as at the end of a DAW run.
        std::exit (code);
    }

    SessionOutcome runChild (int ordinal, int timeoutSeconds)
    {
        SessionOutcome outcome;
        wchar_t executable[MAX_PATH * 4] = {};
        GetModuleFileNameW (nullptr, executable, (DWORD) std::size (executable));

        SetEnvironmentVariableW (widened (runVariable).c_str(), std::to_wstring (ordinal).c_str());
        for (int i = 0; i < (int) finishedSessions.size(); ++i)
        {
            const auto& [home, finished] = finishedSessions[(std::size_t) i];
            SetEnvironmentVariableW (widened (replayVariable (i, "HOME")).c_str(), widened (home).c_str());
            SetEnvironmentVariableW (widened (replayVariable (i, "EXIT")).c_str(),
                                     std::to_wstring (finished.exitedNormally ? finished.exitCode : -1).c_str());
        }

        auto commandLine = L"\"" + std::wstring (executable) + L"\" --gtest_filter=" + widened (currentTestName());
        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        PROCESS_INFORMATION process {};
        const auto started = CreateProcessW (
            executable, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableW (widened (runVariable).c_str(), nullptr);

        if (! started)
        {
            outcome.description = "CreateProcess failed: " + std::to_string (GetLastError());
            return outcome;
        }

        CloseHandle (process.hThread);
        if (WaitForSingleObject (process.hProcess, (DWORD) timeoutSeconds * 1000) == WAIT_TIMEOUT)
        {
            TerminateProcess (process.hProcess, 137);
            WaitForSingleObject (process.hProcess, INFINITE);
            outcome.description = "hung; killed after " + std::to_string (timeoutSeconds) + " s";
        }
        else
        {
            DWORD code = 0;
            GetExitCodeProcess (process.hProcess, &code);
            outcome.exitedNormally = true;
            outcome.exitCode = (int) code;
            outcome.description = "exit " + std::to_string (code);
        }
        CloseHandle (process.hProcess);
        return outcome;
    }
} // namespace

HostSession::HostSession (std::function<void (PluginHost&)> body, int timeoutSeconds)
{
    const auto ordinal = sessionsStarted++;

    if (const auto* run = std::getenv (runVariable); run != nullptr && *run != 0)
    {
        // In a session's child: replay the sessions before it, run this one.
        if (ordinal >= std::atoi (run))
            runBody (body);
        sessionHome = std::getenv (replayVariable (ordinal, "HOME").c_str());
        const auto code = std::atoi (std::getenv (replayVariable (ordinal, "EXIT").c_str()));
        result.exitedNormally = code >= 0;
        result.exitCode = code;
        result.description = "exit " + std::to_string (code);
        return;
    }

    if (PluginHost::hasRunInThisProcess() || juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        ADD_FAILURE() << "HostSession needs a test process that has not hosted the plug-in nor started JUCE";
        result.description = "not started: JUCE or the module already ran in this process";
        return;
    }

    sessionHome = temporaryHome();
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);
    result = runChild (ordinal, timeoutSeconds);
    finishedSessions.emplace_back (sessionHome, result);
}
#else
namespace
{
    std::string makeSessionHome()
    {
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

        playInHost (body);

        const auto code = testing::Test::HasFailure() ? 1 : 0;
        std::cout.flush();
        std::fflush (nullptr);
        // A normal exit: the static objects of the process, the module's among
        // them if it is still mapped, are destroyed as at the end of a DAW run.
        std::exit (code);
    }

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
            if (finished < 0 && errno != EINTR)
            {
                outcome.description = "waitpid failed";
                return outcome;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (child, SIGKILL);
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
    if (PluginHost::hasRunInThisProcess() || juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        // A forked copy of a running JUCE or a loaded module has none of its threads.
        ADD_FAILURE() << "HostSession needs a test process that has not hosted the plug-in nor started JUCE";
        result.description = "not started: JUCE or the module already ran in this process";
        return;
    }

    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);

    const auto child = fork();
    if (child == 0)
        runChild (sessionHome, body);

    if (child < 0)
        result.description = "fork failed";
    else
        result = waitForChild (child, timeoutSeconds);
}

#endif

std::string HostSession::logText() const { return readLogText (diagnosticsLogPath (sessionHome)); }

// Reads the log file afresh on each call.
std::vector<std::string> HostSession::logMessages (const std::string& tag) const
{
    return messagesWithTag (logText(), tag);
}

std::string diagnosticsLogPath (const std::string& home) { return home + "/Music/Kolvane/diagnostics.log"; }

std::string homeLogText() { return readLogText (diagnosticsLogPath (std::getenv ("HOME"))); }
} // namespace testing_support
