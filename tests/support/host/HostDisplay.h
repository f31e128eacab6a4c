#pragma once

// Xlib's display type, declared here so that its macros stay out of the tests.
struct _XDisplay;

namespace testing_support
{
// The host's own connection to the X server, for the windows it gives plug-in
// views. Opened before any module loads, as a GTK host does at start: Xlib is
// made thread-safe first, and X errors (a plug-in's window that is already
// gone) are ignored instead of ending the process. Throws without a server.
class HostDisplay
{
public:
    HostDisplay();
    ~HostDisplay();

    _XDisplay* get() const { return display; }

private:
    _XDisplay* display = nullptr;

    HostDisplay (const HostDisplay&) = delete;
    HostDisplay& operator= (const HostDisplay&) = delete;
};
} // namespace testing_support
