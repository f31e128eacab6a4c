#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/ForeignWindowGuard.h"

#include <array>
#include <atomic>

namespace alc::webview
{
namespace
{
    // Read by the error handler on whichever thread Xlib reports from.
    std::array<std::atomic<unsigned long>, 64> guardedWindows {};

    XErrorHandler previousHandler = nullptr;
    bool handlerInstalled = false;
    int liveGuards = 0;

    int filterErrors (::Display* display, XErrorEvent* event)
    {
        if (event != nullptr && event->resourceid != 0)
            for (const auto& w : guardedWindows)
                if (w.load (std::memory_order_acquire) == event->resourceid)
                    return 0;

        return previousHandler != nullptr ? previousHandler (display, event) : 0;
    }

    auto* symbols() { return juce::X11Symbols::getInstance(); }
} // namespace

ForeignWindowGuard::ForeignWindowGuard (unsigned long windowIn) : window (windowIn)
{
    for (size_t i = 0; i < guardedWindows.size(); ++i)
    {
        unsigned long expected = 0;
        if (guardedWindows[i].compare_exchange_strong (expected, window))
        {
            slot = static_cast<int> (i);
            break;
        }
    }
    jassert (slot >= 0);

    if (liveGuards++ == 0 && ! handlerInstalled)
    {
        previousHandler = symbols()->xSetErrorHandler (filterErrors);
        handlerInstalled = true;
    }
}

ForeignWindowGuard::~ForeignWindowGuard()
{
    // Errors for requests already sent arrive at the latest with a round trip.
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        symbols()->xSync (display, False);

    if (slot >= 0)
        guardedWindows[static_cast<size_t> (slot)].store (0, std::memory_order_release);

    if (--liveGuards == 0 && handlerInstalled)
    {
        // Step out of the chain only if nobody has chained onto us since.
        const auto current = symbols()->xSetErrorHandler (previousHandler);
        if (current == filterErrors)
        {
            handlerInstalled = false;
            previousHandler = nullptr;
        }
        else
        {
            symbols()->xSetErrorHandler (current);
        }
    }
}
} // namespace alc::webview
