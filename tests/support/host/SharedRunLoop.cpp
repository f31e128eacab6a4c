/*
 * Keeps the descriptors and timers a plug-in registers and serves them whenever a test pumps the
 * loop with runFor() or runUntil(). Each turn copies the watches and finds the nearest deadline
 * under the lock, polls without it, then calls the handlers of ready descriptors and after them
 * those of due timers. No handler is called with the lock held, so handlers can register and
 * unregister from inside their callbacks. For the same reason each one is looked up again just
 * before its call.
 */
#include "support/host/SharedRunLoop.h"

#include <algorithm>

#include <poll.h>

namespace testing_support
{
using namespace Steinberg;

namespace
{
    // Longest sleep in poll, so that done() conditions are looked at often.
    constexpr auto slice = std::chrono::milliseconds (10);
} // namespace

// The thread that makes the loop is the one noteCallingThread() compares callers with.
SharedRunLoop::SharedRunLoop() : loopThread (std::this_thread::get_id()) {}

SharedRunLoop::~SharedRunLoop() = default;

void SharedRunLoop::runFor (std::chrono::milliseconds duration)
{
    const auto until = Clock::now() + duration;
    while (Clock::now() < until)
        runOnce (until);
}

bool SharedRunLoop::runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // The condition is looked at before the clock, so one that already holds succeeds even with a
    // zero timeout, and one met in the last turn still counts.
    const auto until = Clock::now() + timeout;
    while (! done())
    {
        if (Clock::now() >= until)
            return false;
        runOnce (until);
    }
    return true;
}

void SharedRunLoop::runOnce (Clock::time_point until)
{
    std::vector<Watch> snapshot;
    auto wakeUp = std::min (until, Clock::now() + slice);
    {
        const std::lock_guard<std::mutex> guard (lock);
        snapshot = watches;
        for (const auto& timer : timers)
            wakeUp = std::min (wakeUp, timer.due);
    }

    std::vector<pollfd> fds;
    for (const auto& watch : snapshot)
        fds.push_back ({ watch.fd, POLLIN, 0 });

    // Rounded up: 0.4 ms left would otherwise become 0, and the loop would spin until the timer
    // was due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds> (wakeUp - Clock::now()).count();
    // A deadline already past gives a negative wait, which poll would take as no time limit; hence
    // the floor of 0. When poll fails, ready is negative and only the timers are served.
    const auto ready = ::poll (fds.data(), fds.size(), (int) std::max<decltype (wait)> (wait, 0));

    for (size_t i = 0; ready > 0 && i < fds.size(); ++i)
    {
        if ((fds[i].revents & POLLNVAL) != 0)
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++closedDescriptors;
            // A GUI main loop would wake for it on every turn; this one lets it go.
            std::erase_if (watches,
                           [&] (const Watch& w) { return w.handler == snapshot[i].handler && w.fd == snapshot[i].fd; });
            continue;
        }

        // A handler run before may have removed this one (and its owner may be gone).
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && isWatched (snapshot[i]))
            snapshot[i].handler->onFDIsSet (snapshot[i].fd);
    }

    runDueTimers();
}

void SharedRunLoop::runDueTimers()
{
    // Collected under the lock and called after it is released, as onTimer() may change the list.
    std::vector<Linux::ITimerHandler*> due;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        for (auto& timer : timers)
        {
            if (timer.due > now)
                continue;
            due.push_back (timer.handler);
            // Counted from now and not from the missed time, so a late timer does not fire in a
            // burst: with a 10 ms interval, due at 100 and seen at 135, it fires once and is next
            // due at 145.
            timer.due = now + timer.interval;
        }
    }

    // A timer handler called earlier in this loop may have unregistered this one.
    for (auto* handler : due)
        if (isTimerRegistered (handler))
            handler->onTimer();
}

bool SharedRunLoop::isWatched (const Watch& watch) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Both parts must match, since one handler can watch several descriptors.
    return std::any_of (watches.begin(),
                        watches.end(),
                        [&] (const Watch& w) { return w.handler == watch.handler && w.fd == watch.fd; });
}

bool SharedRunLoop::isTimerRegistered (Linux::ITimerHandler* handler) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == handler; });
}

size_t SharedRunLoop::eventHandlerRegistrations() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return watches.size();
}

size_t SharedRunLoop::timerRegistrations() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return timers.size();
}

void SharedRunLoop::noteCallingThread()
{
    if (std::this_thread::get_id() != loopThread)
        ++foreignCalls;
}

tresult PLUGIN_API SharedRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    noteCallingThread();
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    // Registering the same pair twice keeps two entries, and both are counted and served.
    watches.push_back ({ handler, fd });
    return kResultTrue;
}

tresult PLUGIN_API SharedRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    noteCallingThread();
    const std::lock_guard<std::mutex> guard (lock);
    // Drops the handler from every descriptor it watches; kResultFalse means it watched none.
    const auto removed = std::erase_if (watches, [&] (const Watch& w) { return w.handler == handler; });
    return removed > 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SharedRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    noteCallingThread();
    // A zero interval is refused, as such a timer would be due on every turn and keep poll from
    // sleeping.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    const auto interval = std::chrono::milliseconds (milliseconds);
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return kResultTrue;
}

tresult PLUGIN_API SharedRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    noteCallingThread();
    const std::lock_guard<std::mutex> guard (lock);
    const auto removed = std::erase_if (timers, [&] (const Timer& t) { return t.handler == handler; });
    return removed > 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SharedRunLoop::queryInterface (const TUID wanted, void** object)
{
    if (FUnknownPrivate::iidEqual (wanted, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
    {
        *object = static_cast<Linux::IRunLoop*> (this);
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}
} // namespace testing_support
