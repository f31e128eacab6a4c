// The baseline the editor's opening is measured against: the least a GTK +
// WebKitGTK program does to show a page. Each "open" makes a window with a
// web view (all in one web context), loads the page and waits for its
// "T8 splash_dismissed" line, as the plug-in's page sends it; then the window
// goes and the next open starts. Figures go to stdout:
//   open <n> t8_ms=<since the open began> main_ms=<since main began>
// With --together=<k> the last k opens stay up together and, once all are
// shown, "shown <k>" is printed and the program stays up until it is killed
// (so its memory can be read meanwhile).
//   bench_minimal_webkit --page=<index.html> [--opens=<n>] [--together=<k>]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// What the page needs of the plug-in's bridge to run: its log channel and
// the initial state.
constexpr const char* bridgeShim = R"JS(
window.__JUCE__ = {
  initialisationData: { __zarnu__initialState: [ { currentHostBpm: 120, alsFormat: false } ] },
  backend: {
    emitEvent: function (name, payload) {
      window.webkit.messageHandlers.bench.postMessage (JSON.stringify ({ name: name, payload: payload }));
    },
    addEventListener: function () { return 0; },
    removeEventListener: function () {}
  }
};
)JS";

struct Bench
{
    std::string uri;
    int opens = 5;
    int together = 0;
    int done = 0;
    Clock::time_point mainStart = Clock::now();
    Clock::time_point openStart;
    WebKitWebContext* context = nullptr;
    std::vector<GtkWidget*> windows;
};

double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

void open (Bench& bench);

gboolean closeAndContinue (gpointer data)
{
    auto& bench = *static_cast<Bench*> (data);
    const auto keep = bench.opens - bench.done < bench.together;
    if (! keep)
    {
        for (auto* window : bench.windows)
            gtk_widget_destroy (window);
        bench.windows.clear();
    }

    if (bench.done < bench.opens)
    {
        open (bench);
        return G_SOURCE_REMOVE;
    }

    if (bench.together > 0)
    {
        // Stays up, showing them, until it is killed.
        std::printf ("shown %d\n", bench.together);
        std::fflush (stdout);
        return G_SOURCE_REMOVE;
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void onMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& bench = *static_cast<Bench*> (data);
    auto* text = jsc_value_to_string (webkit_javascript_result_get_js_value (result));
    const auto shown = text != nullptr && std::strstr (text, "T8 splash_dismissed") != nullptr;
    g_free (text);
    if (! shown)
        return;

    ++bench.done;
    std::printf ("open %d t8_ms=%.1f main_ms=%.1f\n", bench.done, msSince (bench.openStart), msSince (bench.mainStart));
    std::fflush (stdout);
    g_idle_add (closeAndContinue, &bench);
}

void open (Bench& bench)
{
    bench.openStart = Clock::now();

    auto* content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new (bridgeShim,
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                           nullptr,
                                           nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
    g_signal_connect (content, "script-message-received::bench", G_CALLBACK (onMessage), &bench);
    webkit_user_content_manager_register_script_message_handler (content, "bench");

    // As the plug-in's helper sets it up: no GL compositing.
    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                "web-context",
                                                bench.context,
                                                "settings",
                                                settings,
                                                "user-content-manager",
                                                content,
                                                nullptr));
    g_object_unref (settings);
    g_object_unref (content);

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 400, 700);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);
    bench.windows.push_back (window);

    webkit_web_view_load_uri (view, bench.uri.c_str());
}

const char* option (int argc, char** argv, const char* name)
{
    const auto length = std::strlen (name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], name, length) == 0)
            return argv[i] + length;
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    Bench bench;
    const auto* page = option (argc, argv, "--page=");
    if (page == nullptr)
    {
        std::fprintf (stderr, "usage: %s --page=<index.html> [--opens=<n>] [--together=<k>]\n", argv[0]);
        return 2;
    }
    if (const auto* opens = option (argc, argv, "--opens="))
        bench.opens = std::max (1, std::atoi (opens));
    if (const auto* together = option (argc, argv, "--together="))
        bench.together = std::min (bench.opens, std::max (0, std::atoi (together)));

    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
        return 3;

    auto* file = g_file_new_for_path (page);
    auto* uri = g_file_get_uri (file);
    bench.uri = uri;
    g_free (uri);
    g_object_unref (file);

    bench.context = webkit_web_context_new();
    open (bench);
    gtk_main();
    g_object_unref (bench.context);
    return 0;
}
