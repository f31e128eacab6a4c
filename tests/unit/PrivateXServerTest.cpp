// The private X server of the GUI tests: it is the test's own even when the
// display it tries first is held by another job's server, and servers started
// side by side each get a display of their own.
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would change its declarations.
#include <X11/Xlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using testing_support::PrivateXServer;

// The size of the screen behind a display name, or 0 x 0 when none answers.
std::pair<int, int> screenSizeOf (const std::string& name)
{
    auto* display = XOpenDisplay (name.c_str());
    if (display == nullptr)
        return { 0, 0 };
    const std::pair<int, int> size { DisplayWidth (display, 0), DisplayHeight (display, 0) };
    XCloseDisplay (display);
    return size;
}

// Another job's server on a display, started without a lock file, so only
// its socket shows that the display is taken.
class ForeignXServer
{
public:
    explicit ForeignXServer (int number) : display (":" + std::to_string (number))
    {
        char* argv[] = { const_cast<char*> ("Xvfb"),
                         display.data(),
                         const_cast<char*> ("-nolock"),
                         const_cast<char*> ("-nolisten"),
                         const_cast<char*> ("tcp"),
                         const_cast<char*> ("-screen"),
                         const_cast<char*> ("0"),
                         const_cast<char*> ("320x200x24"),
                         nullptr };
        if (posix_spawnp (&pid, "Xvfb", nullptr, nullptr, argv, environ) != 0)
            pid = -1;
        for (int i = 0; i < 250 && screenSizeOf (display).first == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    ~ForeignXServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    std::string display;
    pid_t pid = -1;
};

TEST (PrivateXServer, IsItsOwnWhenTheFirstDisplayIsTaken)
{
    const ForeignXServer foreign (PrivateXServer::firstDisplayNumber());
    ASSERT_EQ (screenSizeOf (foreign.display), std::make_pair (320, 200)) << "the other job's server did not start";

    const PrivateXServer server ("640x480x24");
    ASSERT_FALSE (server.displayName().empty());
    EXPECT_NE (server.displayName(), foreign.display);
    EXPECT_EQ (screenSizeOf (server.displayName()), std::make_pair (640, 480));
    EXPECT_EQ (screenSizeOf (foreign.display), std::make_pair (320, 200)) << "the other job's server was disturbed";
}

TEST (PrivateXServer, ServersStartedTogetherEachHaveTheirOwnDisplay)
{
    std::vector<std::unique_ptr<PrivateXServer>> servers (4);
    std::vector<std::thread> starters;
    for (auto& server : servers)
        starters.emplace_back ([&server] { server = std::make_unique<PrivateXServer> ("640x480x24"); });
    for (auto& starter : starters)
        starter.join();

    std::set<std::string> names;
    for (const auto& server : servers)
    {
        ASSERT_FALSE (server->displayName().empty());
        EXPECT_EQ (screenSizeOf (server->displayName()), std::make_pair (640, 480));
        names.insert (server->displayName());
    }
    EXPECT_EQ (names.size(), servers.size());
}

// A host session runs in a forked copy of the test, which ends with the
// copy's destructors: the server stays up for the sessions after it.
TEST (PrivateXServer, AForkedCopyEndingLeavesTheServerRunning)
{
    auto server = std::make_unique<PrivateXServer> ("640x480x24");
    ASSERT_FALSE (server->displayName().empty());

    const auto child = fork();
    if (child == 0)
    {
        server.reset();
        _exit (0);
    }
    ASSERT_GT (child, 0);
    waitpid (child, nullptr, 0);

    EXPECT_EQ (screenSizeOf (server->displayName()), std::make_pair (640, 480));
}

TEST (PrivateXServer, LeavesNoLockFileOrSocketBehind)
{
    std::string name;
    {
        const PrivateXServer server ("640x480x24");
        name = server.displayName();
        ASSERT_FALSE (name.empty());
    }
    const auto number = name.substr (1);
    EXPECT_FALSE (std::filesystem::exists ("/tmp/.X" + number + "-lock"));
    EXPECT_FALSE (std::filesystem::exists ("/tmp/.X11-unix/X" + number));
}
} // namespace
