#pragma once

#include <atomic>
#include <functional>

namespace alc
{
// Wakes the message thread when the preview has news for the page (it
// started sounding, it stopped, a load failed), so that the page hears of it
// when it happens rather than at the window's next poll tick. raise() may be
// called on any thread, the audio thread too: it is an atomic exchange and,
// when no news was waiting, one write to an event descriptor (on Windows one
// message posted to a message-only window); it never allocates, locks or
// waits. The listener runs on the message thread.
//
// Without a listener news is only remembered: the next one to listen hears it.
class PreviewNews
{
public:
    PreviewNews();
    ~PreviewNews();

    // Any thread.
    void raise() noexcept;

    // Message thread: onNews runs there after every raise (several raises
    // before it runs are one call) until its owner stops listening. One
    // listener at a time: a new one replaces the old, whose stop then does
    // nothing (a host may make a second window before it deletes the first).
    void listen (const void* owner, std::function<void()> onNews);
    void stopListening (const void* owner);

    PreviewNews (const PreviewNews&) = delete;
    PreviewNews& operator= (const PreviewNews&) = delete;

private:
    friend struct NewsWindow;
    void deliver();

    int wakeFd = -1;
    std::atomic<void*> wakeWindow { nullptr }; // Windows: made by the first listen
    std::atomic<bool> pending { false };
    std::function<void()> listener;
    const void* listenerOwner = nullptr;
    bool registered = false;
};
} // namespace alc
