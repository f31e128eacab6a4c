#include "webview/HelperProcess.h"

#include "diagnostics/DiagLog.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ZARNU_WEBVIEW_HELPER_NAME
#define ZARNU_WEBVIEW_HELPER_NAME "zarnu-webview-helper"
#endif

extern char** environ;

namespace alc::webview
{
namespace
{
    constexpr int helperSocketFd = 3;

    // The helper leads a process group of its own, which WebKit's processes
    // join: killing it takes them with it rather than leaving them to notice.
    // (Not yet collected, its id cannot name anyone else's group.)
    void killGroup (pid_t helper)
    {
        if (kill (-helper, SIGKILL) != 0)
            kill (helper, SIGKILL);
    }

    // Collects helpers off the message thread; its thread runs only while
    // some are pending, and whatever is left at unload is killed and reaped.
    class Reaper
    {
    public:
        ~Reaper()
        {
            std::unique_lock lock (mutex);
            stopping = true;
            for (auto& entry : pending)
            {
                killGroup (entry.pid);
                entry.killed = true;
            }
            wake.notify_all();
            lock.unlock();

            if (worker.joinable())
                worker.join();
        }

        void add (pid_t pid, int graceMs)
        {
            const std::lock_guard lock (mutex);
            pending.push_back ({ pid, Clock::now() + std::chrono::milliseconds (graceMs), false });

            if (! running)
            {
                if (worker.joinable())
                    worker.join(); // a finished run: returns at once
                try
                {
                    worker = std::thread ([this] { run(); });
                    running = true;
                }
                catch (const std::system_error& e)
                {
                    // The helper exits by itself (its socket is closed); it is
                    // collected with the next one that finds a thread.
                    diagLog (
                        "[WEBVIEW] helper %d left to exit by itself, no thread to reap it: %s", (int) pid, e.what());
                }
            }
            wake.notify_all();
        }

    private:
        using Clock = std::chrono::steady_clock;

        struct Entry
        {
            pid_t pid;
            Clock::time_point deadline;
            bool killed;
        };

        void run()
        {
            std::unique_lock lock (mutex);
            while (! pending.empty())
            {
                for (auto it = pending.begin(); it != pending.end();)
                {
                    int status = 0;
                    // At unload a killed helper is waited for: it is gone
                    // within moments, and the module must not outlive it.
                    const auto result = waitpid (it->pid, &status, stopping && it->killed ? 0 : WNOHANG);
                    // ECHILD: the host reaps its children itself (or ignores SIGCHLD).
                    if (result == it->pid || (result < 0 && errno != EINTR))
                    {
                        it = pending.erase (it);
                        continue;
                    }
                    if (! it->killed && (stopping || Clock::now() >= it->deadline))
                    {
                        killGroup (it->pid);
                        it->killed = true;
                    }
                    ++it;
                }

                if (! pending.empty())
                    wake.wait_for (lock, std::chrono::milliseconds (20));
            }
            running = false;
        }

        std::mutex mutex;
        std::condition_variable wake;
        std::vector<Entry> pending;
        std::thread worker;
        bool running = false;
        bool stopping = false;
    };

    Reaper& reaper()
    {
        static Reaper instance;
        return instance;
    }

    void closeQuietly (int fd)
    {
        if (fd >= 0)
            ::close (fd);
    }
} // namespace

juce::File findHelperExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile (ZARNU_WEBVIEW_HELPER_NAME);
}

SpawnedHelper spawnHelper (const juce::File& executable, juce::String& error, const juce::StringArray& arguments)
{
    if (! executable.existsAsFile())
    {
        error = "missing " + executable.getFullPathName();
        return {};
    }

    int fds[2] = { -1, -1 };
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        error = "socketpair: " + juce::String (std::strerror (errno));
        return {};
    }

    // dup2 onto itself would keep close-on-exec set: move it out of the way.
    if (fds[1] == helperSocketFd)
    {
        const auto moved = fcntl (fds[1], F_DUPFD_CLOEXEC, helperSocketFd + 1);
        ::close (fds[1]);
        fds[1] = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], helperSocketFd);
    // Nothing of the host's (sockets, files, pipes) leaks into the helper.
    posix_spawn_file_actions_addclosefrom_np (&actions, helperSocketFd + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const auto path = executable.getFullPathName().toStdString();
    std::string fdArgument = "--ipc-fd=" + std::to_string (helperSocketFd);
    std::vector<std::string> extra;
    for (const auto& argument : arguments)
        extra.push_back (argument.toStdString());
    std::vector<char*> argv { const_cast<char*> (path.c_str()), fdArgument.data() };
    for (auto& argument : extra)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    const auto result = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    closeQuietly (fds[1]);

    if (result != 0)
    {
        closeQuietly (fds[0]);
        error = "posix_spawn: " + juce::String (std::strerror (result));
        return {};
    }

    fcntl (fds[0], F_SETFL, fcntl (fds[0], F_GETFL) | O_NONBLOCK);
    return { pid, fds[0] };
}

void reapHelper (pid_t pid, int graceMs)
{
    // For kill and waitpid, 0 and negative values address process groups or any child, so they
    // must not reach the queue.
    if (pid > 0)
        reaper().add (pid, graceMs);
}
} // namespace alc::webview
