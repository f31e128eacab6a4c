/*
 * Runs one page of the helper: a WebKit web view inside a GtkPlug, driven by frames from the
 * plug-in and answering with frames through the engine. Construction connects the view's signals,
 * adds the scripts, builds the plug and reports its X window; handleFrame takes over from there.
 * Resource requests wait in pendingRequests until a frame answers them by id, and script results
 * come back asynchronously under the id they were asked with. Once the plug is destroyed from
 * outside, webView is null and later frames and page messages are ignored.
 */
#include "Browser.h"

#include "Engine.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace helper
{
namespace
{
    // These names tie the pieces together: both scripts must use the same relay event, and the
    // handler and world named in the scripts must be the ones initialise registers.
    constexpr const char* bridgeWorld = "juce-bridge";
    constexpr const char* bridgeHandler = "juceBridge";
    constexpr const char* relayEvent = "__juce__relay";
    // X11 window sides are 16-bit.
    constexpr std::int64_t maxWindowSide = 32767;

    // Page world: the platform part of window.__JUCE__. Messages leave through
    // a DOM event that only the bridge world listens to, so the message handler
    // itself is never reachable from page scripts, nor from frames of any other
    // origin (they get neither script).
    std::string pageWorldPrelude()
    {
        // An existing window.__JUCE__ is kept and only gains postMessage. String (message) turns
        // whatever the page passes into text, since the bridge script forwards nothing but
        // strings.
        return std::string (R"JS((function () {
  if (typeof window.__JUCE__ === "undefined")
    window.__JUCE__ = {};
  window.__JUCE__.postMessage = function (message) {
    document.dispatchEvent (new CustomEvent (")JS")
               + relayEvent + R"JS(", { detail: String (message) }));
  };
}) ();
)JS";
    }

    std::string bridgeWorldScript()
    {
        // An isolated world shares the document with the page but not its JavaScript globals, so
        // the DOM event crosses over while the handler stays on this side.
        return std::string (R"JS((function () {
  const handler = window.webkit.messageHandlers.)JS")
               + bridgeHandler + R"JS(;
  document.addEventListener (")JS"
               + relayEvent + R"JS(", function (event) {
    if (typeof event.detail === "string")
      handler.postMessage (event.detail);
  });
}) ();
)JS";
    }

    bool startsWith (const char* text, const char* prefix)
    {
        // Null text counts as no match, so callers can pass an address WebKit gave as null.
        return text != nullptr && std::strncmp (text, prefix, std::strlen (prefix)) == 0;
    }

    bool isHttp (const char* uri) { return startsWith (uri, "http://") || startsWith (uri, "https://"); }

    // Documents that never leave the process: a frame may show them.
    bool isLocalDocument (const char* uri)
    {
        return uri != nullptr && (std::strcmp (uri, "about:blank") == 0 || std::strcmp (uri, "about:srcdoc") == 0);
    }

    // User data of one asynchronous evaluation: allocated in evaluate, freed at the start of
    // onEvaluated. The browser is not owned and may be gone when a cancelled evaluation reports
    // back, so the pointer must not be followed before that case is ruled out.
    struct PendingEvaluation
    {
        Browser* browser;
        std::int64_t id;
    };

    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 204:
                return "No Content";
            case 400:
                return "Bad Request";
            case 403:
                return "Forbidden";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "";
        }
    }

    // Answers a request with the whole body at once. g_bytes_new copies the body, so the vector
    // need not outlive the call. The caller's reference to the request is not released here.
    void finishRequest (WebKitURISchemeRequest* request,
                        int status,
                        const std::string& mimeType,
                        const std::string& allowOrigin,
                        std::vector<char>&& body)
    {
        auto* bytes = g_bytes_new (body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
        webkit_uri_scheme_response_set_status (response, static_cast<guint> (status), reasonPhrase (status));
        const auto* type = mimeType.empty() ? "application/octet-stream" : mimeType.c_str();

        auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Content-Type", type);
        // The provider's answers are built on request (settings, state): never reuse one.
        soup_message_headers_append (headers, "Cache-Control", "no-store");
        // With no allowed origin the header is left out, and cross-origin pages cannot read the
        // answer.
        if (! allowOrigin.empty())
            soup_message_headers_append (headers, "Access-Control-Allow-Origin", allowOrigin.c_str());
        // The response takes over the headers, which is why they are not released with the other
        // objects below.
        webkit_uri_scheme_response_set_http_headers (response, headers);
        webkit_uri_scheme_response_set_content_type (response, type);

        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }
} // namespace

