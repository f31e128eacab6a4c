// A host that creates an instance and exits at once while the telemetry
// service accepts the report and never answers, as a plug-in scanner does:
// the module's report threads are stopped and awaited at shutdown, so the
// process exits normally every time.
#include "support/host/HostSession.h"
#include "support/http/TestHttpServer.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using testing::Contains;
using testing_support::HostSession;
using testing_support::TestHttpServer;

TEST (TelemetryShutdown, HostExitsCleanlyWhileTheServiceNeverAnswers)
{
    TestHttpServer server;
    server.route ("/api/track/event", TestHttpServer::Response::silent());
    setenv ("ZARNU_TELEMETRY_BASE_URL", server.url ("").c_str(), 1);

    constexpr int sessions = 50;
    for (int i = 0; i < sessions; ++i)
    {
        const HostSession session (
            [] (testing_support::PluginHost&)
            {
                // Long enough for the report to be waiting on the service
                // when the host goes.
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
            },
            30);

        ASSERT_TRUE (session.succeeded()) << "session " << i << ": " << session.outcome().description;
        const auto lines = session.logMessages ("[TELEMETRY] PluginScanned");
        ASSERT_THAT (lines, Contains ("[TELEMETRY] PluginScanned POST failed (no stream)")) << "session " << i << ":\n"
                                                                                            << session.logText();
    }

    // Each session constructs the processor more than once (JUCE describes
    // the plug-in first); most of their reports were with the service.
    const auto waiting = server.requestsTo ("/api/track/event").size();
    std::cout << waiting << " reports of " << sessions << " sessions were waiting on the service at exit\n";
    EXPECT_GT (waiting, 0u);
}
