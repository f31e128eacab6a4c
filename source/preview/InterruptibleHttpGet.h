#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <vector>

namespace alc
{
// One HTTP or HTTPS GET, read like a stream, that another thread can cut short
// at once. JUCE's URL stream waits in select() for up to a second between its
// looks at a cancel, so an abort of a read from a silent server lands late;
// here the wait is libcurl's own poll, which abort() wakes.
//
// Behaves as JUCE's stream does for a GET: up to five redirects (http and
// https only), the connection time-out, and a transfer slower than 100 bytes/s
// for that long (in whole seconds) ends as an error. The status is not judged.
//
// All calls but abort() belong to the one thread that owns the transfer.
class InterruptibleHttpGet
{
public:
    InterruptibleHttpGet (const std::string& url, int connectionTimeoutMs);
    ~InterruptibleHttpGet();

    // Any thread, any number of times: every wait returns now, and the
    // transfer counts as exhausted and failed from then on.
    void abort() noexcept;

    // Transfers until the first body bytes arrive or the transfer ends. True
    // when a response came (whatever its status) and it was not aborted.
    bool connect();

    // Up to maxBytes of the body, waiting for at least one; 0 at the end.
    int read (char* destination, int maxBytes);

    // The announced body length, -1 when none was announced.
    juce::int64 getTotalLength() const;

    bool isExhausted() const noexcept;
    // Aborted, or the transfer ended with an error (a cut connection, the
    // low-speed time-out, a failed connect).
    bool isError() const noexcept;

private:
    void step();
    static size_t receive (char* data, size_t size, size_t count, void* self);

    void* easy = nullptr;
    void* multi = nullptr;
    std::vector<char> pending;
    size_t pendingStart = 0;
    bool finished = false;
    bool failed = false;
    std::atomic<bool> aborted { false };

    JUCE_DECLARE_NON_COPYABLE (InterruptibleHttpGet)
    JUCE_DECLARE_NON_MOVEABLE (InterruptibleHttpGet)
};
} // namespace alc
