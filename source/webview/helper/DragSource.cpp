#include "DragSource.h"

#include <gdk/gdkx.h>

#include <utility>

namespace helper
{
namespace
{
    GdkAtom uriListTarget() { return gdk_atom_intern_static_string ("text/uri-list"); }

    // The drag begins some time after the plug-in chose its files, so they are
    // looked at once more: the host must never be offered a file that is gone.
    bool allFilesExist (const std::string& uriList)
    {
        auto** uris = g_uri_list_extract_uris (uriList.c_str());
        bool all = uris != nullptr && uris[0] != nullptr;
        for (auto** uri = uris; all && uri != nullptr && *uri != nullptr; ++uri)
        {
            auto* path = g_filename_from_uri (*uri, nullptr, nullptr);
            all = path != nullptr && g_file_test (path, G_FILE_TEST_EXISTS);
            g_free (path);
        }
        g_strfreev (uris);
        return all;
    }
} // namespace

DragSource::DragSource (GtkWidget* pressWidgetIn, GtkWidget* sourceWidgetIn, EndedHandler onEndedIn)
    : pressWidget (pressWidgetIn), sourceWidget (sourceWidgetIn), onEnded (std::move (onEndedIn))
{
    // Connected ahead of the web view's own handlers, which run last.
    handlers[0] = g_signal_connect (pressWidget, "button-press-event", G_CALLBACK (onButtonPress), this);
    handlers[1] = g_signal_connect (pressWidget, "button-release-event", G_CALLBACK (onButtonRelease), this);
    handlers[2] = g_signal_connect (sourceWidget, "drag-data-get", G_CALLBACK (onDataGet), this);
    handlers[3] = g_signal_connect (sourceWidget, "drag-failed", G_CALLBACK (onFailed), this);
    handlers[4] = g_signal_connect (sourceWidget, "drag-end", G_CALLBACK (onEnd), this);
}

DragSource::~DragSource()
{
    if (retryIdle != 0)
        g_source_remove (retryIdle);
    g_signal_handler_disconnect (pressWidget, handlers[0]);
    g_signal_handler_disconnect (pressWidget, handlers[1]);
    for (int i = 2; i < 5; ++i)
        g_signal_handler_disconnect (sourceWidget, handlers[i]);
    forgetPress();
}

void DragSource::start (std::int64_t id, std::string uriList)
{
    retried = false;
    begin (id, std::move (uriList));
}

void DragSource::begin (std::int64_t id, std::string uriList)
{
    if (lastPress == nullptr || dragId != 0)
    {
        onEnded (id, End::notStarted);
        return;
    }

    if (! allFilesExist (uriList))
    {
        onEnded (id, End::fileMissing);
        return;
    }

    auto* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add (targets, uriListTarget(), 0, 0);
    // The request came over the socket, so GTK has no current event: the
    // press kept from the web view gives the drag its device and button. Its
    // grab takes the current time, as a grab the web view took after the
    // press would make the press's own time too old.
    auto* trigger = gdk_event_copy (lastPress);
    trigger->button.time = GDK_CURRENT_TIME;
    auto* context = gtk_drag_begin_with_coordinates (
        sourceWidget, targets, GDK_ACTION_COPY, static_cast<gint> (lastPress->button.button), trigger, -1, -1);
    gdk_event_free (trigger);
    gtk_target_list_unref (targets);

    if (context == nullptr)
    {
        onEnded (id, End::notStarted);
        return;
    }

    dragId = id;
    takeKeyboardFocus();
    dragFailed = false;
    lostAtStart = false;
    startedAt = g_get_monotonic_time();
    uris = std::move (uriList);
}

gboolean DragSource::onButtonPress (GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto& source = *static_cast<DragSource*> (self);
    source.forgetPress();
    if (event->type == GDK_BUTTON_PRESS && event->button == 1)
        source.lastPress = gdk_event_copy (reinterpret_cast<GdkEvent*> (event));
    return FALSE;
}

gboolean DragSource::onButtonRelease (GtkWidget*, GdkEventButton*, gpointer self)
{
    static_cast<DragSource*> (self)->forgetPress();
    return FALSE;
}

void DragSource::onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
{
    // Also asked while the pointer passes over the page itself; the answer
    // is the same list every time.
    const auto& list = static_cast<DragSource*> (self)->uris;
    gtk_selection_data_set (
        data, uriListTarget(), 8, reinterpret_cast<const guchar*> (list.data()), static_cast<gint> (list.size()));
}

gboolean DragSource::onFailed (GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self)
{
    // GTK may still call such a drag's drop a success: this is the word that counts.
    auto& source = *static_cast<DragSource*> (self);
    source.dragFailed = true;
    source.lostAtStart = (result == GTK_DRAG_RESULT_ERROR || result == GTK_DRAG_RESULT_GRAB_BROKEN)
                         && g_get_monotonic_time() - source.startedAt < lostAtStartMicroseconds;
    return TRUE; // no animation back to the page: the drag is simply over
}

void DragSource::onEnd (GtkWidget*, GdkDragContext* context, gpointer self)
{
    auto& source = *static_cast<DragSource*> (self);
    const auto id = std::exchange (source.dragId, 0);
    if (id == 0)
        return;

    // Now and then the web view takes the pointer back just as the drag
    // begins, which ends it at once. The button is still held: begin again,
    // once, from outside this signal.
    if (std::exchange (source.lostAtStart, false) && ! std::exchange (source.retried, true))
    {
        source.pendingRetry = { id, std::move (source.uris) };
        source.retryIdle = g_idle_add (
            +[] (gpointer data) -> gboolean
            {
                auto& owner = *static_cast<DragSource*> (data);
                auto retry = std::move (owner.pendingRetry);
                owner.retryIdle = 0;
                owner.begin (retry.id, std::move (retry.uris));
                return G_SOURCE_REMOVE;
            },
            &source);
        return;
    }

    const bool dropped = ! std::exchange (source.dragFailed, false) && gdk_drag_drop_succeeded (context);
    source.uris.clear();
    source.releaseButtonInPage();
    source.onEnded (id, dropped ? End::dropped : End::abandoned);
}

// GTK cancels the drag on Escape only when the key reaches this process, and
// the keyboard focus is in the host's window that embeds the page: without a
// window manager nothing moves it, and a manager would not give it to an
// embedded window. The user pressed in the page, so the page takes it, as a
// click into it does.
void DragSource::takeKeyboardFocus()
{
    auto* window = gtk_widget_get_window (sourceWidget);
    if (window == nullptr || ! GDK_IS_X11_WINDOW (window))
        return;

    auto* display = gdk_window_get_display (window);
    gdk_x11_display_error_trap_push (display);
    XSetInputFocus (GDK_DISPLAY_XDISPLAY (display), GDK_WINDOW_XID (window), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored (display);
}

// The drag took the pointer, so the page never got its button release:
// give it one, or it would go on as if the button were held.
void DragSource::releaseButtonInPage()
{
    if (lastPress == nullptr)
        return;

    auto* release = gdk_event_copy (lastPress);
    release->type = GDK_BUTTON_RELEASE;
    release->button.time = GDK_CURRENT_TIME;
    gtk_widget_event (pressWidget, release);
    gdk_event_free (release);
    forgetPress();
}

void DragSource::forgetPress()
{
    if (lastPress != nullptr)
        gdk_event_free (lastPress);
    lastPress = nullptr;
}
} // namespace helper
