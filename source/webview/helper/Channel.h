#pragma once

// The helper's end of the socket pair, driven by the GLib main loop:
// non-blocking reads reassembled into frames, writes queued while the socket
// is full. The plug-in closing its end is reported once through onClosed.

#include "webview/FramedSocket.h"

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace helper
{
class Channel
{
public:
    using FrameHandler = std::function<void (alc::wire::Frame&)>;
    using ClosedHandler = std::function<void()>;

    Channel (int fd, FrameHandler onFrame, ClosedHandler onClosed);
    ~Channel();

    Channel (const Channel&) = delete;
    Channel& operator= (const Channel&) = delete;

    void send (const std::string& header, const void* body = nullptr, std::size_t bodySize = 0);
    void send (const std::string& header, const std::string& body) { send (header, body.data(), body.size()); }

private:
    static gboolean readableThunk (gint fd, GIOCondition condition, gpointer self);
    static gboolean writableThunk (gint fd, GIOCondition condition, gpointer self);

    bool onReadable (GIOCondition condition);
    bool flush();
    void close();

    alc::wire::FramedSocket socket;
    FrameHandler onFrame;
    ClosedHandler onClosed;
    guint readSource = 0;
    guint writeSource = 0;
    bool closed = false;
};
} // namespace helper
