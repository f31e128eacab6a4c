// The built bundle in a real DAW: Ardour 7 loads it from ~/.vst3 after its own
// scanner has indexed it, and its Lua session tool drives the sessions headless
// on a private JACK server with the dummy driver (real time, no sound card).

#include "support/TemporaryHome.h"
#include "support/host/BundleCopy.h"
#include "support/host/HostSession.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using testing_support::countOf;
using testing_support::homeLogText;
using testing_support::temporaryHome;

// A program's run: its exit code (-1 when it did not end by itself in time)
// and the "STEP <what> <values>" lines it printed, by what.
struct ProgramRun
{
    int exitCode = -1;
    std::string output;
    std::map<std::string, std::string> steps;
};

ProgramRun runToEnd (const juce::StringArray& command, int timeoutSeconds)
{
    juce::StringArray args { "timeout", "-s", "KILL", juce::String (timeoutSeconds) };
    args.addArray (command);
    juce::ChildProcess child;
    ProgramRun run;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput().toStdString();
    const auto code = (int) child.getExitCode();
    run.exitCode = code == 124 || code == 137 ? -1 : code;

    std::istringstream lines (run.output);
    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("STEP ", 0) == 0)
        {
            const auto what = line.substr (5, line.find (' ', 5) - 5);
            const auto values = line.size() > 6 + what.size() ? line.substr (6 + what.size()) : std::string();
            run.steps[what] = juce::String (values).trim().toStdString();
        }
    return run;
}

long long samplesOf (const ProgramRun& run, const std::string& step)
{
    const auto it = run.steps.find (step);
    return it == run.steps.end() ? -1 : std::atoll (it->second.c_str());
}

// A JACK server of this test's own, so tests and the machine's audio never meet.
class DummyJackServer
{
public:
    DummyJackServer() : name ("zarnu-" + std::to_string (getpid()))
    {
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const char* argv[] = { ZARNU_JACKD, "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "512", nullptr };
        if (posix_spawn (&pid, ZARNU_JACKD, nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
            pid = -1;
    }

    ~DummyJackServer()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
    }

    bool waitUntilRunning() const
    {
        return pid > 0 && runToEnd ({ ZARNU_JACK_WAIT, "-w", "-t", "20" }, 30).exitCode == 0;
    }

private:
    const std::string name;
    pid_t pid = -1;
};

class ArdourSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Where Ardour looks for VST 3 bundles, and where its scanner's index
        // (below XDG_CACHE_HOME) makes the plug-in known to the session tool.
        const auto bundle = testing_support::copyOfBuiltBundle (".vst3");
        // Ardour trusts its index only when it is newer than the bundle, to
        // the second: a copy made this second would count as not indexed yet.
        const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes (1);
        fs::last_write_time (bundle, aMinuteAgo);
        for (const auto& entry : fs::recursive_directory_iterator (bundle))
            fs::last_write_time (entry.path(), aMinuteAgo);
        setenv ("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
        const auto scan = runToEnd ({ ZARNU_ARDOUR_VST3_SCANNER, "-f", bundle.string() }, 60);
        unsetenv ("LD_LIBRARY_PATH");
        ASSERT_EQ (scan.exitCode, 0) << scan.output;
        ASSERT_NE (scan.output.find ("Found Plugin: Zarnu Plugin"), std::string::npos) << scan.output;
        ASSERT_TRUE (jack.waitUntilRunning()) << "the dummy JACK server did not start";
        setenv ("ZARNU_DAW_SESSION", (fs::path (temporaryHome()) / "sessions" / "zarnu").c_str(), 1);
        setenv ("ZARNU_DAW_PLUGIN", "Zarnu Plugin", 1);
    }

    static ProgramRun runScript (const char* script)
    {
        return runToEnd ({ ZARNU_ARDOUR_LUA, juce::String (ZARNU_DAW_SCRIPTS) + "/" + script }, 120);
    }

    DummyJackServer jack;
};

// Two tracks with the plug-in, played; one instance removed while the other
// plays on (the transport keeps moving: nothing waits on the removed one);
// saved and closed; the next day a new Ardour opens the session with the one
// instance left, plays it and closes, and each Ardour ends by itself.
TEST_F (ArdourSession, TwoInstancesPlayOneIsRemovedAndTheSessionReopensWithTheOther)
{
    auto evening = runScript ("first-evening.lua");
    SCOPED_TRACE (evening.output);
    EXPECT_EQ (evening.steps["engine"], "true");
    EXPECT_EQ (evening.steps["created"], "true");
    EXPECT_EQ (countOf (evening.output, "STEP inserted true"), 2) << "both tracks take the plug-in";
    EXPECT_GT (samplesOf (evening, "played"), 24000);
    EXPECT_EQ (evening.steps["removed"].substr (0, 4), "true");
    EXPECT_GT (samplesOf (evening, "played-after-removal"), 24000);
    EXPECT_EQ (evening.steps.count ("closed"), 1u);
    EXPECT_EQ (evening.exitCode, 0);
    EXPECT_GE (countOf (homeLogText(), "[PREPARE] sampleRate:"), 2) << homeLogText();

    auto nextDay = runScript ("next-day.lua");
    SCOPED_TRACE (nextDay.output);
    EXPECT_EQ (nextDay.steps["opened"], "true");
    EXPECT_EQ (nextDay.steps["instances"], "1");
    EXPECT_GT (samplesOf (nextDay, "played"), 24000);
    EXPECT_EQ (nextDay.steps.count ("closed"), 1u);
    EXPECT_EQ (nextDay.exitCode, 0);

    std::cout << "[ FIGURES  ] Ardour: removing one of two playing instances took "
              << evening.steps["removed"].substr (5) << " us\n";
}
} // namespace
