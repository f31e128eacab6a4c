#pragma once

// One web view in a GtkPlug, driven by the plug-in's messages.
//
// plug-in -> helper
//   "init"      {width, height, background "#rrggbb", dataDir, cacheDir, userAgent, allowOrigin}
//               body: the page-world user script (bridge object, initialisation data)
//   "goToURL"   {url}
//   "evaluate"  {id} body: script; id 0 wants no answer
//   "resource"  {id, status, mimeType} body: the bytes (answer to "resourceRequest")
//   "stop", "goBack", "goForward", "reload", "quit"   {}
// helper -> plug-in
//   "ready"     {window}                  the GtkPlug's X window, ready for XEmbed
//   "message"   {origin} body: text       what the page passed to window.__JUCE__.postMessage
//   "resourceRequest" {id, path}          path as the provider sees it: "/" + rest, query kept
//   "evaluateResult" {id, ok, errorType, message} body: the result as JSON ("" = undefined)
//   "load"      {state: started | finished | failed, url, error}
//   "openExternal" {url}                  an http(s) link the user followed out of the root
//   "navigationRefused" {url}
//   "webProcessTerminated" {reason}
// Both sides ignore types they do not know, so requests can be added (a drag
// started in the helper, for one) without breaking the other side.

#include "Channel.h"
#include "HeaderJson.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace helper
{
class Browser
{
public:
    explicit Browser (int socketFd);
    ~Browser();

    Browser (const Browser&) = delete;
    Browser& operator= (const Browser&) = delete;

    // Runs the GTK main loop until the plug-in quits or goes away.
    void run();

private:
    void handleFrame (alc::wire::Frame& frame);
    void initialise (const HeaderJson& header, const std::string& pageScript);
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
    bool running = false;
};
} // namespace helper
