// gtest first: Xlib's macros (None, Bool) would break its headers.
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

// Must come before the JUCE header, which reads it to decide whether to pull in the Xlib headers;
// the keysyms, the Window type and juce::X11Symbols used below depend on it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/KeyForwarding.h"
#include "platform/X11KeySender.h"

namespace
{
TEST (KeyForwarding, VirtualKeysMapToKeysyms)
{
    // Letters map to the lower-case keysym, without regard to Shift. The keypad digits and the
    // function keys are tested at both ends, where an off-by-one would show: 0x87 - 0x70 = 23, the
    // 24th key, is F24, and 0x88 has no keysym. 0 stands for no keysym.
    const std::pair<int, unsigned long> cases[] = {
        { 0x20, XK_space },
        { 'A', XK_a },
        { 'Z', XK_z },
        { '0', XK_0 },
        { '9', XK_9 },
        { 0x60, XK_KP_0 },
        { 0x69, XK_KP_9 },
        { 0x70, XK_F1 },
        { 0x87, XK_F24 },
        { 0x0D, XK_Return },
        { 0x08, XK_BackSpace },
        { 0x1B, XK_Escape },
        { 0x25, XK_Left },
        { 0x28, XK_Down },
        { 0x2E, XK_Delete },
        { 0xA5, XK_Alt_R },
        { 0xBA, XK_semicolon },
        { 0xDE, XK_apostrophe },
        { 0, 0 },
        { 0x07, 0 }, // undefined
        { 0x88, 0 }, // past F24
        { 0xFF, 0 },
    };

    for (const auto& [vk, keysym] : cases)
        EXPECT_EQ (alc::keysymForVirtualKey (vk), keysym) << "vk " << vk;
}

TEST (KeyForwarding, KeyMessageLParam)
{
    // The low word is a repeat count of 1 and the scan code sits in bits 16 to 23: 0x39 << 16 is
    // 0x00390000. Releasing a key sets bits 30 and 31 as well, which adds 0xC0000000.
    EXPECT_EQ (alc::keyMessageLParam (0x39, true), 0x00390001u);
    EXPECT_EQ (alc::keyMessageLParam (0x39, false), 0xC0390001u);
    // 0x1FF is cut to its low byte, 0xFF; its ninth bit would otherwise land in bit 24.
    EXPECT_EQ (alc::keyMessageLParam (0x1FF, true), 0x00FF0001u); // never spills into the flag bits
}

// An X server for this process: the one in DISPLAY, else a private Xvfb.
class XServer
{
public:
    XServer()
    {
        auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (name.isEmpty())
        {
            privateServer = std::make_unique<testing_support::PrivateXServer> ("640x480x24");
            name = privateServer->displayName();
        }
        // JUCE loads Xlib at run time, so the calls go through its symbol table, which must be
        // loaded before the first one. If there is no server or loading fails, display stays null,
        // and that is what the fixture tests for.
        if (name.isNotEmpty() && x().loadAllSymbols())
            display = x().xOpenDisplay (name.toRawUTF8());
    }

    // The body runs before privateServer is destroyed, so the connection is closed while its
    // server still exists.
    ~XServer()
    {
        if (display != nullptr)
            x().xCloseDisplay (display);
    }

    static juce::X11Symbols& x() { return *juce::X11Symbols::getInstance(); }

    ::Display* display = nullptr;

private:
    std::unique_ptr<testing_support::PrivateXServer> privateServer;
};

// A window tree like a host's: a top-level window, a container inside it and
// the plug-in's window inside that. Key events are watched on the top level.
class KeyForwardingToX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can use display
        // without checking it.
        if (server.display == nullptr)
            GTEST_SKIP() << "no X server";

