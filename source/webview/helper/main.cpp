// The web view helper: GTK 3 + WebKitGTK in a process of its own, so that a
// host never runs a GTK main loop. Started by the plug-in with one end of a
// socket pair; serves every page of the plug-in's module in the host and
// lives exactly as long as that socket stays open.

#include "Engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace
{
const char* optionValue (int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], option, std::strlen (option)) == 0)
            return argv[i] + std::strlen (option);
    return nullptr;
}

int parseSocketFd (int argc, char** argv)
{
    const auto* value = optionValue (argc, argv, "--ipc-fd=");
    return value != nullptr ? std::atoi (value) : -1;
}
} // namespace

int main (int argc, char** argv)
{
    helper::StartupMarks marks;
    marks.entered = g_get_monotonic_time();
    const auto* spawnedAt = optionValue (argc, argv, "--spawned-at=");
    marks.spawned = spawnedAt != nullptr ? std::atoll (spawnedAt) : marks.entered;

    const auto fd = parseSocketFd (argc, argv);
    if (fd < 0)
    {
        std::fprintf (stderr, "usage: %s --ipc-fd=<socket>\n", argv[0]);
        return 2;
    }

    // Pages are drawn without GL (hardware acceleration is off in every view):
    // neither GTK nor WebKit need probe the GL drivers as they start, which
    // loads Mesa and costs ~50 ms before the web process can start. A user's
    // own setting wins.
    setenv ("GDK_GL", "disable", 0);
    setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

    g_set_prgname ("zarnu-webview-helper");
    // WebKitGTK embedded into an X11 window must not pick the Wayland backend.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
        return 3;
    marks.gtkReady = g_get_monotonic_time();

    // An instance deleted at once has let go of its engine already: no web
    // or network process is started for nobody.
    pollfd socketState { fd, POLLIN, 0 };
    if (poll (&socketState, 1, 0) > 0 && (socketState.revents & (POLLHUP | POLLERR)) != 0)
        return 0;

    {
        helper::Engine engine (fd);
        // Started ahead of its window: the engine warms up while nothing waits.
        const auto* dataDir = optionValue (argc, argv, "--data-dir=");
        const auto* cacheDir = optionValue (argc, argv, "--cache-dir=");
        if (dataDir != nullptr && cacheDir != nullptr)
            engine.prepare (dataDir, cacheDir, marks);
        engine.run();

        // Tearing WebKit down must not keep a dead editor's process around.
        alarm (5);
    }
    return 0;
}
