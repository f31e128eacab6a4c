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
    void prepare (const std::string& dataDir, const std::string& cacheDir);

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

    std::unique_ptr<Channel> channel;
    WebKitWebContext* context = nullptr;
    WebKitWebView* spareView = nullptr; // started ahead, no page yet
    std::map<std::int64_t, std::unique_ptr<Browser>> browsers;
    std::vector<std::int64_t> lostViews;
    guint dropSource = 0;
    std::set<std::string> unknownTypesLogged; // each logged once: a newer plug-in may speak more
    bool running = false;
};
} // namespace helper