        auto& x = XServer::x();
        auto* d = server.display;
        const auto root = x.xRootWindow (d, x.xDefaultScreen (d));
        // The windows are created but not mapped: the tests need the parent chain and event
        // delivery, not anything on screen.
        const auto window = [&] (::Window parent, unsigned int size)
        { return x.xCreateWindow (d, parent, 0, 0, size, size, 0, CopyFromParent, InputOutput, nullptr, 0, nullptr); };
        topLevel = window (root, 300);
        container = window (topLevel, 200);
        pluginWindow = window (container, 100);
        x.xSelectInput (d, topLevel, KeyPressMask | KeyReleaseMask);
        // The container is watched too, so that a key delivered there is seen as well; the tests
        // then tell from the event's window field where it arrived.
        x.xSelectInput (d, container, KeyPressMask | KeyReleaseMask);
        // Waits until the server has processed the requests above, so the tree and the event masks
        // are in place before a test sends a key.
        x.xSync (d, False);
    }

    std::vector<XKeyEvent> takeKeyEvents()
    {
        auto& x = XServer::x();
        // The round trip brings events sent earlier into the local queue. The loop then asks
        // xPending first, because xNextEvent would block on an empty queue. The queue is drained,
        // so a later call returns newer events only.
        x.xSync (server.display, False);
        std::vector<XKeyEvent> events;
        while (x.xPending (server.display) > 0)
        {
            XEvent event;
            x.xNextEvent (server.display, &event);
            if (event.type == 2 || event.type == KeyRelease)
                events.push_back (event.xkey);
        }
        return events;
    }

    // GoogleTest builds a new fixture for each test, so each has its own connection. Closing it
    // makes the server destroy the windows made through it, which is why there is no TearDown.
    XServer server;
    ::Window topLevel = 0, container = 0, pluginWindow = 0;
};

TEST_F (KeyForwardingToX, KeyDownAndUpReachTheTopLevelWindow)
{
    auto& x = XServer::x();
    // No window here carries WM_STATE, so the search settles on the child of the root.
    EXPECT_EQ (alc::x11::findHostTopLevelWindow (server.display, pluginWindow), topLevel);

    ASSERT_TRUE (alc::x11::sendKeyToHostTopLevel (server.display, pluginWindow, 0x20, true));
    ASSERT_TRUE (alc::x11::sendKeyToHostTopLevel (server.display, pluginWindow, 0x20, false));

    const auto events = takeKeyEvents();
    ASSERT_EQ (events.size(), 2u);
    // Keycodes depend on the server's keyboard mapping, so the expected one is looked up and not
    // written as a number.
    const auto spaceKeycode = x.xKeysymToKeycode (server.display, XK_space);
    EXPECT_EQ (events[0].type, 2); // KeyPress (the macro is hidden by JUCE)
    EXPECT_EQ (events[1].type, KeyRelease);
    for (const auto& e : events)
    {
        EXPECT_EQ (e.window, topLevel);
        EXPECT_EQ (e.keycode, spaceKeycode);
        EXPECT_EQ (e.state, 0u);
        EXPECT_TRUE (e.send_event);
    }
}

TEST_F (KeyForwardingToX, WindowManagedClientIsPreferredOverItsFrame)
{
    // With a reparenting window manager the child of the root is the frame;
    // the host's own window is the one carrying WM_STATE.
    auto& x = XServer::x();
    // False has the atom created if it does not exist yet, as may be the case on a private server
    // without a window manager.
    const auto wmState = x.xInternAtom (server.display, "WM_STATE", False);
    // Xlib takes format-32 property data as an array of long, even where long has 64 bits; an int
    // array would be misread there.
    const long state[2] = { 1, 0 };
    x.xChangeProperty (server.display,
                       container,
                       wmState,
                       wmState,
                       32,
                       PropModeReplace,
                       reinterpret_cast<const unsigned char*> (state),
                       2);

    // topLevel now plays the frame: it is still the child of the root, but the container below it
    // carries the property and wins.
    EXPECT_EQ (alc::x11::findHostTopLevelWindow (server.display, pluginWindow), container);
    ASSERT_TRUE (alc::x11::sendKeyToHostTopLevel (server.display, pluginWindow, 'K', true));

    const auto events = takeKeyEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].window, container);
    EXPECT_EQ (events[0].keycode, x.xKeysymToKeycode (server.display, XK_k));
}

TEST_F (KeyForwardingToX, KeysWithoutKeysymAreNotSent)
{
    EXPECT_FALSE (alc::x11::sendKeyToHostTopLevel (server.display, pluginWindow, 0, true));
    EXPECT_FALSE (alc::x11::sendKeyToHostTopLevel (server.display, pluginWindow, 0x07, true));
    // A false return alone would not prove that nothing was sent, so the queue is checked as well.
    EXPECT_TRUE (takeKeyEvents().empty());
}
} // namespace
