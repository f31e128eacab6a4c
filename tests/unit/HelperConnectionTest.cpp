// The plug-in's end of the socket to a helper, against a helper that is gone
// before the message loop has seen it go.
#include "webview/HelperConnection.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using alc::webview::HelperConnection;

// Holds its connection as the module's helper object does: dropped when the
// helper ends.
struct Owner final : HelperConnection::Listener
{
    std::shared_ptr<HelperConnection> connection;
    int ended = 0;

    void helperFrame (alc::wire::Frame&) override {}
    void helperEnded() override
    {
        ++ended;
        connection.reset();
    }
};

// A connection to a helper that has exited and closed its end, unnoticed yet.
void connectToAGoneHelper (Owner& owner)
{
    int fds[2] = { -1, -1 };
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A process that has exited stands in for the helper.
    pid_t helper = -1;
    char name[] = "true";
    char* argv[] = { name, nullptr };
    ASSERT_EQ (posix_spawnp (&helper, name, nullptr, nullptr, argv, environ), 0);
    ::close (fds[1]);
    // Gone, and left for the connection's reaper to collect.
    siginfo_t info {};
    ASSERT_EQ (waitid (P_PID, static_cast<id_t> (helper), &info, WEXITED | WNOWAIT), 0);
    fcntl (fds[0], F_SETFL, fcntl (fds[0], F_GETFL) | O_NONBLOCK);
    owner.connection = HelperConnection::create (helper, fds[0], owner);
}

void pumpFor (int ms)
{
    for (int i = 0; i < ms / 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// Its end is told from the message loop, never from inside send: the sender
// still holds the connection it sent on when send returns.
TEST (HelperConnection, AHelperFoundGoneBySendIsReportedLaterFromTheMessageLoop)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Owner owner;
    connectToAGoneHelper (owner);

    owner.connection->send ("{\"type\":\"quit\"}");
    EXPECT_EQ (owner.ended, 0);
    ASSERT_NE (owner.connection, nullptr);

    pumpFor (300);
    EXPECT_EQ (owner.ended, 1);
    EXPECT_EQ (owner.connection, nullptr);
}

// Last words and a close, as when the engine is stopped: nobody is told of
// an end that the closing side chose.
TEST (HelperConnection, ClosingRightAfterASendToAGoneHelperTellsNoOne)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Owner owner;
    connectToAGoneHelper (owner);

    owner.connection->send ("{\"type\":\"quit\"}");
    ASSERT_NE (owner.connection, nullptr);
    owner.connection->close();

    pumpFor (300);
    EXPECT_EQ (owner.ended, 0);
}
} // namespace
