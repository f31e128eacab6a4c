#include "platform/BrowserLauncher.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace alc
{
#if JUCE_LINUX || JUCE_BSD
bool launchInDefaultBrowser (const juce::String& url)
{
    // JUCE's own launcher pastes the link into a shell command line (a link
    // holding a quote or "$(" would run commands) and never reaps its child.
    // Here the link is only ever an argument: the shell starts xdg-open in
    // the background with "$1" and exits at once, so it is reaped right away
    // and the browser inherits none of the host's open files.
    const char* script = "command -v xdg-open >/dev/null || exit 127; xdg-open \"$1\" >/dev/null 2>&1 </dev/null &";
    const auto urlText = url.toStdString();
    char* const argv[] = { const_cast<char*> ("/bin/sh"),       const_cast<char*> ("-c"),
                           const_cast<char*> (script),          const_cast<char*> ("sh"),
                           const_cast<char*> (urlText.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return false;

    int status = 0;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#else
bool launchInDefaultBrowser (const juce::String& url) { return juce::URL (url).launchInDefaultBrowser(); }
#endif
} // namespace alc
