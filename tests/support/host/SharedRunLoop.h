#pragma once

#include "support/host/Vst3Sdk.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support
{
// The one Linux run loop that a DAW such as Ardour hands to every plug-in view
// of the process. What the plug-ins register (file descriptors, timers) runs
// on the thread that made the loop, and only while that thread runs it, as on
// a host's GUI thread. It keeps count of what stays registered and of the
// misuse a host's main loop would not survive.
// (COM interfaces have no virtual destructor; they are released, not deleted.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class SharedRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    SharedRunLoop();
    virtual ~SharedRunLoop();

    // Runs handlers and timers for this long, or until done() holds (false at
    // the time-out).
    void runFor (std::chrono::milliseconds duration);
    bool runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // What is registered now.
    size_t eventHandlerRegistrations() const;
    size_t timerRegistrations() const;

    // Registrations or removals made from another thread than the loop's (a
    // host's main loop is not thread-safe), and descriptors found closed while
    // still registered (a host would poll them for ever).
    int callsFromOtherThreads() const { return foreignCalls; }
    int closedDescriptorsWatched() const { return closedDescriptors; }

    // Steinberg::Linux::IRunLoop
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                        Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler,
                                                 Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    // The test owns the loop: the plug-ins' references are not counted.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    using Clock = std::chrono::steady_clock;

    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    void runOnce (Clock::time_point until);
    void runDueTimers();
    bool isWatched (const Watch& watch) const;
    bool isTimerRegistered (Steinberg::Linux::ITimerHandler* handler) const;
    void noteCallingThread();

    const std::thread::id loopThread;
    mutable std::mutex lock; // only against damage from calls on other threads (which are counted)
    std::vector<Watch> watches;
    std::vector<Timer> timers;
    std::atomic<int> foreignCalls { 0 };
    int closedDescriptors = 0;
};
#pragma GCC diagnostic pop
} // namespace testing_support
