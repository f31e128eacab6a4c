#pragma once

#include "support/LogLines.h"

#include "support/host/PluginHost.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support
{
// How a session's process ended.
struct SessionOutcome
{
    bool exitedNormally = false; // neither signalled nor timed out
    int exitCode = -1;
    std::string description; // for failure messages: "exit 0", "signal 11", ...
};

// A whole host session in a process of its own, as a DAW runs one: JUCE starts,
// the bundle loads, body drives it, the instance is destroyed, JUCE shuts down
// (the module is unloaded) and the process exits normally. So everything the
// plug-in logged has reached its file when this returns, however the module
// treats unloading. The child gets a fresh HOME (home(), below), and its
// gtest failures fail the calling test through the exit code.
//
// Forks: call it from a test process that has not started JUCE itself. On
// Windows the child runs the same test again (see HostSession.cpp), and the
// home is the user profile, which each test's wine prefix gives it alone and
// which the sessions of one test share.
class HostSession
{
public:
    explicit HostSession (std::function<void (PluginHost&)> body, int timeoutSeconds = 120);

    const SessionOutcome& outcome() const { return result; }
    bool succeeded() const { return result.exitedNormally && result.exitCode == 0; }

    // The HOME the session ran with.
    const std::string& home() const { return sessionHome; }

    // The whole diagnostics.log the session left (empty when none).
    std::string logText() const;

    // The messages of the log lines carrying this tag (for example "[BPM]"),
    // without the time stamp of the flush, in file order.
    std::vector<std::string> logMessages (const std::string& tag) const;

private:
    std::string sessionHome;
    SessionOutcome result;
};

// HOME/Music/Kolvane/diagnostics.log.
std::string diagnosticsLogPath (const std::string& home);

// The log text under this test process's own HOME (an in-process host's log).
std::string homeLogText();
} // namespace testing_support
