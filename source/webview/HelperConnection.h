#pragma once

#include "webview/FramedSocket.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <sys/types.h>

namespace alc::webview
{
// The plug-in's end of the socket to one helper, serviced on the message
// thread through JUCE's fd callbacks: frames are read without blocking and
// writes that do not fit into the socket wait in a queue. close() ends it for
// good (queue dropped, socket closed, helper handed to the reaper); the
// helper exits when it sees the socket close.
class HelperConnection : public std::enable_shared_from_this<HelperConnection>
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void helperFrame (wire::Frame& frame) = 0;
        // The helper closed its end or broke the framing (it died or crashed).
        virtual void helperEnded() = 0;
    };

    // Takes ownership of the socket and the process.
    static std::shared_ptr<HelperConnection> create (pid_t pid, int socket, Listener& listener);
    ~HelperConnection();

    void send (const juce::String& header, const void* body = nullptr, size_t bodySize = 0);
    void send (const juce::String& header, const juce::String& body);

    // Sends what is queued if that does not block, then closes; idempotent.
    void close();

    pid_t getProcessId() const noexcept { return pid; }

private:
    HelperConnection (pid_t pid, int socket, Listener& listener);
    void service();
    bool flush(); // false when the helper is gone
    void watch (bool forWriting);
    void end();

    pid_t pid;
    wire::FramedSocket socket;
    Listener* listener;
    bool watchingWrites = false;
    bool registered = false;
};
} // namespace alc::webview
