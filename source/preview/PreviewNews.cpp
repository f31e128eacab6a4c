/*
 * Carries a one-bit signal from whichever thread raises it to a callback on the message thread,
 * using the platform's own wake-up: an eventfd watched by JUCE's event loop on Linux, a posted
 * window message on Windows. The pending flag holds the news; the wake-up merely gets deliver() to
 * run, which clears the flag and calls the listener. The descriptor lives as long as the object,
 * while the window exists only between listen() and the matching stopListening().
 */
#include "preview/PreviewNews.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
#include <sys/eventfd.h>
#include <unistd.h>
#elif JUCE_WINDOWS
#include <windows.h>
#endif

namespace alc
{
#if JUCE_WINDOWS
// A message-only window on the message thread: a posted message is how any
// thread wakes that thread's loop without allocating.
struct NewsWindow
{
    static constexpr UINT newsMessage = WM_APP + 1;

    static LRESULT CALLBACK procedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == newsMessage)
        {
            // The pointer is null until make() has stored it and again after end(), so a message
            // arriving outside that span is dropped.
            if (auto* news = reinterpret_cast<PreviewNews*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
                news->deliver();
            return 0;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    static HWND make (PreviewNews& news)
    {
        static const wchar_t* const className = L"ZarnuPreviewNews";
        const auto module = static_cast<HINSTANCE> (juce::Process::getCurrentModuleInstanceHandle());
        // Registered once per process and shared by later windows. A failure is remembered too:
        // make() then returns null each time.
        static const bool registered = [module]
        {
            WNDCLASSEXW windowClass {};
            windowClass.cbSize = sizeof (windowClass);
            windowClass.lpfnWndProc = procedure;
            windowClass.hInstance = module;
            windowClass.lpszClassName = className;
            return RegisterClassExW (&windowClass) != 0;
        }();
        if (! registered)
            return nullptr;

        const auto window = CreateWindowExW (0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        if (window != nullptr)
            SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (&news));
        return window;
    }

    // Forgets its news first: a message still queued then finds nobody.
    static void end (HWND window)
    {
        SetWindowLongPtrW (window, GWLP_USERDATA, 0);
        // Windows lets only the creating thread destroy a window. From another thread WM_CLOSE is
        // posted instead, and DefWindowProcW destroys the window on its own thread.
        if (GetWindowThreadProcessId (window, nullptr) == GetCurrentThreadId())
            DestroyWindow (window);
        else
            PostMessageW (window, WM_CLOSE, 0, 0);
    }
};
#endif

PreviewNews::PreviewNews()
{
#if JUCE_LINUX
    // Non-blocking, so that deliver() returns at once when listen() calls it and the counter is
    // still zero.
    wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
}

PreviewNews::~PreviewNews()
{
    // Passing the current owner always satisfies the owner test, so the callback is unregistered
    // before its descriptor is closed.
    stopListening (listenerOwner);
#if JUCE_LINUX
    if (wakeFd >= 0)
        close (wakeFd);
#elif JUCE_WINDOWS
    if (auto* window = wakeWindow.exchange (nullptr))
        NewsWindow::end (static_cast<HWND> (window));
#endif
}

void PreviewNews::raise() noexcept
{
    if (pending.exchange (true, std::memory_order_acq_rel))
        return;

#if JUCE_LINUX
    // Only fails when the counter would overflow: the descriptor is readable then anyway.
    const uint64_t one = 1;
    if (wakeFd >= 0)
    {
        [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
    }
#elif JUCE_WINDOWS
    if (auto* window = wakeWindow.load (std::memory_order_acquire))
        PostMessageW (static_cast<HWND> (window), NewsWindow::newsMessage, 0, 0);
#endif
}

void PreviewNews::listen (const void* owner, std::function<void()> onNews)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listener = std::move (onNews);
    listenerOwner = owner;

#if JUCE_LINUX
    if (! registered && wakeFd >= 0)
    {
        // The callback captures this, not the listener, so a replaced listener needs no new
        // registration.
        juce::LinuxEventLoop::registerFdCallback (wakeFd, [this] (int) { deliver(); });
        registered = true;
    }
#elif JUCE_WINDOWS
    if (! registered)
    {
        wakeWindow.store (NewsWindow::make (*this), std::memory_order_release);
        registered = wakeWindow.load() != nullptr;
    }
#endif

    // News that came while nobody listened.
    if (pending.load())
        deliver();
}

void PreviewNews::stopListening (const void* owner)
{
    if (owner != listenerOwner)
        return;

#if JUCE_LINUX
    if (registered)
    {
        juce::LinuxEventLoop::unregisterFdCallback (wakeFd);
        registered = false;
    }
#elif JUCE_WINDOWS
    // Exchanging in null keeps later raises from posting here and the destructor from ending the
    // window twice.
    if (auto* window = wakeWindow.exchange (nullptr))
        NewsWindow::end (static_cast<HWND> (window));
    registered = false;
#endif
    listener = nullptr;
    listenerOwner = nullptr;
}

void PreviewNews::deliver()
{
#if JUCE_LINUX
    uint64_t count = 0;
    // Reading resets the counter; otherwise the descriptor would stay readable and the loop would
    // keep calling back. It must come before the flag is cleared: the other way round, it could
    // swallow the write of a fresh raise, leaving the flag set with no wake-up to follow.
    [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
#endif
    // Cleared before the listener runs: news raised while it runs wakes it again.
    pending.store (false, std::memory_order_release);
    if (listener != nullptr)
        listener();
}
} // namespace alc
