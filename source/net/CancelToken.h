#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace alc
{
// A cancel shared by whoever runs a piece of work and whoever may stop it.
// Copies share one state; a default-constructed token is fresh and never
// cancelled until someone calls cancel(). Besides the flag, a token knows the
// waits currently blocked on it (network transfers register theirs) and wakes
// them, so that a cancel lands within milliseconds whatever a peer does.
class CancelToken
{
public:
    CancelToken();

    // Any thread, any number of times. Raises the flag, then wakes every
    // registered wait.
    void cancel() const;
    bool isCancelled() const noexcept;

    // For code that polls a plain flag (decoders, extractors).
    const std::atomic<bool>& flag() const noexcept;

    // Keeps wake (context) registered for as long as it lives: cancel() calls
    // it, under the token's lock, so it is never called after the
    // registration has gone. Called at once when the token is already
    // cancelled.
    class Wake
    {
    public:
        using Function = void (*) (void* context) noexcept;
        Wake (const CancelToken& token, Function wake, void* context);
        ~Wake();
        Wake (const Wake&) = delete;
        Wake& operator= (const Wake&) = delete;

    private:
        std::shared_ptr<struct CancelTokenState> state;
        Function function;
        void* context;
    };

private:
    friend struct CancelTokenState;
    std::shared_ptr<struct CancelTokenState> state;
};

struct CancelTokenState
{
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::vector<std::pair<CancelToken::Wake::Function, void*>> waits;
};

inline bool CancelToken::isCancelled() const noexcept { return state->cancelled.load(); }
inline const std::atomic<bool>& CancelToken::flag() const noexcept { return state->cancelled; }
} // namespace alc
