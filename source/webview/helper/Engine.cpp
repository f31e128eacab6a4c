/*
 * Keeps the pages of one helper process by view id and owns what they share: the socket channel,
 * the web context and, until a page takes it, a web view started ahead. Frames come in from the
 * channel on the main loop; an init frame makes a Browser, a closeView frame removes it, and other
 * known view messages go to the page they name. Requests for juce: addresses come the other way,
 * from WebKit through the context, and are matched to a page by its web view. If prepare() is
 * used, it has to come before the first init frame, as whichever runs first makes the one context.
 */
#include "Engine.h"

#include "Browser.h"
#include "HeaderJson.h"

#include <cstdio>
#include <utility>

namespace helper
{
Engine::Engine (int socketFd)
{
    channel = std::make_unique<Channel> (
        socketFd, [this] (alc::wire::Frame& frame) { handleFrame (frame); }, [this] { quit(); });
}

Engine::~Engine()
{
    // The idle callback holds a bare pointer to this engine and would otherwise run after it is
    // gone.
    if (dropSource != 0)
        g_source_remove (dropSource);
    // Pages hold a reference to the engine, so they go while its channel and context still exist.
    browsers.clear();
    if (spareView != nullptr)
    {
        // Destroying makes other holders let go of the widget; the unref then gives up the
        // reference taken in newWebView(). Once a page has taken the view, this pointer is null.
        gtk_widget_destroy (GTK_WIDGET (spareView));
        g_object_unref (spareView);
    }
    if (context != nullptr)
        g_object_unref (context);
}

void Engine::run()
{
    running = true;
    gtk_main();
}

void Engine::quit()
{
    // gtk_main_quit() needs a running loop. A quit frame followed by the socket closing ends it
    // only once.
    if (running)
    {
        running = false;
        gtk_main_quit();
    }
}

void Engine::send (const std::string& header, const void* body, std::size_t bodySize)
{
    channel->send (header, body, bodySize);
}

void Engine::handleFrame (alc::wire::Frame& frame)
{
    const HeaderJson header (frame.header);
    const auto type = header.getString ("type");
    const auto view = header.getInt ("view", 0);

    if (type == alc::wire::toHelper::quit)
        return quit();

    const auto it = browsers.find (view);
    if (type == alc::wire::toHelper::init)
    {
        // A second init for an open page is dropped and the page stays as it is. Ids start at 1,
        // so 0, the fallback for a frame without a view, never names a page.
        if (view <= 0 || it != browsers.end())
            return;
        auto* webView = takeWebView (header.getString ("dataDir"), header.getString ("cacheDir"));
        // The right side is evaluated first, so the page is not yet in the map while its
        // constructor runs.
        browsers[view] = std::make_unique<Browser> (
            *this, view, webView, header, std::string (frame.body.begin(), frame.body.end()));
    }
    else if (type == alc::wire::toHelper::closeView)
    {
        if (it != browsers.end())
            browsers.erase (it);
    }
    else if (! alc::wire::isViewMessage (type))
    {
        // The set holds the whole type, so each is logged once; only the printed text is cut to 64
        // bytes.
        if (unknownTypesLogged.insert (type).second)
            std::fprintf (stderr, "zarnu-webview-helper: unknown message ignored: type=%.64s\n", type.c_str());
    }
    else if (it != browsers.end())
    {
        it->second->handleFrame (type, header, frame);
    }
    // Otherwise it was for a page closed meanwhile.
}

void Engine::prepare (const std::string& dataDir, const std::string& cacheDir, const StartupMarks& marks)
{
    if (context != nullptr)
        return;
    startup = marks;
    createContext (dataDir, cacheDir);
    contextMade = g_get_monotonic_time();
    spareView = newWebView (nullptr);
    viewMade = g_get_monotonic_time();
    // Its first load event comes from the web process: it runs. The view may
    // be a page's by then, which disconnects nothing of the engine's.
    g_signal_connect (spareView, "load-changed", G_CALLBACK (onSpareLoadChanged), this);
    // Loaded only after the handler is connected, so that the first load event cannot be missed.
    webkit_web_view_load_uri (spareView, "about:blank");
}

void Engine::onSpareLoadChanged (WebKitWebView* view, WebKitLoadEvent, gpointer self)
{
    // One load emits this signal several times; disconnecting at the first keeps the report to
    // one.
    g_signal_handlers_disconnect_by_func (view, reinterpret_cast<gpointer> (onSpareLoadChanged), self);
    static_cast<Engine*> (self)->reportStartup();
}

// Each figure counts from the same start, so a step's own cost is a difference: contextMs 80 and
// viewMs 95 mean the view took 15 ms.
void Engine::reportStartup()
{
    const auto now = g_get_monotonic_time();
    const auto ms = [this] (std::int64_t at)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f", static_cast<double> (at - startup.spawned) / 1000.0);
        return std::string (text);
    };
    send (std::string ("{\"type\":") + alc::wire::quoteJson (alc::wire::fromHelper::engineStarted) + ",\"mainMs\":"
          + ms (startup.entered) + ",\"gtkMs\":" + ms (startup.gtkReady) + ",\"contextMs\":" + ms (contextMade)
          + ",\"viewMs\":" + ms (viewMade) + ",\"webProcessMs\":" + ms (now) + "}");
}

