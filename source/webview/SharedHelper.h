#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
namespace alc::webview
{
// The web view on Windows runs inside the host's process: there is no helper
// to start ahead, so holding the chance of a window does nothing.
struct SharedHelper
{
    static void hold() {}
    static void release() {}
};
} // namespace alc::webview
#else
#include "webview/HelperConnection.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <map>
#include <memory>

namespace alc::webview
{
// The one helper process of the module in a host: a single browser engine
// (web context, web process, network process) showing the pages of every web
// view of every instance, each under a view id of its own, on one socket.
//
// It runs while a web view needs it. While something holds the chance of a
// window (an instance lives), it is also started ahead of the first view, at
// the first hold, and kept up to idleStopMs without any view. It stops once no
// view and no hold is left: an instance a scanner makes and deletes at once
// stops the helper it started, which then exits as soon as its start-up is
// over.
//
// hold and release: any thread. Everything else: the message thread.
class SharedHelper final : private HelperConnection::Listener, private juce::Timer, public juce::DeletedAtShutdown
{
public:
    struct View
    {
        virtual ~View() = default;
        // A frame with this view's id; `head` is its parsed header.
        virtual void helperFrame (const juce::var& head, wire::Frame& frame) = 0;
        // The helper ended: this view's page is gone, its id with it.
        virtual void helperEnded (pid_t pid) = 0;
    };

    static constexpr int idleStopMs = 10 * 60 * 1000;

    static void hold();
    static void release();

    // The module's helper object; null once JUCE has shut down.
    static SharedHelper* get();
    static SharedHelper* getIfExists();

    // Starts the helper now unless it runs: a view is about to come.
    void startAhead();

    // Stops the helper if it shows no page (the last one was closed for
    // want of a window).
    void stopIfNoView();

    // Registers a view, starting the helper if none runs; 0 (and why in
    // `error`) when none could be started. `tookEngineAhead` tells whether it
    // is the first view of a helper started ahead.
    std::int64_t addView (View& view, juce::String& error, bool& tookEngineAhead);
    // The view's page is closed in the helper (sendClose) or known gone.
    void removeView (std::int64_t id, bool sendClose = true);

    void send (const juce::String& header, const void* body = nullptr, size_t bodySize = 0);
    void send (const juce::String& header, const juce::String& body);

    // The holds changed (hold and release tell it on the message thread).
    void holdsChanged();

    bool isRunning() const noexcept { return connection != nullptr; }
    pid_t getProcessId() const noexcept { return connection != nullptr ? connection->getProcessId() : -1; }

    SharedHelper();
    ~SharedHelper() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (SharedHelper, false)

private:
    bool start (juce::String& error);
    void stop (const juce::String& why);
    void stopIfUnused();

    void helperFrame (wire::Frame& frame) override;
    void logStartup (const juce::var& head);
    void helperEnded() override;
    void timerCallback() override;

    std::shared_ptr<HelperConnection> connection;
    std::map<std::int64_t, View*> views;
    std::int64_t nextViewId = 1;
    bool startedAhead = false; // and no view has taken it up yet
};
} // namespace alc::webview
#endif
