// Host sessions with the built bundle, each in a process of its own as a DAW
// runs one: four instances are made, then removed and the module unloaded.
// Their start-up reports go to a telemetry service that either answers at
// once or reads each report and never answers, so that four requests are
// blocked when the host goes. Prints the time from the end of the session's
// work to the end of its process, both ways, in the same run: what unloading
// costs beyond an idle unload is what the blocked requests cost. The parent
// sees the child's end within its 5 ms poll.

#include "support/TemporaryHome.h"
#include "support/host/HostSession.h"
#include "support/http/TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testing_support::HostSession;
using testing_support::PluginHost;
using testing_support::TestHttpServer;
using Clock = std::chrono::steady_clock;

constexpr int instances = 4;
constexpr int sessionsEachWay = 7;
const std::string eventPath = "/api/track/event";

double nowMs() { return std::chrono::duration<double, std::milli> (Clock::now().time_since_epoch()).count(); }

struct Session
{
    double unloadMs = -1.0; // -1: the session failed
    std::size_t blockedAtExit = 0;
};

Session runSession (TestHttpServer& server, bool serviceAnswers, const std::string& stampFile)
{
    server.route (eventPath,
                  serviceAnswers ? TestHttpServer::Response::ok ("{}", "application/json")
                                 : TestHttpServer::Response::silent());
    server.clearRequests();

    const HostSession session (
        [&] (PluginHost& host)
        {
            std::vector<std::unique_ptr<PluginHost>> siblings;
            for (int i = 1; i < instances; ++i)
                siblings.push_back (host.createSibling());

            // Time for every instance's report to reach the service (the
            // server runs in the parent: the parent counts them afterwards).
            std::this_thread::sleep_for (std::chrono::milliseconds (400));
            std::ofstream (stampFile) << std::to_string (nowMs());
        },
        60);

    const double endedAt = nowMs();
    Session result;
    result.blockedAtExit = serviceAnswers ? 0 : server.requestsTo (eventPath).size();

    std::ifstream stamp (stampFile);
    double stampedAt = 0.0;
    if (session.succeeded() && (stamp >> stampedAt))
        result.unloadMs = endedAt - stampedAt;
    else
        std::printf ("session failed: %s\n", session.outcome().description.c_str());
    return result;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}
} // namespace

int main()
{
    testing_support::isolateHome();
    TestHttpServer server;
    setenv ("ZARNU_TELEMETRY_BASE_URL", server.url ("").c_str(), 1);
    const auto stampFile = testing_support::temporaryHome() + "/session-end";

    std::vector<double> idle, blocked;
    std::size_t fewestBlocked = SIZE_MAX;
    for (int i = 0; i < sessionsEachWay; ++i)
    {
        // Alternated, so that both see the same load on the machine.
        if (const auto s = runSession (server, true, stampFile); s.unloadMs >= 0.0)
            idle.push_back (s.unloadMs);
        if (const auto s = runSession (server, false, stampFile); s.unloadMs >= 0.0)
        {
            blocked.push_back (s.unloadMs);
            fewestBlocked = std::min (fewestBlocked, s.blockedAtExit);
        }
    }

    const auto slowest = [] (const std::vector<double>& v)
    { return v.empty() ? -1.0 : *std::max_element (v.begin(), v.end()); };
    std::printf ("unload of %d instances, service answering:    median %.1f ms, slowest %.1f ms (%zu sessions)\n",
                 instances,
                 median (idle),
                 slowest (idle),
                 idle.size());
    std::printf ("unload of %d instances, %zu+ requests blocked: median %.1f ms, slowest %.1f ms (%zu sessions)\n",
                 instances,
                 fewestBlocked == SIZE_MAX ? 0 : fewestBlocked,
                 median (blocked),
                 slowest (blocked),
                 blocked.size());
    std::printf ("blocked requests add: %.1f ms (median against median)\n", median (blocked) - median (idle));
    return 0;
}
