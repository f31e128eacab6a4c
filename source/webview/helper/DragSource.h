#pragma once

// File drags out of the page. The user's button press lands in the web view,
// inside this process, so the drag must start here: when the plug-in asks,
// an XDND drag of a text/uri-list begins from the last button press the web
// view saw, offering copy only. Its end (dropped, abandoned with Escape or
// over no target) is reported once per drag. The page takes the keyboard
// focus for the drag, so that Escape reaches it. A file that is gone when the
// drag is to begin is never offered: that drag does not start.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace helper
{
class DragSource
{
public:
    enum class End
    {
        notStarted, // no button held
        fileMissing,
        dropped,
        abandoned
    };
    using EndedHandler = std::function<void (std::int64_t id, End end)>;

    // pressWidget: where the user presses (the web view); sourceWidget: the
    // drag's source (the plug, so that the web view's own drags stay its own).
    DragSource (GtkWidget* pressWidget, GtkWidget* sourceWidget, EndedHandler onEnded);
    ~DragSource();

    DragSource (const DragSource&) = delete;
    DragSource& operator= (const DragSource&) = delete;

    // Reports notStarted at once when no button is held in the web view, and
    // fileMissing when a file URI of the list names nothing on disk.
    void start (std::int64_t id, std::string uriList);

private:
    static gboolean onButtonPress (GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onButtonRelease (GtkWidget*, GdkEventButton*, gpointer self);
    static void onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self);
    static gboolean onFailed (GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self);
    static void onEnd (GtkWidget*, GdkDragContext* context, gpointer self);

    void begin (std::int64_t id, std::string uriList);
    void forgetPress();
    void takeKeyboardFocus();
    void releaseButtonInPage();

    GtkWidget* pressWidget;
    GtkWidget* sourceWidget;
    EndedHandler onEnded;
    GdkEvent* lastPress = nullptr; // while the button is held
    std::int64_t dragId = 0; // 0: no drag running
    bool dragFailed = false; // abandoned: no target, cancelled, or the grab lost
    bool lostAtStart = false, retried = false;
    gint64 startedAt = 0;
    static constexpr gint64 lostAtStartMicroseconds = 250000;
    struct Retry
    {
        std::int64_t id = 0;
        std::string uris;
    } pendingRetry;
    guint retryIdle = 0;
    std::string uris;
    gulong handlers[5] {};
};
} // namespace helper
