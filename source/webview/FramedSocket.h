#pragma once

// The non-blocking end of the plug-in/helper socket, shared by both sides
// (each drives it from its own event loop: JUCE's fd callbacks in the
// plug-in, GLib in the helper). Standard library and POSIX only.
//
// Writes never block: what the socket does not take stays queued until the
// owner's loop reports it writable again. Reads take everything available
// and reassemble it into frames.

#include "webview/WireFormat.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace alc::wire
{
class FramedSocket
{
public:
    // Takes ownership of fd, which must be non-blocking.
    explicit FramedSocket (int fdToUse) noexcept : fd (fdToUse) {}
    ~FramedSocket() { close(); }

    FramedSocket (const FramedSocket&) = delete;
    FramedSocket& operator= (const FramedSocket&) = delete;

    int getFd() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }

    // Queues one frame; false (nothing queued) when it exceeds the frame limits.
    bool queue (std::string_view header, const void* body, std::size_t bodySize)
    {
        return appendFrame (pending, header, body, bodySize);
    }

    bool hasPending() const noexcept { return pendingOffset < pending.size(); }

    enum class Flush
    {
        done, // nothing left queued
        wouldBlock, // the rest waits until the socket is writable
        failed // the peer is gone
    };

    Flush flush()
    {
        while (hasPending())
        {
            const auto written =
                ::send (fd, pending.data() + pendingOffset, pending.size() - pendingOffset, MSG_NOSIGNAL);
            if (written > 0)
            {
                pendingOffset += static_cast<std::size_t> (written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Flush::wouldBlock;
            return Flush::failed;
        }

        pending.clear();
        pendingOffset = 0;
        return Flush::done;
    }

    // Reads everything available into the frame reader. False when the peer
    // closed its end or the socket failed (frames read before that are
    // still there to take).
    bool readAvailable()
    {
        char chunk[65536];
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
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    FrameReader::Result nextFrame (Frame& frame) { return reader.next (frame); }

    // Best effort for last words (a "quit"), then closes; idempotent.
    void close()
    {
        if (fd < 0)
            return;
        if (hasPending())
            ::send (fd, pending.data() + pendingOffset, pending.size() - pendingOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        pending.clear();
        pendingOffset = 0;
        ::close (fd);
        fd = -1;
    }

private:
    int fd;
    FrameReader reader;
    std::vector<char> pending;
    std::size_t pendingOffset = 0;
};
} // namespace alc::wire
