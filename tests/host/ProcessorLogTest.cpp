// What the processor's audio callback writes to the diagnostics log, read from
// the file a whole host session (load, play, unload) leaves behind.
#include "support/host/HostSession.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <regex>

using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::HostSession;
using testing_support::PluginHost;

namespace
{
// Varying block sizes, as hosts use around loop points and automation.
const std::vector<int> blockSizes { 512, 100, 1, 333, 64, 480 };

void expectSessionLogged (const HostSession& session)
{
    EXPECT_TRUE (session.succeeded()) << session.outcome().description;
    // Without the header the log was never written, and an empty list of
    // lines below would prove nothing.
    EXPECT_THAT (session.logMessages ("[SYSTEM] Plugin:"), testing::Not (IsEmpty())) << "diagnostics.log:\n"
                                                                                     << session.logText();
}

// One step of the host's transport, followed by a few blocks of audio.
using Step = std::function<void (PluginHost&)>;

Step tempo (double bpm, bool playing = false)
{
    return [=] (PluginHost& host)
    {
        host.setPlayHeadAttached (true);
        host.transport().reportsPosition = true;
        host.transport().bpm = bpm;
        host.transport().playing = playing;
    };
}

Step positionWithoutTempo()
{
    return [] (PluginHost& host)
    {
        host.setPlayHeadAttached (true);
        host.transport().reportsPosition = true;
        host.transport().bpm.reset();
    };
}

Step noPosition()
{
    return [] (PluginHost& host)
    {
        host.setPlayHeadAttached (true);
        host.transport().reportsPosition = false;
    };
}

Step noPlayHead()
{
    return [] (PluginHost& host) { host.setPlayHeadAttached (false); };
}

std::string bpmLine (int from, int to, bool inRange)
{
    return "[BPM] processBlock: host " + std::to_string (from) + " -> " + std::to_string (to)
           + ", inRange=" + (inRange ? "1" : "0") + ", wasPlaying=0";
}

struct TempoCase
{
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

std::ostream& operator<< (std::ostream& out, const TempoCase& c) { return out << c.name; }

class TempoChanges : public testing::TestWithParam<TempoCase>
{
};
} // namespace

// A preview only plays after the page asked for one, so wasPlaying is 0 here
// even while the host's transport runs.
TEST_P (TempoChanges, LogOnlyChangesOfTheRoundedTempo)
{
    const auto& c = GetParam();
    const auto play = [&] (PluginHost& host)
    {
        host.prepare (48000.0, 512);
        for (const auto& step : c.steps)
        {
            step (host);
            host.processFor (4096, blockSizes);
        }
    };
    const HostSession session (play);

    expectSessionLogged (session);
    EXPECT_THAT (session.logMessages ("[BPM]"), ElementsAreArray (c.expected));
}

INSTANTIATE_TEST_SUITE_P (
    HostTempo,
    TempoChanges,
    testing::Values (
        TempoCase { "SteadyAt120", { tempo (120.0) }, {} },
        TempoCase { "At128", { tempo (128.0) }, { bpmLine (120, 128, true) } },
        TempoCase { "TransportRunningAt128", { tempo (128.0, true) }, { bpmLine (120, 128, true) } },
        TempoCase { "JustBelow180Point5", { tempo (180.4) }, { bpmLine (120, 180, true) } },
        TempoCase { "HalfRoundsUpOutOfRange", { tempo (180.5) }, { bpmLine (120, 181, false) } },
        TempoCase { "HalfRoundsUpIntoRange", { tempo (59.5) }, { bpmLine (120, 60, true) } },
        TempoCase { "JustBelowTheRange", { tempo (59.4) }, { bpmLine (120, 59, false) } },
        TempoCase { "WithinOneRoundedValue", { tempo (128.2), tempo (128.4) }, { bpmLine (120, 128, true) } },
        TempoCase { "IntoAndOutOfRange",
                    { tempo (128.0), tempo (200.0), tempo (128.0), tempo (120.0) },
                    { bpmLine (120, 128, true),
                      bpmLine (128, 200, false),
                      bpmLine (200, 128, true),
                      bpmLine (128, 120, true) } },
        TempoCase { "NoPlayHead", { noPlayHead() }, {} },
        TempoCase { "NoPosition", { noPosition() }, {} },
        TempoCase { "PositionWithoutTempo", { positionWithoutTempo() }, {} },
        TempoCase { "LastTempoKeptWhenTheHostStopsReporting",
                    { tempo (128.0), positionWithoutTempo(), noPosition(), noPlayHead(), tempo (128.0) },
                    { bpmLine (120, 128, true) } }),
    [] (const testing::TestParamInfo<TempoCase>& tested) { return tested.param.name; });

TEST (HostLoad, FastBlocksLogNoPerfLine)
{
    const auto play = [] (PluginHost& host)
    {
        // Blocks of 93 ms to 372 ms: far more time than an empty callback
        // needs, even on a busy machine.
        host.prepare (44100.0, 16384);
        host.processFor (44100 * 20, { 16384, 4096, 8192, 12000 });
    };
    const HostSession session (play);

    expectSessionLogged (session);
    EXPECT_THAT (session.logMessages ("[PERF] processBlock"), IsEmpty());
}

// At a rate of 100 MHz a block of a few samples has a budget of a few tens of
// nanoseconds, less than two clock reads take: every block is slow.
TEST (HostLoad, SlowBlocksLogAtMostOneLineEveryTwoSeconds)
{
    constexpr double sampleRate = 1.0e8;
    constexpr double playSeconds = 2.2;

    const auto started = std::chrono::steady_clock::now();
    const auto play = [&] (PluginHost& host)
    {
        host.prepare (sampleRate, 8);
        // Ends with a batch that began after playSeconds, so slow blocks
        // certainly ran more than two seconds after the first one.
        const auto until = juce::Time::getMillisecondCounterHiRes() + playSeconds * 1000.0;
        for (auto batchStart = 0.0; batchStart < until;)
        {
            batchStart = juce::Time::getMillisecondCounterHiRes();
            host.processFor (64, { 1, 2, 3 });
        }
    };
    const HostSession session (play);
    const auto sessionSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    expectSessionLogged (session);
    const auto lines = session.logMessages ("[PERF] processBlock");
    ASSERT_FALSE (lines.empty());

    // The first slow block is reported at once, then one line per two seconds
    // of slow blocks; the session's length bounds how many can have been due.
    EXPECT_GE (lines.size(), 2u);
    EXPECT_LE (lines.size(), 1u + static_cast<size_t> (std::floor (sessionSeconds / 2.0)));

    // std::regex: GoogleTest's own regular expressions on Windows know no classes.
    const std::regex format (R"(\[PERF\] processBlock [0-9]+us / budget 0us \([0-9]+%\) samples=[123] sr=100000000)");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line, format)) << line;
}
