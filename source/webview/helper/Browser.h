#pragma once

// One web view in a GtkPlug, driven by the plug-in's messages (their types
// and fields: webview/WireFormat.h).

#include "Channel.h"
#include "DragSource.h"
#include "HeaderJson.h"
#include "PressTakesKeyboard.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace helper
{
class Browser
{
public:
    explicit Browser (int socketFd);

    // Starts the engine before the plug-in asks for a page: the web context
    // with these folders, and a web view whose web process is started by an
    // empty document. The page's own settings and scripts come with "init".
    void prepare (const std::string& dataDir, const std::string& cacheDir);
    ~Browser();

    Browser (const Browser&) = delete;
    Browser& operator= (const Browser&) = delete;

    // Runs the GTK main loop until the plug-in quits or goes away.
    void run();

private:
    void handleFrame (alc::wire::Frame& frame);
    void initialise (const HeaderJson& header, const std::string& pageScript);
    void createContext (const std::string& dataDir, const std::string& cacheDir);
    void createView();
    void answerResource (const HeaderJson& header, std::vector<char>& body);
    void evaluate (std::int64_t id, const std::string& script);
    void quit();

    bool isInsideRoot (const char* uri) const;
    std::string providerPath (const char* uri) const;

    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self);
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void onLoadChanged (WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void onEvaluated (GObject* source, GAsyncResult* result, gpointer data);
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);

    bool decideNavigation (WebKitNavigationAction* action, bool newWindow);

    std::unique_ptr<Channel> channel;
    std::string root; // "juce://juce.backend/"
    std::string origin; // "juce://juce.backend"
    std::string allowOrigin;
    GtkWidget* plug = nullptr;
    WebKitWebView* webView = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::int64_t, WebKitURISchemeRequest*> pendingRequests;
    std::int64_t nextRequestId = 1;
    std::unique_ptr<DragSource> dragSource;
    std::unique_ptr<PressTakesKeyboard> pressTakesKeyboard;
    std::set<std::string> unknownTypesLogged; // each logged once: a newer plug-in may speak more
    bool running = false;
    bool initialised = false;
    // Load news starts with the plug-in's first navigation, not the one that
    // started the engine ahead of it.
    bool reportLoads = false;
    int historyNavigationsAsked = 0; // goBack, goForward and reload from the native side, not yet decided
};
} // namespace helper
