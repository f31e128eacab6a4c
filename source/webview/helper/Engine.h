#pragma once

// The helper's one browser engine: the socket to the plug-in, one web context
// (so one network process) and every page the plug-in shows, each a Browser
// of its own in a GtkPlug. Pages share one web process. Frames to a page carry
// its "view" id; "init" with a new id makes its page, "closeView" ends it.

#include "Channel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace helper
{
class Browser;

// Monotonic microseconds (g_get_monotonic_time) of the helper's first steps.
struct StartupMarks
{
    std::int64_t spawned = 0; // by the plug-in, or main's entry when not told
    std::int64_t entered = 0; // main
    std::int64_t gtkReady = 0;
};

class Engine
{
public:
    explicit Engine (int socketFd);
    ~Engine();

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    // Starts the engine before the plug-in asks for a page: the web context
    // with these folders, and a web view whose web process is started by an
    // empty document. A page's own settings and scripts come with its "init".
    // Once its web process runs, the engine tells the plug-in how long each
    // step took (fromHelper::engineStarted).
    void prepare (const std::string& dataDir, const std::string& cacheDir, const StartupMarks& marks);

    // Runs the GTK main loop until the plug-in quits or goes away.
    void run();

    void send (const std::string& header, const void* body = nullptr, std::size_t bodySize = 0);
    void send (const std::string& header, const std::string& body) { send (header, body.data(), body.size()); }

    // A web view for a new page (the caller owns a reference): the one
    // started ahead, or a new one in the web process of the pages already
    // shown. The context is made with these folders if there is none yet.
    WebKitWebView* takeWebView (const std::string& dataDir, const std::string& cacheDir);

    // A page's web view whose web process runs, to share it; null if none.
    WebKitWebView* runningViewOtherThan (const Browser* asking) const;

    // The page's window went away under it: the page is dropped once the
    // current callback is over.
    void lose (std::int64_t view);

private:
    void handleFrame (alc::wire::Frame& frame);
    void createContext (const std::string& dataDir, const std::string& cacheDir);
    WebKitWebView* newWebView (WebKitWebView* related);
    void dropLostViews();
    void quit();

    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self);
    static void onSpareLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    void reportStartup();

    std::unique_ptr<Channel> channel;
    WebKitWebContext* context = nullptr;
    WebKitWebView* spareView = nullptr; // started ahead, no page yet
    std::map<std::int64_t, std::unique_ptr<Browser>> browsers;
    std::vector<std::int64_t> lostViews;
    guint dropSource = 0;
    std::set<std::string> unknownTypesLogged; // each logged once: a newer plug-in may speak more
    bool running = false;
    StartupMarks startup;
    std::int64_t contextMade = 0, viewMade = 0;
};
} // namespace helper
