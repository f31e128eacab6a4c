/*
 * Runs one helper process for all the web views of the module and decides when it starts and
 * stops. Holds are counted under a mutex from whatever thread, then the change is taken to the
 * message thread, where the singleton owns the connection, the map of views and the idle timer.
 * Frames from the helper are parsed here and passed to the view whose id they carry; frames to it
 * go out through send. With neither views nor holds the helper stops at once; with holds alone the
 * idle timer ends it.
 */
#include "webview/SharedHelper.h"

#include "diagnostics/DiagLog.h"
#include "webview/DataFolders.h"
#include "webview/HelperProcess.h"
#include "webview/WireHeader.h"
#include "json/JsonReader.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>

namespace alc::webview
{
namespace
{
    // Holds come from the threads instances are made and deleted on.
    struct Holds
    {
        std::mutex mutex;
        int count = 0;
    };

    Holds& holds()
    {
        static Holds instance;
        return instance;
    }

    int holdCount()
    {
        const std::lock_guard lock (holds().mutex);
        return holds().count;
    }

    void changeHolds (int delta)
    {
        {
            // The lock ends with this block: holdsChanged below calls holdCount, which takes the
            // same mutex, and a std::mutex locked twice by one thread deadlocks.
            const std::lock_guard lock (holds().mutex);
            holds().count = std::max (0, holds().count + delta);
        }

        // Without JUCE's message loop (unit tests) nothing starts; a host may
        // make instances on a thread of its own while the module's messages
        // run on another.
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr)
            return;
        if (messages->isThisTheMessageThread())
        {
            // A release must not create the object just to find nothing to stop, so only a hold
            // goes through get().
            if (auto* helper = delta > 0 ? SharedHelper::get() : SharedHelper::getIfExists())
                helper->holdsChanged();
            return;
        }
        juce::MessageManager::callAsync (
            [delta]
            {
                if (auto* helper = delta > 0 ? SharedHelper::get() : SharedHelper::getIfExists())
                    helper->holdsChanged();
            });
    }
} // namespace

JUCE_IMPLEMENT_SINGLETON (SharedHelper)

SharedHelper::SharedHelper() = default;

SharedHelper::~SharedHelper()
{
    stopTimer();
    stop ("[WEBVIEW] the module shuts down: its engine stops");
    clearSingletonInstance();
}

void SharedHelper::hold() { changeHolds (1); }
void SharedHelper::release() { changeHolds (-1); }

SharedHelper* SharedHelper::get()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return nullptr;
    return getInstance();
}

SharedHelper* SharedHelper::getIfExists() { return getInstanceWithoutCreating(); }

// Reads the current count rather than the change that led here: starting from 0, a hold and a
// release queued from another thread before either callback runs both find 0, and no helper is
// started.
void SharedHelper::holdsChanged()
{
    if (holdCount() == 0)
    {
        stopIfUnused();
        return;
    }
    // The engine's start-up is most of a first window's wait: it begins as the
    // instance is made, while the host is still setting it up.
    if (connection == nullptr)
        startAhead();
}

void SharedHelper::startAhead()
{
    if (connection != nullptr)
        return;
    juce::String error;
    if (! start (error))
    {
        diagLog ("[WEBVIEW] no helper started ahead: " + error);
        return;
    }
    startedAhead = true;
    if (views.empty())
        startTimer (idleStopMs);
}

std::int64_t SharedHelper::addView (View& view, juce::String& error, bool& tookEngineAhead)
{
    if (connection == nullptr && ! start (error))
        return 0;

    // A view came: the idle stop is not due.
    stopTimer();

    // Reported to one view only; later views of the same helper get false.
    tookEngineAhead = std::exchange (startedAhead, false);
    // Ids are not reused when a new helper starts, so a late frame or removal for an old id finds
    // no view; 0 stays free as the failure value.
    const auto id = nextViewId++;
    views[id] = &view;
    return id;
}

