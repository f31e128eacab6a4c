/*
 * Moves frames between the socket and the GLib main loop using two watches. The read watch lasts
 * as long as the channel is healthy and hands each complete frame to the handler; the write watch
 * exists only while queued output waits for room. Failures on either path end in close(), which
 * reports once.
 */
#include "Channel.h"

#include <glib-unix.h>

#include <fcntl.h>

namespace helper
{
Channel::Channel (int fd, FrameHandler frameHandler, ClosedHandler closedHandler)
    : socket (fd), onFrame (std::move (frameHandler)), onClosed (std::move (closedHandler))
{
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    // Child processes must not inherit this end: a copy left open in one would hide the helper's
    // exit from the plug-in.
    fcntl (fd, F_SETFD, FD_CLOEXEC);
    readSource = g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), readableThunk, this);
}

Channel::~Channel()
{
    if (readSource != 0)
        g_source_remove (readSource);
    if (writeSource != 0)
        g_source_remove (writeSource);
}

void Channel::send (const std::string& header, const void* body, std::size_t bodySize)
{
    if (closed)
        return;

    if (! socket.queue (header, body, bodySize))
        return;

    // With a write watch pending, the frame just queued goes out from there, behind the earlier
    // ones.
    if (writeSource == 0 && ! flush())
        close();
}

bool Channel::flush()
{
    switch (socket.flush())
    {
        case alc::wire::FramedSocket::Flush::done:
            return true;
        case alc::wire::FramedSocket::Flush::wouldBlock:
            // writableThunk also gets here, with its watch still installed; a second one would
            // overwrite the id and leak the first.
            if (writeSource == 0)
                writeSource = g_unix_fd_add (socket.getFd(), G_IO_OUT, writableThunk, this);
            return true;
        case alc::wire::FramedSocket::Flush::failed:
            break;
    }
    return false;
}

gboolean Channel::writableThunk (gint, GIOCondition, gpointer self)
{
    auto& channel = *static_cast<Channel*> (self);
    if (! channel.flush())
    {
        // The id is cleared before the source goes, so the destructor won't remove it twice.
        channel.writeSource = 0;
        channel.close();
        return G_SOURCE_REMOVE;
    }
    // flush() also returns true when the socket is full, so only an empty queue ends the watch.
    // Kept longer, it would fire constantly on a writable socket.
    if (! channel.socket.hasPending())
    {
        channel.writeSource = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean Channel::readableThunk (gint, GIOCondition condition, gpointer self)
{
    auto& channel = *static_cast<Channel*> (self);
    if (channel.onReadable (condition))
        return G_SOURCE_CONTINUE;

    channel.readSource = 0;
    channel.close();
    return G_SOURCE_REMOVE;
}

bool Channel::onReadable (GIOCondition condition)
{
    // End of stream or a hard error: the plug-in is gone.
    const bool ended = ! socket.readAvailable();

    alc::wire::Frame frame;
    for (;;)
    {
        const auto result = socket.nextFrame (frame);
        if (result == alc::wire::FrameReader::Result::needMore)
            break;
        if (result == alc::wire::FrameReader::Result::corrupt)
            return false;
        onFrame (frame);
        // The handler may have called send(), whose failure closes the channel.
        if (closed)
            return false;
    }

    // Checked last, so that frames which arrived together with the hang-up are still delivered.
    return ! ended && (condition & (G_IO_HUP | G_IO_ERR)) == 0;
}

void Channel::close()
{
    if (closed)
        return;
    // Set before the callback, so that a send() made from it returns at once.
    closed = true;
    if (onClosed)
        onClosed();
}
} // namespace helper
