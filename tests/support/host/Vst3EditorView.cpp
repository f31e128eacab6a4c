/*
 * Shows a plug-in's editor in an X11 window and acts as the frame the editor talks to. The
 * constructor creates the view, then the window, sets the frame and attaches; the destructor goes
 * back through these in reverse. Resize requests and queries for the run loop arrive here from the
 * plug-in. Without a usable view, window stays 0, which the destructor and resizeView test.
 */
#include "support/host/Vst3EditorView.h"

#include "support/host/Vst3Module.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>

namespace testing_support
{
using namespace Steinberg;

Vst3EditorView::Vst3EditorView (Vst3Instance& instance, Display* displayToUse, Linux::IRunLoop& loop)
    : display (displayToUse), runLoop (loop)
{
    view = instance.getController().createView (Vst::ViewType::kEditor);
    // An unsuitable view is kept in the member, so the destructor still releases it.
    if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return;

    ViewRect size {};
    view->getSize (&size);
    // X rejects a window with a zero side, hence at least one pixel each way.
    window = XCreateSimpleWindow (display,
                                  DefaultRootWindow (display),
                                  0,
                                  0,
                                  (unsigned) std::max (1, size.getWidth()),
                                  (unsigned) std::max (1, size.getHeight()),
                                  0,
                                  0,
                                  0);
    XMapWindow (display, window);
    // Waits until the server has made the window, as the plug-in may look it up over a connection
    // of its own.
    XSync (display, False);

    // Set before attaching, so the plug-in can already ask the frame for the run loop while it
    // attaches.
    view->setFrame (this);
    attached =
        view->attached (reinterpret_cast<void*> (static_cast<std::uintptr_t> (window)), kPlatformTypeX11EmbedWindowID)
        == kResultTrue;
}

Vst3EditorView::~Vst3EditorView()
{
    if (view != nullptr)
    {
        if (attached)
            view->removed();
        // The view must not keep a pointer to a frame that is being destroyed.
        view->setFrame (nullptr);
        view->release();
    }

    if (window != 0)
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }
}

tresult PLUGIN_API Vst3EditorView::resizeView (IPlugView* resized, ViewRect* newSize)
{
    if (resized == nullptr || newSize == nullptr || window == 0)
        return kInvalidArgument;

    XResizeWindow (
        display, window, (unsigned) std::max (1, newSize->getWidth()), (unsigned) std::max (1, newSize->getHeight()));
    XSync (display, False);
    // The view hears of its size once the window has it.
    return resized->onSize (newSize);
}

tresult PLUGIN_API Vst3EditorView::queryInterface (const TUID wanted, void** object)
{
    if (FUnknownPrivate::iidEqual (wanted, IPlugFrame::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
    {
        *object = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }

    // Every view's frame answers with the same loop, as the host has only one.
    if (FUnknownPrivate::iidEqual (wanted, Linux::IRunLoop::iid))
        return runLoop.queryInterface (wanted, object);

    *object = nullptr;
    return kNoInterface;
}
} // namespace testing_support
