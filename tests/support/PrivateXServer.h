#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
// An Xvfb of the test's own, for tests that need X when DISPLAY is not set.
// It never takes display 0: JUCE falls back to ":0.0" when DISPLAY is empty,
// so other GUI tests running at the same time would connect to it and lose
// their connection when it goes. Terminated (not killed) at the end so that
// it removes its lock file and socket.
class PrivateXServer
{
public:
    explicit PrivateXServer (const std::string& screen = "1280x1024x24")
    {
        namespace fs = std::filesystem;
        for (int number = 100 + (int) (getpid() % 400), tries = 0; tries < 20; ++number, ++tries)
        {
            const auto suffix = std::to_string (number);
            if (fs::exists ("/tmp/.X" + suffix + "-lock"))
                continue;

            std::string display = ":" + suffix, screenGeometry = screen;
            char* argv[] = { const_cast<char*> ("Xvfb"),      display.data(),
                             const_cast<char*> ("-nolisten"), const_cast<char*> ("tcp"),
                             const_cast<char*> ("-screen"),   const_cast<char*> ("0"),
                             screenGeometry.data(),           nullptr };
            if (posix_spawnp (&pid, "Xvfb", nullptr, nullptr, argv, environ) != 0)
                return;

            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (std::chrono::steady_clock::now() < deadline && waitpid (pid, nullptr, WNOHANG) == 0)
            {
                if (fs::exists ("/tmp/.X11-unix/X" + suffix))
                {
                    name = display;
                    return;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
            stop();
        }
    }

    ~PrivateXServer() { stop(); }

    // ":N", or empty when no server could be started.
    const std::string& displayName() const { return name; }

private:
    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;
    std::string name;

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;
};
} // namespace testing_support