// Takes over the caller's reference to the view; the destructor gives it back. The signals are
// connected first, so they are in place before initialise shows the view and reports it ready.
Browser::Browser (Engine& engineIn,
                  std::int64_t viewIdIn,
                  WebKitWebView* view,
                  const HeaderJson& init,
                  const std::string& pageScript)
    : engine (engineIn), viewId (viewIdIn), webView (view)
{
    connectViewSignals();
    initialise (init, pageScript);
}

Browser::~Browser()
{
    // Evaluations still running now end as cancelled, and onEvaluated drops those without touching
    // this object.
    g_cancellable_cancel (evaluations);
    g_object_unref (evaluations);

    // Each entry holds the reference schemeRequest took.
    for (auto& [id, request] : pendingRequests)
        g_object_unref (request);
    pendingRequests.clear();

    dragSource.reset();
    pressTakesKeyboard.reset();
    // Has to come before the plug is destroyed: with its "destroy" handler still connected, the
    // plug would release webView and call engine.lose in the middle of this destructor.
    disconnect();
    if (plug != nullptr)
        gtk_widget_destroy (plug);
    if (webView != nullptr)
        g_object_unref (webView);
}

// The web view may outlive the page a little (WebKit's own references):
// nothing of it reaches this object again.
void Browser::disconnect()
{
    if (webView == nullptr)
        return;
    // Handlers are found by their data pointer, so this removes those connected with this object.
    // The plug's "delete-event" handler has no data and stays until the plug goes.
    g_signal_handlers_disconnect_by_data (webView, this);
    g_signal_handlers_disconnect_by_data (webkit_web_view_get_user_content_manager (webView), this);
    if (plug != nullptr)
        g_signal_handlers_disconnect_by_data (plug, this);
}

// Starts a header and leaves the JSON object open: the caller adds its fields, each with a leading
// comma, and the closing brace. For type "ready" and view 3 it returns {"type":"ready","view":3
// and the caller completes it with ,"window":42}.
std::string Browser::head (const char* type) const
{
    return std::string ("{\"type\":") + alc::wire::quoteJson (type) + ",\"view\":" + std::to_string (viewId);
}

void Browser::handleFrame (const std::string& type, const HeaderJson& header, alc::wire::Frame& frame)
{
    if (webView == nullptr)
        return;

    if (type == alc::wire::toHelper::goToURL)
    {
        // Load news is reported from the first goToURL on. askedUri stays set until isReported
        // sees news of this navigation.
        reportLoads = true;
        askedUri = header.getString ("url");
        webkit_web_view_load_uri (webView, askedUri.c_str());
    }
    else if (type == alc::wire::toHelper::stop)
        webkit_web_view_stop_loading (webView);
    else if (type == alc::wire::toHelper::goBack)
    {
        // Counted before the call, because decideNavigation refuses a history navigation when the
        // count is zero and takes one off for each it lets through.
        ++historyNavigationsAsked;
        webkit_web_view_go_back (webView);
    }
    else if (type == alc::wire::toHelper::goForward)
    {
        ++historyNavigationsAsked;
        webkit_web_view_go_forward (webView);
    }
    else if (type == alc::wire::toHelper::reload)
    {
        // Only a reload after the web process was lost looks for another running page. If there is
        // none, the view reloads itself and gets a new process.
        auto* related = webProcessLost ? engine.runningViewOtherThan (this) : nullptr;
        // This path loads by address instead of reloading, so it must not raise
        // historyNavigationsAsked: the extra count would later let a user's own Back or Reload
        // through.
        if (related != nullptr)
            return loadAgainBeside (related);
        webProcessLost = false;
        ++historyNavigationsAsked;
        webkit_web_view_reload (webView);
    }
    else if (type == alc::wire::toHelper::evaluate)
        evaluate (header.getInt ("id"), std::string (frame.body.begin(), frame.body.end()));
    else if (type == alc::wire::toHelper::resource)
        answerResource (header, frame.body);
    else if (type == alc::wire::toHelper::startDrag)
    {
        if (dragSource != nullptr)
            dragSource->start (header.getInt ("id"), std::string (frame.body.begin(), frame.body.end()));
    }
}

