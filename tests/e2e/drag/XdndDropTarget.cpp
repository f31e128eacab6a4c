/*
 * Runs an X window on its own thread that accepts whatever XDND drag is moved over it and keeps
 * the text of each drop for a test to read. The constructor starts run(), which opens a private
 * display connection, creates the window and then answers drag messages until the destructor sets
 * the stop flag. A drop takes two steps: the drop message triggers a request for the URI list, and
 * the later SelectionNotify brings the data, which is stored and acknowledged. The display stays
 * on that thread; callers see results through drops(), which shares a mutex with it.
 */
#include "XdndDropTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/select.h>

// The thread starts in the initialiser list, so the window may not exist yet when the constructor
// returns; callers wait for readiness first, as DragTest does.
XdndDropTarget::XdndDropTarget (int xIn, int yIn, int widthIn, int heightIn)
    : x (xIn), y (yIn), width (widthIn), height (heightIn), thread ([this] { run(); })
{
}

XdndDropTarget::~XdndDropTarget()
{
    // Set before the join, since the loop ends only on this flag; an idle loop notices it within
    // about 20 ms.
    stopping = true;
    thread.join();
}

std::vector<std::string> XdndDropTarget::drops() const
{
    const std::lock_guard<std::mutex> lock (dropsLock);
    return received;
}

void XdndDropTarget::run()
{
    auto* display = XOpenDisplay (nullptr);
    // Without a display the thread ends with ready never set, so a caller's wait for readiness
    // times out.
    if (display == nullptr)
        return;

    const auto atom = [display] (const char* name) { return XInternAtom (display, name, False); };
    const Atom aware = atom ("XdndAware"), enter = atom ("XdndEnter"), position = atom ("XdndPosition"),
               status = atom ("XdndStatus"), drop = atom ("XdndDrop"), finished = atom ("XdndFinished"),
               selection = atom ("XdndSelection"), actionCopy = atom ("XdndActionCopy"),
               uriList = atom ("text/uri-list"), property = atom ("XDND_TEST_DROP");

    XSetWindowAttributes attributes {};
    attributes.override_redirect = True; // placed exactly where asked, with no window manager about
    attributes.background_pixel = WhitePixel (display, DefaultScreen (display));
    const auto window = XCreateWindow (display,
                                       DefaultRootWindow (display),
                                       x,
                                       y,
                                       static_cast<unsigned> (width),
                                       static_cast<unsigned> (height),
                                       0,
                                       CopyFromParent,
                                       InputOutput,
                                       CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel,
                                       &attributes);
    const Atom version = 5;
    XChangeProperty (
        display, window, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&version), 1);
    XStoreName (display, window, "xdnd-drop-target");
    // Client messages and SelectionNotify arrive without being selected for in this mask.
    XSelectInput (display, window, PropertyChangeMask);
    XMapRaised (display, window);
    // Waits until the server has handled the creation and mapping, so ready means the window is
    // really there.
    XSync (display, False);
    ready = true;

    const auto reply = [&] (Window source, Atom type, long accepted)
    {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.display = display;
        message.xclient.window = source;
        message.xclient.message_type = type;
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long> (window);
        message.xclient.data.l[1] = accepted;
        // The two answers differ in layout: a status carries the action in slot 4, a finished
        // message in slot 2, and there only if the drop succeeded.
        if (type == status)
            message.xclient.data.l[4] = static_cast<long> (actionCopy);
        else
            message.xclient.data.l[2] = accepted != 0 ? static_cast<long> (actionCopy) : 0;
        XSendEvent (display, source, False, NoEventMask, &message);
        XFlush (display);
    };

    Window dropSource = 0;
    while (! stopping)
    {
        // Checked before select(), because events Xlib has already queued no longer make the
        // socket readable. It also flushes pending requests, such as the selection conversion
        // below.
        if (XPending (display) == 0)
        {
            fd_set readable;
            FD_ZERO (&readable);
            FD_SET (ConnectionNumber (display), &readable);
            timeval wait { 0, 20000 };
            select (ConnectionNumber (display) + 1, &readable, nullptr, nullptr, &wait);
            continue;
        }

        XEvent event;
        XNextEvent (display, &event);

        if (event.type == ClientMessage)
        {
            const auto& message = event.xclient;
            const auto source = static_cast<Window> (message.data.l[0]);
            if (message.message_type == enter)
                ++enters;
            else if (message.message_type == position)
                reply (source, status, 1); // accept, copy
            else if (message.message_type == drop)
            {
                // Kept because SelectionNotify does not name the window that must get the finished
                // message.
                dropSource = source;
                XConvertSelection (
                    display, selection, uriList, property, window, static_cast<Time> (message.data.l[2]));
            }
        }
        else if (event.type == SelectionNotify && dropSource != 0)
        {
            std::string list;
            if (event.xselection.property != None)
            {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, remaining = 0;
                unsigned char* data = nullptr;
                // Reads up to 1 << 20 four-byte units (4 MiB) and deletes the property once it is
                // read whole.
                if (XGetWindowProperty (display,
                                        window,
                                        property,
                                        0,
                                        1 << 20,
                                        True,
                                        AnyPropertyType,
                                        &type,
                                        &format,
                                        &items,
                                        &remaining,
                                        &data)
                        == Success
                    && data != nullptr)
                {
                    list.assign (reinterpret_cast<const char*> (data), items * static_cast<unsigned long> (format / 8));
                    XFree (data);
                }
            }

            {
                const std::lock_guard<std::mutex> lock (dropsLock);
                // A refused conversion is stored too, as an empty string, so the list's size
                // counts answered drops, not just successful ones.
                received.push_back (list);
            }
            reply (dropSource, finished, list.empty() ? 0 : 1);
            dropSource = 0;
        }
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
