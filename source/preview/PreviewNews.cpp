#include "preview/PreviewNews.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace alc
{
PreviewNews::PreviewNews()
{
#if JUCE_LINUX
    wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
}

PreviewNews::~PreviewNews()
{
    stopListening (listenerOwner);
#if JUCE_LINUX
    if (wakeFd >= 0)
        close (wakeFd);
#endif
}

void PreviewNews::raise() noexcept
{
    if (pending.exchange (true, std::memory_order_acq_rel))
        return;

#if JUCE_LINUX
    // Only fails when the counter would overflow: the descriptor is readable then anyway.
    const uint64_t one = 1;
    if (wakeFd >= 0)
    {
        [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
    }
#endif
}

void PreviewNews::listen (const void* owner, std::function<void()> onNews)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listener = std::move (onNews);
    listenerOwner = owner;

#if JUCE_LINUX
    if (! registered && wakeFd >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (wakeFd, [this] (int) { deliver(); });
        registered = true;
    }
#endif

    // News that came while nobody listened.
    if (pending.load())
        deliver();
}

void PreviewNews::stopListening (const void* owner)
{
    if (owner != listenerOwner)
        return;

#if JUCE_LINUX
    if (registered)
    {
        juce::LinuxEventLoop::unregisterFdCallback (wakeFd);
        registered = false;
    }
#endif
    listener = nullptr;
    listenerOwner = nullptr;
}

void PreviewNews::deliver()
{
#if JUCE_LINUX
    uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
#endif
    // Cleared before the listener runs: news raised while it runs wakes it again.
    pending.store (false, std::memory_order_release);
    if (listener != nullptr)
        listener();
}
} // namespace alc
