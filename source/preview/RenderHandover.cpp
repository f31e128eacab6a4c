/*
 * Passes ownership of renders between threads by exchanging atomic pointers. A new render waits in
 * published until take swaps it out; a used one goes through the ring, where releaseRetired
 * deletes it.
 */
#include "preview/RenderHandover.h"

namespace alc
{
RenderHandover::~RenderHandover()
{
    releaseRetired();
    delete published.exchange (nullptr);
}

std::unique_ptr<LoadedRender> RenderHandover::publish (std::unique_ptr<LoadedRender> render)
{
    return std::unique_ptr<LoadedRender> (published.exchange (render.release(), std::memory_order_acq_rel));
}

std::unique_ptr<LoadedRender> RenderHandover::take() noexcept
{
    return std::unique_ptr<LoadedRender> (published.exchange (nullptr, std::memory_order_acq_rel));
}

size_t RenderHandover::retireRoom() const noexcept
{
    // head and tail only ever count up. With head 18 and tail 5, 13 places are taken and 3 are
    // free.
    return capacity - (head.load (std::memory_order_relaxed) - tail.load (std::memory_order_acquire));
}

bool RenderHandover::retire (std::unique_ptr<LoadedRender>& render) noexcept
{
    if (render == nullptr)
        return true;

    if (retireRoom() == 0)
        return false;

    const auto h = head.load (std::memory_order_relaxed);
    ring[h % capacity] = render.release();
    // Stored after the ring place is filled, so a consumer that sees the new head also sees the
    // pointer.
    head.store (h + 1, std::memory_order_release);
    return true;
}

void RenderHandover::releaseRetired()
{
    const std::lock_guard<std::mutex> lock (consumerLock);

    auto t = tail.load (std::memory_order_relaxed);
    const auto h = head.load (std::memory_order_acquire);

    for (; t != h; ++t)
    {
        // Free the render before its place is handed back to the producer.
        delete ring[t % capacity];
        ring[t % capacity] = nullptr;
        tail.store (t + 1, std::memory_order_release);
    }
}
} // namespace alc
