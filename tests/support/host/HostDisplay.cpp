/*
 * Opens the connection to the server that DISPLAY names and closes it on destruction; a
 * constructor that throws leaves nothing to close.
 */
#include "support/host/HostDisplay.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace testing_support
{
HostDisplay::HostDisplay()
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        throw std::runtime_error ("no X server (DISPLAY)");
}

HostDisplay::~HostDisplay() { XCloseDisplay (display); }
} // namespace testing_support
