#include "webview/HelperConnection.h"

#include "webview/HelperProcess.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace alc::webview
{
std::shared_ptr<HelperConnection> HelperConnection::create (pid_t pid, int socket, Listener& listener)
{
    std::shared_ptr<HelperConnection> connection (new HelperConnection (pid, socket, listener));
    // watch calls shared_from_this, which needs an owning shared_ptr, so it cannot run in the
    // constructor.
    connection->watch (false);
    return connection;
}

HelperConnection::HelperConnection (pid_t pidIn, int socketIn, Listener& listenerIn)
    : pid (pidIn), socket (socketIn), listener (&listenerIn)
{
    // Room for a typical page file in one go.
    const int bufferBytes = 1 << 20;
    setsockopt (socket.getFd(), SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));
}

HelperConnection::~HelperConnection() { close(); }

void HelperConnection::watch (bool forWriting)
{
    // Write readiness is watched just while data waits; an idle socket is nearly always writable
    // and would wake the loop again and again.
    if (registered && watchingWrites == forWriting)
        return;

    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (socket.getFd());

    // The callback may outlive this object by one dispatch; it holds a weak reference.
    std::weak_ptr<HelperConnection> weak = shared_from_this();
    juce::LinuxEventLoop::registerFdCallback (
        socket.getFd(),
        [weak] (int)
        {
            if (auto self = weak.lock())
                self->service();
        },
        static_cast<short> (forWriting ? (POLLIN | POLLOUT) : POLLIN));

    registered = true;
    watchingWrites = forWriting;
}

void HelperConnection::send (const juce::String& header, const juce::String& body)
{
    send (header, body.toRawUTF8(), body.getNumBytesAsUTF8());
}

void HelperConnection::send (const juce::String& header, const void* body, size_t bodySize)
{
    if (listener == nullptr)
        return;

    if (! socket.queue (header.toStdString(), body, bodySize))
    {
        jassertfalse; // a resource or script beyond the frame limit
        return;
    }

    // A helper found gone is reported from the message loop, never from in
    // here: the sender (and a listener that drops this connection when told)
    // must not lose it mid-call. Watching for writes brings service() at once.
    if (! watchingWrites && ! flush())
        watch (true);
}

bool HelperConnection::flush()
{
    switch (socket.flush())
    {
        case wire::FramedSocket::Flush::done:
            watch (false);
            return true;
        case wire::FramedSocket::Flush::wouldBlock:
            watch (true);
            return true;
        case wire::FramedSocket::Flush::failed:
            break;
    }
    return false;
}

void HelperConnection::service()
{
    if (listener == nullptr)
        return;

    if (watchingWrites && ! flush())
        return end();

    // The end is remembered, not acted on yet, so frames received before it still reach the
    // listener.
    bool ended = ! socket.readAvailable();

    wire::Frame frame;
    // A listener may close this connection from inside a frame's handling.
    while (listener != nullptr)
    {
        const auto result = socket.nextFrame (frame);
        if (result == wire::FrameReader::Result::needMore)
            break;
        if (result == wire::FrameReader::Result::corrupt)
        {
            ended = true;
            break;
        }
        listener->helperFrame (frame);
    }

    if (ended)
        end();
}

void HelperConnection::end()
{
    const auto keepAlive = shared_from_this(); // the listener may drop its reference
    // Clearing listener first means a send from inside helperEnded does nothing and the
    // notification cannot repeat.
    if (auto* l = std::exchange (listener, nullptr))
    {
        l->helperEnded();
        listener = nullptr;
    }
    close();
}

void HelperConnection::close()
{
    listener = nullptr;

    if (! socket.isOpen())
        return;

    // Unregistering needs the descriptor, which socket.close() resets to -1.
    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (socket.getFd());
    registered = false;

    // Best effort for the last words ("quit"); the helper exits on the close anyway.
    socket.close();
    // The isOpen check above lets this run once per connection.
    reapHelper (pid);
}
} // namespace alc::webview
