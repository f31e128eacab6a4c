#pragma once

// One page of the plug-in: a web view in a GtkPlug, driven by the frames of
// its view id (their types and fields: webview/WireFormat.h). Everything it
// says goes out with that id.

#include "DragSource.h"
#include "HeaderJson.h"
#include "PressTakesKeyboard.h"
#include "webview/WireFormat.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace helper
{
class Engine;

class Browser
{
public:
    // Takes over the reference to webView; `init` is the page's "init" frame.
    Browser (Engine& engine,
             std::int64_t viewId,
             WebKitWebView* webView,
             const HeaderJson& init,
             const std::string& pageScript);
    ~Browser();

    Browser (const Browser&) = delete;
    Browser& operator= (const Browser&) = delete;

    void handleFrame (const std::string& type, const HeaderJson& header, alc::wire::Frame& frame);
    void schemeRequest (WebKitURISchemeRequest* request);
    // A request of no page's (404).
    static void finishUnanswered (WebKitURISchemeRequest* request);

    WebKitWebView* getWebView() const noexcept { return webView; }
    // Its web process is gone and it has not been loaded again since.
    bool hasLostItsWebProcess() const noexcept { return webProcessLost; }

    // The settings every web view starts with, the one started ahead too.
    static void configureSettings (WebKitSettings* settings);

private:
    void initialise (const HeaderJson& header, const std::string& pageScript);
    void answerResource (const HeaderJson& header, std::vector<char>& body);
    void evaluate (std::int64_t id, const std::string& script);
    void disconnect();
    bool isReported (const char* uri);
    void connectViewSignals();
    void attachInput();
    void loadAgainBeside (WebKitWebView* related);

    std::string head (const char* type) const; // {"type":…,"view":… without the closing brace
    bool isInsideRoot (const char* uri) const;
    std::string providerPath (const char* uri) const;

    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void onLoadChanged (WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void onEvaluated (GObject* source, GAsyncResult* result, gpointer data);
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);

    bool decideNavigation (WebKitNavigationAction* action, bool newWindow);

    Engine& engine;
    const std::int64_t viewId;
    std::string root; // "juce://juce.backend/"
    std::string origin; // "juce://juce.backend"
    std::string allowOrigin;
    GtkWidget* plug = nullptr;
    WebKitWebView* webView = nullptr;
    GCancellable* evaluations = g_cancellable_new(); // cancelled when the page goes
    std::map<std::int64_t, WebKitURISchemeRequest*> pendingRequests;
    std::int64_t nextRequestId = 1;
    std::unique_ptr<DragSource> dragSource;
    std::unique_ptr<PressTakesKeyboard> pressTakesKeyboard;
    // Load news starts with the plug-in's first navigation, not the one that
    // started the engine ahead of it.
    bool reportLoads = false;
    std::string askedUri; // the plug-in's navigation, until it has started
    bool webProcessLost = false;
    std::string committedUri; // the document last committed
    int historyNavigationsAsked = 0; // goBack, goForward and reload from the native side, not yet decided
};
} // namespace helper