void Engine::createContext (const std::string& dataDir, const std::string& cacheDir)
{
    // An empty directory is passed as null, which leaves WebKit's default location in place.
    auto* manager = webkit_website_data_manager_new ("base-data-directory",
                                                     dataDir.empty() ? nullptr : dataDir.c_str(),
                                                     "base-cache-directory",
                                                     cacheDir.empty() ? nullptr : cacheDir.c_str(),
                                                     nullptr);
    context = webkit_web_context_new_with_website_data_manager (manager);
    g_object_unref (manager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // WebKit keeps the bare engine pointer for as long as the context lives.
    webkit_web_context_register_uri_scheme (context, "juce", onSchemeRequest, this, nullptr);
}

WebKitWebView* Engine::newWebView (WebKitWebView* related)
{
    auto* settings = webkit_settings_new();
    Browser::configureSettings (settings);

    // Each page has scripts and a message handler of its own; a related view
    // shares its web process, not its content.
    auto* content = webkit_user_content_manager_new();
    // A related view takes its context from the view it is related to, so "web-context" is given
    // only for an unrelated one.
    auto* view = WEBKIT_WEB_VIEW (related != nullptr ? g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                                     "related-view",
                                                                     related,
                                                                     "settings",
                                                                     settings,
                                                                     "user-content-manager",
                                                                     content,
                                                                     nullptr)
                                                     : g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                                     "web-context",
                                                                     context,
                                                                     "settings",
                                                                     settings,
                                                                     "user-content-manager",
                                                                     content,
                                                                     nullptr));
    g_object_unref (settings);
    g_object_unref (content);
    // A new widget's reference is floating; sinking it gives the caller one of its own to release.
    return WEBKIT_WEB_VIEW (g_object_ref_sink (view));
}

// Gives the caller the reference. The directories count only when no context exists yet: a second
// page naming others still shares the first page's. The view started ahead is used first, then one
// beside a running page, then one on its own.
WebKitWebView* Engine::takeWebView (const std::string& dataDir, const std::string& cacheDir)
{
    if (context == nullptr)
        createContext (dataDir, cacheDir);
    if (spareView != nullptr)
        return std::exchange (spareView, nullptr);

    return newWebView (runningViewOtherThan (nullptr));
}

// Null means no other page has a live web process to share. Passing null as the asking page leaves
// none out.
WebKitWebView* Engine::runningViewOtherThan (const Browser* asking) const
{
    for (const auto& [id, browser] : browsers)
        if (browser.get() != asking && browser->getWebView() != nullptr && ! browser->hasLostItsWebProcess())
            return browser->getWebView();
    return nullptr;
}

void Engine::lose (std::int64_t view)
{
    send (std::string ("{\"type\":") + alc::wire::quoteJson (alc::wire::fromHelper::viewLost)
          + ",\"view\":" + std::to_string (view) + "}");
    // Erasing here could destroy a Browser that is still on the call stack, so it waits for the
    // main loop. Views 3 and 5 lost before the idle runs are dropped together by one callback.
    lostViews.push_back (view);
    if (dropSource == 0)
        dropSource = g_idle_add (
            +[] (gpointer self) -> gboolean
            {
                static_cast<Engine*> (self)->dropLostViews();
                return G_SOURCE_REMOVE;
            },
            this);
}

void Engine::dropLostViews()
{
    // Cleared first, so a loss reported during the erasing schedules a new callback. The list is
    // swapped out for the same reason: it must not grow while it is walked.
    dropSource = 0;
    for (const auto view : std::exchange (lostViews, {}))
        browsers.erase (view);
}

void Engine::onSchemeRequest (WebKitURISchemeRequest* request, gpointer selfPtr)
{
    auto& self = *static_cast<Engine*> (selfPtr);
    auto* view = webkit_uri_scheme_request_get_web_view (request);
    // The request knows its web view but no view id, so the pages are searched by pointer.
    for (const auto& [id, browser] : self.browsers)
        if (browser->getWebView() == view)
            return browser->schemeRequest (request);
    Browser::finishUnanswered (request);
}
} // namespace helper