void SharedHelper::removeView (std::int64_t id, bool sendClose)
{
    // Nothing is left to erase when helperEnded has already emptied the map.
    if (views.erase (id) == 0)
        return;
    if (sendClose)
        send (wire::viewHeader (wire::toHelper::closeView, id));
    if (! views.empty())
        return;
    if (holdCount() == 0)
        stopIfUnused();
    else if (connection != nullptr)
        startTimer (idleStopMs);
}

void SharedHelper::stopIfNoView()
{
    if (! views.empty())
        return;
    stopTimer();
    stop (juce::String::formatted ("[WEBVIEW] no window showed a page for %d minutes: the engine stops",
                                   idleStopMs / 60000));
}

void SharedHelper::send (const juce::String& header, const void* body, size_t bodySize)
{
    if (connection != nullptr)
        connection->send (header, body, bodySize);
}

void SharedHelper::send (const juce::String& header, const juce::String& body)
{
    if (connection != nullptr)
        connection->send (header, body);
}

bool SharedHelper::start (juce::String& error)
{
    // Always with the engine's folders: it starts its web process at once,
    // before the first page is asked for.
    const auto [dataFolder, cacheFolder] = webViewDataFolders();
    // The helper's clock for the times it reports (g_get_monotonic_time).
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    // In microseconds: 12 s and 345678901 ns give 12345678.
    const auto spawnedAt = static_cast<juce::int64> (now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    auto helper = spawnHelper (findHelperExecutable(),
                               error,
                               { "--data-dir=" + dataFolder.getFullPathName(),
                                 "--cache-dir=" + cacheFolder.getFullPathName(),
                                 "--spawned-at=" + juce::String (spawnedAt) });
    if (helper.pid < 0)
        return false;

    connection = HelperConnection::create (helper.pid, helper.socket, *this);
    return true;
}

void SharedHelper::stop (const juce::String& why)
{
    startedAhead = false;
    if (connection == nullptr)
        return;

    diagLog (why);
    // Sent before close(), which flushes the queue only as far as the socket takes it without
    // blocking.
    connection->send (wire::header (wire::toHelper::quit));
    connection->close();
    connection.reset();
}

void SharedHelper::stopIfUnused()
{
    if (! views.empty() || holdCount() > 0)
        return;
    stopTimer();
    stop ("[WEBVIEW] no instance is left: the engine stops");
}

void SharedHelper::timerCallback()
{
    stopTimer();
    stopIfNoView();
}

void SharedHelper::helperFrame (wire::Frame& frame)
{
    // A header that does not parse becomes a void var: its type reads as empty and its view as 0,
    // an id addView never gives out, so the frame is dropped.
    const auto head = json::parse (frame.header.data(), frame.header.size()).value_or (juce::var());
    if (head.getProperty ("type", {}).toString() == wire::fromHelper::engineStarted)
        return logStartup (head);
    const auto it = views.find (static_cast<juce::int64> (head.getProperty ("view", 0)));
    // Otherwise for a view closed meanwhile.
    if (it != views.end())
        it->second->helperFrame (head, frame);
}

void SharedHelper::logStartup (const juce::var& head)
{
    const auto ms = [&head] (const char* key) { return juce::String ((double) head.getProperty (key, -1.0), 1); };
    diagLog ("[WEBVIEW] engine started (ms from its spawn): main " + ms ("mainMs") + ", GTK " + ms ("gtkMs")
             + ", context " + ms ("contextMs") + ", web view " + ms ("viewMs") + ", web process "
             + ms ("webProcessMs"));
}

void SharedHelper::helperEnded()
{
    // Read before the reset, after which getProcessId returns -1.
    const auto pid = getProcessId();
    // The connection closes itself once this returns.
    connection.reset();
    startedAhead = false;
    // The map is emptied before the views are told, so a view that registers again lands in the
    // fresh map and is not visited by this loop. No restart happens here: a view asks for one
    // through addView.
    for (auto& [id, view] : std::exchange (views, {}))
        view->helperEnded (pid);
    if (holdCount() == 0)
        stopIfUnused();
}
} // namespace alc::webview