void Browser::configureSettings (WebKitSettings* settings)
{
    // GL compositing leaves drag trails without a compositor and costs ~70 MB.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Applies to documents that declare no charset themselves.
    webkit_settings_set_default_charset (settings, "utf-8");
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
}

// Prepares the page in a fixed order: settings and scripts before anything is loaded, then the
// plug with the view inside, then input, and the "ready" frame last, when the window can be
// embedded.
void Browser::initialise (const HeaderJson& header, const std::string& pageScript)
{
    root = alc::wire::resourceProviderRoot;
    origin = alc::wire::resourceProviderOrigin;
    allowOrigin = header.getString ("allowOrigin");

    const auto userAgent = header.getString ("userAgent");
    if (! userAgent.empty())
        webkit_settings_set_user_agent (webkit_web_view_get_settings (webView), userAgent.c_str());

    const auto allowPattern = root + "*";
    const gchar* allowList[] = { allowPattern.c_str(), nullptr };

    // Scripts added now reach every document loaded from here on.
    auto* content = webkit_web_view_get_user_content_manager (webView);
    // Without a page script the page gets no bridge at all: no postMessage, no relay and no
    // message handler.
    if (! pageScript.empty())
    {
        const auto prelude = pageWorldPrelude();
        // Scripts run in the order they are added: the prelude comes first, so the page script
        // finds window.__JUCE__ already there.
        for (const auto* source : { prelude.c_str(), pageScript.c_str() })
        {
            auto* script = webkit_user_script_new (source,
                                                   WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   allowList,
                                                   nullptr);
            webkit_user_content_manager_add_script (content, script);
            // The content manager holds its own reference, so the local one can go.
            webkit_user_script_unref (script);
        }
        const auto bridge = bridgeWorldScript();
        auto* bridgeScript = webkit_user_script_new_for_world (bridge.c_str(),
                                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               bridgeWorld,
                                                               allowList,
                                                               nullptr);
        webkit_user_content_manager_add_script (content, bridgeScript);
        webkit_user_script_unref (bridgeScript);

        // The part after the colons limits the signal to this one handler. It is connected before
        // the handler is registered, so that no message can arrive with nobody listening.
        const auto signal = std::string ("script-message-received::") + bridgeHandler;
        g_signal_connect (content, signal.c_str(), G_CALLBACK (onScriptMessage), this);
        webkit_user_content_manager_register_script_message_handler_in_world (content, bridgeHandler, bridgeWorld);
    }

    GdkRGBA background { 0.0, 0.0, 0.0, 1.0 };
    const auto colour = header.getString ("background");
    // The result of a failed parse is not used: a missing or unreadable colour gives opaque white.
    if (colour.empty() || ! gdk_rgba_parse (&background, colour.c_str()))
        background = { 1.0, 1.0, 1.0, 1.0 };
    webkit_web_view_set_background_color (webView, &background);

    // Id 0 creates a plug that belongs to no socket yet. The embedder learns the plug's window
    // from the "ready" frame and takes it in from its side.
    plug = gtk_plug_new (0);
    gtk_window_set_default_size (GTK_WINDOW (plug),
                                 static_cast<gint> (header.getInt ("width", 400, 1, maxWindowSide)),
                                 static_cast<gint> (header.getInt ("height", 400, 1, maxWindowSide)));

    // Paint the plug in the page's background until the first frame is drawn.
    auto* css = gtk_css_provider_new();
    const auto cssText = "window { background-color: " + (colour.empty() ? std::string ("#ffffff") : colour) + "; }";
    gtk_css_provider_load_from_data (css, cssText.c_str(), -1, nullptr);
    gtk_style_context_add_provider (
        gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);

    // Pulled out of its socket, a plug asks to be deleted; it lives until its page is closed.
    g_signal_connect (
        plug, "delete-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
    g_signal_connect (plug,
                      "destroy",
                      G_CALLBACK (+[] (GtkWidget*, gpointer self)
                                  {
                                      // Runs when the plug is destroyed from outside, since
                                      // ~Browser disconnects this handler first. The parts built
                                      // on the widgets go before the signals and the view's
                                      // reference. Both pointers end up null, so the destructor
                                      // will not release the view or destroy the plug a second
                                      // time. The browser is not used again after engine.lose.
                                      auto& browser = *static_cast<Browser*> (self);
                                      browser.dragSource.reset();
                                      browser.pressTakesKeyboard.reset();
                                      browser.disconnect();
                                      g_object_unref (std::exchange (browser.webView, nullptr));
                                      browser.plug = nullptr;
                                      browser.engine.lose (browser.viewId);
                                  }),
                      this);

    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    gtk_widget_show_all (plug);
    attachInput();

    const auto window = gtk_plug_get_id (GTK_PLUG (plug));
    // The plug's _XEMBED_INFO must be on the server before the embedder reads it.
    gdk_display_sync (gdk_display_get_default());
    // Sent last: by now the window exists, has its background and takes input.
    engine.send (head (alc::wire::fromHelper::ready)
                 + ",\"window\":" + std::to_string (static_cast<unsigned long> (window)) + "}");
}

// The keyboard and drags of the web view now in the plug.
void Browser::attachInput()
{
    pressTakesKeyboard = std::make_unique<PressTakesKeyboard> (plug, webView, bridgeWorld);

    // Files dropped onto the page would make WebKit navigate to them; the
    // page takes no drops. Drags out of it start in dragSource.
    gtk_drag_dest_unset (GTK_WIDGET (webView));
    dragSource = std::make_unique<DragSource> (
        GTK_WIDGET (webView),
        plug,
        [this] (std::int64_t id, DragSource::End end)
        {
            const auto flag = [] (bool value) { return value ? "true" : "false"; };
            // The end of the drag becomes three flags: dropped gives started and dropped,
            // abandoned gives started alone, fileMissing gives missing alone, and any other end
            // leaves all three false.
            const bool started = end == DragSource::End::dropped || end == DragSource::End::abandoned;
            engine.send (head (alc::wire::fromHelper::dragEnded) + ",\"id\":" + std::to_string (id)
                         + ",\"started\":" + flag (started) + ",\"dropped\":" + flag (end == DragSource::End::dropped)
                         + ",\"missing\":" + flag (end == DragSource::End::fileMissing) + "}");
        });
}

// Connects what belongs to the view itself, so a replacement view can be wired the same way. The
// script message signal is not among these: it sits on the content manager, which the replacement
// inherits.
void Browser::connectViewSignals()
{
    g_signal_connect (webView, "decide-policy", G_CALLBACK (onDecidePolicy), this);
    g_signal_connect (webView, "load-changed", G_CALLBACK (onLoadChanged), this);
    g_signal_connect (webView, "load-failed", G_CALLBACK (onLoadFailed), this);
    g_signal_connect (webView, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);
    g_signal_connect (webView, "create", G_CALLBACK (onCreate), this);
    g_signal_connect (webView, "context-menu", G_CALLBACK (onContextMenu), this);
}

// A web view whose web process is gone would get a process of its own when
// reloaded: a new one, related to a page still running, loads the page in
// that page's process instead. Its scripts, settings and plug stay.
void Browser::loadAgainBeside (WebKitWebView* related)
{
    // The dead view forgets its address: the one last committed is kept.
    const auto uri = committedUri;
    // The background is not part of the settings object, so it is carried over by hand.
    GdkRGBA background;
    webkit_web_view_get_background_color (webView, &background);

    dragSource.reset();
    pressTakesKeyboard.reset();
    // Only the old view's handlers go. disconnect() would also cut the content manager's and the
    // plug's, and both of those live on: page messages would stop, and a destroyed plug would go
    // unnoticed.
    g_signal_handlers_disconnect_by_data (webView, this);
    gtk_container_remove (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    auto* old = std::exchange (webView, nullptr);

    // g_object_new returns a floating reference; sinking it makes it the owned one that the
    // destructor releases. The shared content manager brings the scripts and the registered
    // handler along, so none are added again.
    webView = WEBKIT_WEB_VIEW (g_object_ref_sink (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                                "related-view",
                                                                related,
                                                                "settings",
                                                                webkit_web_view_get_settings (old),
                                                                "user-content-manager",
                                                                webkit_web_view_get_user_content_manager (old),
                                                                nullptr)));
    // Kept until here because the settings and the content manager were read from it; the new view
    // now holds its own references to them.
    g_object_unref (old);
    webkit_web_view_set_background_color (webView, &background);
    connectViewSignals();
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    // The plug is already visible, but a newly added child starts hidden.
    gtk_widget_show (GTK_WIDGET (webView));
    attachInput();
    webProcessLost = false;
    // If nothing was ever committed there is no address to return to, and the new view stays
    // empty.
    if (! uri.empty())
        webkit_web_view_load_uri (webView, uri.c_str());
}

// Load news starts with the plug-in's first navigation: the empty document
// that started the engine ahead of it may still be loading when it is asked,
// and until the new one commits the view still names the empty one.
bool Browser::isReported (const char* uri)
{
    if (! reportLoads)
        return false;
    if (askedUri.empty())
        return true;
    if (askedUri != "about:blank" && (uri == nullptr || *uri == '\0' || std::strcmp (uri, "about:blank") == 0))
        return false;
    askedUri.clear();
    return true;
}

bool Browser::isInsideRoot (const char* uri) const { return startsWith (uri, root.c_str()); }

std::string Browser::providerPath (const char* uri) const
{
    std::string path (uri + origin.size());
    if (const auto hash = path.find ('#'); hash != std::string::npos)
        path.erase (hash);
    if (path.empty() || path[0] != '/')
        path.insert (path.begin(), '/');
    return path;
}

void Browser::schemeRequest (WebKitURISchemeRequest* request)
{
    const auto* uri = webkit_uri_scheme_request_get_uri (request);

    if (! startsWith (uri, origin.c_str()) || (uri[origin.size()] != '/' && uri[origin.size()] != '\0'))
    {
        finishRequest (request, 404, "text/plain", {}, {});
        return;
    }

    const auto id = nextRequestId++;
    // The extra reference keeps the request alive until answerResource or the destructor releases
    // it. It is stored before the frame is sent, so the answer can find it.
    pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    engine.send (head (alc::wire::fromHelper::resourceRequest) + ",\"id\":" + std::to_string (id)
                 + ",\"path\":" + alc::wire::quoteJson (providerPath (uri)) + "}");
}

// Answers at once with an empty 404, without using pendingRequests or anything else of the page.
void Browser::finishUnanswered (WebKitURISchemeRequest* request) { finishRequest (request, 404, "text/plain", {}, {}); }

void Browser::answerResource (const HeaderJson& header, std::vector<char>& body)
{
    const auto it = pendingRequests.find (header.getInt ("id"));
    // An id that is not waiting, such as one already answered, is ignored.
    if (it == pendingRequests.end())
        return;

    auto* request = it->second;
    // Taken out first, so an id can be answered only once. The reference moves to the local
    // pointer and is released at the end.
    pendingRequests.erase (it);
    finishRequest (request,
                   static_cast<int> (header.getInt ("status", 404, 100, 599)),
                   header.getString ("mimeType"),
                   allowOrigin,
                   std::move (body));
    g_object_unref (request);
}

void Browser::evaluate (std::int64_t id, const std::string& script)
{
    // The length is passed, so the script need not end at a null character. The first null selects
    // the page's own script world, where window.__JUCE__ lives. All evaluations share one
    // cancellable, which lets the destructor stop them together.
    webkit_web_view_evaluate_javascript (webView,
                                         script.data(),
                                         static_cast<gssize> (script.size()),
                                         nullptr,
                                         nullptr,
                                         evaluations,
                                         onEvaluated,
                                         new PendingEvaluation { this, id });
}

void Browser::onEvaluated (GObject* source, GAsyncResult* result, gpointer data)
{
    // Copied and freed before anything else, so that no return below can leak it.
    const auto pending = *static_cast<PendingEvaluation*> (data);
    delete static_cast<PendingEvaluation*> (data);

    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    if (error != nullptr && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
        g_error_free (error);
        return; // the helper is shutting down
    }

    // An evaluation with id 0 sends nothing back, but its value and error are still released
    // below.
    if (pending.id != 0)
    {
        auto header =
            pending.browser->head (alc::wire::fromHelper::evaluateResult) + ",\"id\":" + std::to_string (pending.id);
        std::string body;

        // No value means the evaluation failed. Two script errors get a kind of their own; any
        // other failure is reported as "unknown".
        if (value == nullptr)
        {
            const auto isScriptError = error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR;
            const auto* kind =
                isScriptError && error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED    ? "javascriptException"
                : isScriptError && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT ? "unsupportedReturnType"
                                                                                         : "unknown";
            header += ",\"ok\":false,\"errorType\":" + alc::wire::quoteJson (kind)
                      + ",\"message\":" + alc::wire::quoteJson (error != nullptr ? error->message : "");
        }
        else if (jsc_value_is_undefined (value))
        {
            // The body stays empty, which keeps undefined apart from a JavaScript null, whose body
            // is the text null.
            header += ",\"ok\":true";
        }
        else
        {
            // An indent of 0 gives compact JSON. The returned text belongs to the caller, hence
            // the g_free.
            auto* json = jsc_value_to_json (value, 0);
            if (json != nullptr)
            {
                header += ",\"ok\":true";
                body = json;
                g_free (json);
            }
            else
            {
                header +=
                    ",\"ok\":false,\"errorType\":\"unsupportedReturnType\",\"message\":\"the result cannot be turned into JSON\"";
            }
        }

        pending.browser->engine.send (header + "}", body);
    }

    if (value != nullptr)
        g_object_unref (value);
    if (error != nullptr)
        g_error_free (error);
}

// Takes a string posted by the bridge script and passes it on. Anything that fails a check is
// dropped without a frame, except a message that is too large, which is reported by its size.
void Browser::onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer selfPtr)
{
    auto& self = *static_cast<Browser*> (selfPtr);
    if (self.webView == nullptr)
        return;

    // The bridge world exists only in documents of the provider's origin; the
    // top-level document is checked again in case it changed in between.
    const auto* current = webkit_web_view_get_uri (self.webView);
    if (! self.isInsideRoot (current))
        return;

    auto* value = webkit_javascript_result_get_js_value (result);
    if (value == nullptr || ! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    const std::string message = text != nullptr ? text : "";
    g_free (text);

    // The size is counted in UTF-8 bytes, not characters. Exactly 1048576 bytes still pass; one
    // more is refused.
    if (message.size() > alc::wire::maxPageMessageBytes)
    {
        self.engine.send (self.head (alc::wire::fromHelper::messageRefused)
                          + ",\"bytes\":" + std::to_string (message.size()) + "}");
        return;
    }

    // The message travels as the body, so it needs no JSON quoting and does not count against the
    // header limit. The origin sent is always the provider's, as other addresses were turned away
    // above.
    self.engine.send (self.head (alc::wire::fromHelper::message) + ",\"origin\":" + alc::wire::quoteJson (self.origin)
                          + "}",
                      message);
}

// Returns true when the view itself may load the address. On false nothing loads here; unless it
// was an unasked history navigation, the plug-in is told the address instead.
bool Browser::decideNavigation (WebKitNavigationAction* action, bool newWindow)
{
    auto* request = webkit_navigation_action_get_request (action);
    const auto* uri = webkit_uri_request_get_uri (request);

    // Back, Forward and Reload come only from the native side: from the user
    // (keys, the pointer's side buttons) they would drop the page's state.
    const auto navigationType = webkit_navigation_action_get_navigation_type (action);
    if (! newWindow
        && (navigationType == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || navigationType == WEBKIT_NAVIGATION_TYPE_RELOAD))
    {
        if (historyNavigationsAsked == 0)
        {
            std::fprintf (stderr, "zarnu-webview-helper: history navigation refused\n");
            return false;
        }
        // Each request from the plug-in pays for one navigation: a reload frame raises the count
        // to 1, the decision it causes brings it back to 0, and a reload by the user after that is
        // refused. The address still has to pass the test below.
        --historyNavigationsAsked;
    }

    if (! newWindow && (isInsideRoot (uri) || isLocalDocument (uri)))
        return true;

    // A link counts as followed only with a user gesture, and in the same window only when it was
    // clicked. A script that sets the location by itself does not qualify.
    const auto followed =
        webkit_navigation_action_is_user_gesture (action)
        && (newWindow || webkit_navigation_action_get_navigation_type (action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);

    // A click on an https link sends openExternal. The same address reached by a script without a
    // gesture, or a clicked mailto link, sends navigationRefused. A new window never opens, even
    // for an address inside the root.
    if (followed && isHttp (uri))
        engine.send (head (alc::wire::fromHelper::openExternal) + ",\"url\":" + alc::wire::quoteJson (uri) + "}");
    else
        engine.send (head (alc::wire::fromHelper::navigationRefused)
                     + ",\"url\":" + alc::wire::quoteJson (uri != nullptr ? uri : "") + "}");

    return false;
}

gboolean Browser::onDecidePolicy (WebKitWebView*,
                                  WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type,
                                  gpointer selfPtr)
{
    auto& self = *static_cast<Browser*> (selfPtr);

    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            if (self.decideNavigation (action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
                webkit_policy_decision_use (decision);
            else
                webkit_policy_decision_ignore (decision);
            // TRUE tells WebKit that the decision has been made here; the default case below
            // returns FALSE and leaves it to WebKit.
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        {
            // Nothing is downloaded to disk from inside a plug-in window.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION (decision);
            if (webkit_response_policy_decision_is_mime_type_supported (response))
                webkit_policy_decision_use (decision);
            else
                webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        default:
            return FALSE;
    }
}

// The engine's own menu offers Back, Forward, Stop and Reload.
gboolean Browser::onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    std::fprintf (stderr, "zarnu-webview-helper: context menu refused\n");
    // TRUE keeps the menu from being shown.
    return TRUE;
}

GtkWidget* Browser::onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr; // no second window; the policy above already decided about the link
}

void Browser::onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer selfPtr)
{
    auto& self = *static_cast<Browser*> (selfPtr);
    // Recorded before the isReported test, so the address is known even for loads that are not
    // reported. loadAgainBeside depends on it.
    if (event == WEBKIT_LOAD_COMMITTED)
    {
        const auto* uri = webkit_web_view_get_uri (view);
        self.committedUri = uri != nullptr ? uri : "";
    }
    // Asked for every event, including those without a state to send, so a commit can also end the
    // wait for askedUri.
    if (! self.isReported (webkit_web_view_get_uri (view)))
        return;
    // Redirects and commits have no state of their own on the wire and end here.
    const char* state = event == WEBKIT_LOAD_STARTED ? "started" : event == WEBKIT_LOAD_FINISHED ? "finished" : nullptr;
    if (state == nullptr)
        return;

    const auto* uri = webkit_web_view_get_uri (view);
    self.engine.send (self.head (alc::wire::fromHelper::load) + ",\"state\":" + alc::wire::quoteJson (state)
                      + ",\"url\":" + alc::wire::quoteJson (uri != nullptr ? uri : "") + "}");
}

gboolean Browser::onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer selfPtr)
{
    auto& self = *static_cast<Browser*> (selfPtr);
    // TRUE keeps WebKit from showing its own error page, here and for navigations the policy
    // refused.
    if (! self.isReported (uri))
        return TRUE;
    // A navigation refused by the policy above is not a failure of the page.
    if (g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;

    self.engine.send (self.head (alc::wire::fromHelper::load)
                      + ",\"state\":\"failed\",\"url\":" + alc::wire::quoteJson (uri != nullptr ? uri : "")
                      + ",\"error\":" + alc::wire::quoteJson (error != nullptr ? error->message : "") + "}");
    // After a reported failure WebKit goes on to its default handling and shows its error page.
    return FALSE;
}

void Browser::onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer selfPtr)
{
    auto& self = *static_cast<Browser*> (selfPtr);
    // Nothing is reloaded here. The flag makes the next reload frame look for a running page to
    // load beside, and it is cleared there.
    self.webProcessLost = true;
    const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                            : "terminated by the application";
    self.engine.send (self.head (alc::wire::fromHelper::webProcessTerminated)
                      + ",\"reason\":" + alc::wire::quoteJson (text) + "}");
}
} // namespace helper
