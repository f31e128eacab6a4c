#include "Channel.h"

#include <glib-unix.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace helper
{
Channel::Channel (int fdIn, FrameHandler frameHandler, ClosedHandler closedHandler)
    : fd (fdIn), onFrame (std::move (frameHandler)), onClosed (std::move (closedHandler))
{
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    fcntl (fd, F_SETFD, FD_CLOEXEC);
    readSource = g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), readableThunk, this);
}

Channel::~Channel()
{
    if (readSource != 0)
        g_source_remove (readSource);
    if (writeSource != 0)
        g_source_remove (writeSource);
    if (fd >= 0)
        ::close (fd);
}

void Channel::send (const std::string& header, const void* body, std::size_t bodySize)
{
    if (closed)
        return;

    if (! alc::wire::appendFrame (pending, header, body, bodySize))
        return;

    if (writeSource == 0 && ! flush())
        close();
}

bool Channel::flush()
{
    while (pendingOffset < pending.size())
    {
        const auto written = ::send (fd, pending.data() + pendingOffset, pending.size() - pendingOffset, MSG_NOSIGNAL);
        if (written > 0)
        {
            pendingOffset += static_cast<std::size_t> (written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (writeSource == 0)
                writeSource = g_unix_fd_add (fd, G_IO_OUT, writableThunk, this);
            return true;
        }
        return false;
    }

    pending.clear();
    pendingOffset = 0;
    return true;
}

gboolean Channel::writableThunk (gint, GIOCondition, gpointer self)
{
    auto& channel = *static_cast<Channel*> (self);
    if (! channel.flush())
    {
        channel.writeSource = 0;
        channel.close();
        return G_SOURCE_REMOVE;
    }
    if (channel.pendingOffset == 0 && channel.pending.empty())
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
    char chunk[65536];
    bool ended = false;
    for (;;)
    {
        const auto got = ::recv (fd, chunk, sizeof (chunk), 0);
        if (got > 0)
        {
            reader.append (chunk, static_cast<std::size_t> (got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // end of stream or a hard error: the plug-in is gone
        break;
    }

    alc::wire::Frame frame;
    for (;;)
    {
        const auto result = reader.next (frame);
        if (result == alc::wire::FrameReader::Result::needMore)
            break;
        if (result == alc::wire::FrameReader::Result::corrupt)
            return false;
        onFrame (frame);
        if (closed)
            return false;
    }

    return ! ended && (condition & (G_IO_HUP | G_IO_ERR)) == 0;
}

void Channel::close()
{
    if (closed)
        return;
    closed = true;
    if (onClosed)
        onClosed();
}
} // namespace helper
