#pragma once

#include "renders/LoadedRender.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace alc
{
// Moves renders between the loader and the audio thread without a lock that
// the audio thread could find taken. The loader publishes a render into a
// one-place slot that the audio thread takes at the start of a block; renders
// the audio thread lets go come back through a small ring that the loader and
// the message thread empty. The audio thread only moves pointers: it never
// allocates, frees, locks or waits here.
class RenderHandover
{
public:
    RenderHandover() = default;
    // Frees whatever is still in transit. No thread may use it any more.
    ~RenderHandover();

    //==============================================================================
    // Loader side (any thread but the audio thread).

    // Makes render the next one to take. A render published earlier and not
    // taken yet is handed back, superseded, for the caller to free.
    std::unique_ptr<LoadedRender> publish (std::unique_ptr<LoadedRender> render);

    // Frees every render the audio thread has let go. Any thread but the
    // audio thread; callers are serialised here.
    void releaseRetired();

    //==============================================================================
    // Audio thread.

    bool hasPublished() const noexcept { return published.load (std::memory_order_acquire) != nullptr; }

    // The render published since the last take, or null.
    std::unique_ptr<LoadedRender> take() noexcept;

    // Renders that retire could accept now; it never shrinks until the audio
    // thread retires again.
    size_t retireRoom() const noexcept;

    // Moves render into the ring (render is then empty); false, leaving it
    // with the caller, when the ring is full.
    bool retire (std::unique_ptr<LoadedRender>& render) noexcept;

    // Each install retires at most three renders before the loader empties the
    // ring again at its next install: this leaves room to spare.
    static constexpr size_t capacity = 16;

private:
    std::atomic<LoadedRender*> published { nullptr };

    // Single producer (the audio thread), one consumer at a time (consumerLock).
    std::array<LoadedRender*, capacity> ring {};
    std::atomic<size_t> head { 0 }; // written by the audio thread
    std::atomic<size_t> tail { 0 }; // written by the consumer
    std::mutex consumerLock;

    RenderHandover (const RenderHandover&) = delete;
    RenderHandover& operator= (const RenderHandover&) = delete;
};
} // namespace alc
