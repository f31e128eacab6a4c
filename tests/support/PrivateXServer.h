#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
// An Xvfb of the test's own, for tests that need X when DISPLAY is not set.
// The server itself decides whether a display is free (its lock file is taken
// atomically) and says through -displayfd once it listens; a server that
// cannot have the display exits without saying so, and the next number is
// tried. So a display another job holds, or takes at the same moment, is never
// mistaken for ours. It never takes display 0: JUCE falls back to ":0.0" when
// DISPLAY is empty, so other GUI tests running at the same time would connect
// to it and lose their connection when it goes (which is why the server is
// given the number rather than left to pick one, from 0 up). Terminated (not
// killed) at the end of the process that started it, so that it removes its
// lock file and socket.
class PrivateXServer
{
public:
    explicit PrivateXServer (const std::string& screen = "1280x1024x24")
    {
        for (int number = firstDisplayNumber(), tries = 0; tries < 40 && name.empty(); ++number, ++tries)
            if (! start (number, screen))
                stop();
    }

    ~PrivateXServer() { stop(); }

    // ":N", or empty when no server could be started.
    const std::string& displayName() const { return name; }

    // The server's process (with the keymap compilers it starts below it).
    pid_t processId() const { return name.empty() ? -1 : pid; }

    // The first display number tried: spread by process so that parallel
    // tests rarely meet.
    static int firstDisplayNumber() { return 100 + (int) (getpid() % 400); }

private:
    bool start (int number, const std::string& screen)
    {
        int ready[2];
        if (pipe2 (ready, O_CLOEXEC) != 0)
            return false;

        // The server writes its display number to this descriptor of its own.
        constexpr int readyFd = 9;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ready[1], readyFd);

        std::string display = ":" + std::to_string (number), screenGeometry = screen,
                    readyArg = std::to_string (readyFd);
        char* argv[] = { const_cast<char*> ("Xvfb"),
                         display.data(),
                         const_cast<char*> ("-displayfd"),
                         readyArg.data(),
                         const_cast<char*> ("-nolisten"),
                         const_cast<char*> ("tcp"),
                         const_cast<char*> ("-screen"),
                         const_cast<char*> ("0"),
                         screenGeometry.data(),
                         nullptr };
        const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        close (ready[1]);
        if (spawned != 0)
            pid = -1;

        const auto announced = spawned == 0 ? readAnnouncement (ready[0]) : std::string();
        close (ready[0]);
        if (announced != std::to_string (number))
            return false;

        name = display;
        return true;
    }

    // What the server wrote before its newline; empty when it exited (the
    // display is taken) or said nothing in time.
    static std::string readAnnouncement (int fd)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd waiting { fd, POLLIN, 0 };
            const auto polled = poll (&waiting, 1, (int) std::max<long long> (0, left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            char c = 0;
            if (polled <= 0 || read (fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return text;
            text += c;
        }
    }

    void stop()
    {
        // A forked copy of the test (a host session) ends without it: the
        // server is the starting process's.
        if (pid > 0 && getpid() == owner)
        {
            ::kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;
    const pid_t owner = getpid();
    std::string name;

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;
};
} // namespace testing_support
