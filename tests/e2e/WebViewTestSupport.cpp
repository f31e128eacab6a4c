/*
 * Runs a web view inside a real GUI on a private X server and measures what it does and what stays
 * behind when it closes. The registered environment starts the server, points DISPLAY at it and
 * only then initialises JUCE. makeOptions routes the page's events, native calls and resource
 * requests into a shared Recorder, which a test reads after pumping the message loop. The probes
 * read /proc or query the X server over JUCE's own display connection. Two values are
 * process-wide: the X server's pid, which the process walk leaves out, and the X error count,
 * which the error handler raises and ScopedXErrorCounter resets and reads.
 */
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WebViewTestSupport.h"

#include "diagnostics/DiagnosticLog.h"
#include "support/LogTail.h"
#include "support/PrivateXServer.h"
#include "support/XTestInput.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace webview_test
{
namespace
{
    juce::JUCEApplicationBase* noApplication() { return nullptr; }

    // An X server of the program's own, whatever DISPLAY says: the tests count
    // the windows on it. JUCE without an application object never calls
    // XInitThreads nor installs its X error handler; a dummy factory makes it
    // behave as in an app.
    pid_t xServerProcess = -1;

    // The two members depend on each other: JUCE connects to the server that DISPLAY names, so gui
    // is made last and destroyed first.
    class GuiEnvironment : public testing::Environment
    {
    public:
        void SetUp() override
        {
            // Orphaned descendants are handed to this process instead of init. Without it, a
            // helper's children would drop out of the tree that liveDescendants walks from
            // getpid().
            prctl (PR_SET_CHILD_SUBREAPER, 1);
            server = std::make_unique<testing_support::PrivateXServer> ("1280x800x24");
            // A failure returns from SetUp here, before DISPLAY is changed or JUCE is started.
            ASSERT_FALSE (server->displayName().empty()) << "no X server could be started";
            setenv ("DISPLAY", server->displayName().c_str(), 1);
            xServerProcess = server->processId();
            juce::JUCEApplicationBase::createInstance = &noApplication;
            gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override
        {
            gui.reset();
            server.reset();
        }

    private:
        std::unique_ptr<testing_support::PrivateXServer> server;
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    };

    // googletest takes ownership of the pointer and deletes it. The registration happens during
    // static initialisation, ahead of RUN_ALL_TESTS.
    [[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new GuiEnvironment);

    juce::File uiFolder() { return juce::File (ZARNU_E2E_UI_FOLDER); }

    // Yields the same 3145745 bytes on each call, so the provider and bigResourceFingerprint agree
    // without sharing a buffer. The generator wraps at 32 bits and its top byte is taken: the
    // first x is 3554416254, which gives 211.
    std::vector<std::byte> bigResource()
    {
        std::vector<std::byte> bytes (3 * 1024 * 1024 + 17);
        std::uint32_t x = 12345;
        for (auto& b : bytes)
        {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::byte> (x >> 24);
        }
        return bytes;
    }

    // The comparison is case-sensitive, so ".HTML" or a missing extension falls through to the
    // binary type.
    juce::String mimeTypeFor (const juce::File& file)
    {
        const auto extension = file.getFileExtension();
        if (extension == ".html")
            return "text/html";
        if (extension == ".js")
            return "application/javascript";
        if (extension == ".json")
            return "application/json";
        return "application/octet-stream";
    }

    std::atomic<int> xErrorCount { 0 };

    // Without a window manager WM_STATE does not exist, and JUCE's own probes
    // of it fail with BadAtom: those say nothing about the web view.
    int countXError (::Display*, XErrorEvent* e)
    {
        // Xlib ignores the returned value, but returning at all matters: its default handler would
        // end the process at the first error.
        if (e->error_code != BadAtom)
            ++xErrorCount;
        return 0;
    }

    // Gives -1 when the command cannot be started. The flags of 0 leave its output uncaptured, so
    // it cannot stall on a pipe that nobody reads.
    int runAndWait (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command, 0))
            return -1;
        process.waitForProcessToFinish (20000);
        return static_cast<int> (process.getExitCode());
    }

    std::vector<ProcessInfo> allProcesses()
    {
        std::vector<ProcessInfo> result;
        auto* dir = opendir ("/proc");
        if (dir == nullptr)
            return result;

        while (auto* entry = readdir (dir))
        {
            const juce::String name (entry->d_name);
            if (! name.containsOnly ("0123456789"))
                continue;

            // A process can end between the directory read and this open. The read then fails and
            // the process is left out.
            std::ifstream stat ("/proc/" + name.toStdString() + "/stat");
            std::string line;
            if (! std::getline (stat, line))
                continue;

            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const auto open = line.find ('(');
            const auto close = line.rfind (')');
            if (open == std::string::npos || close == std::string::npos)
                continue;

            // Skips ") " to reach the state. In "42 (my (odd) app) S 7" the first "(" and the last
            // ")" enclose "my (odd) app", and the rest reads as S and 7.
            std::istringstream rest (line.substr (close + 2));
            char state = '?';
            pid_t parent = 0;
            rest >> state >> parent;
            result.push_back (
                { static_cast<pid_t> (name.getIntValue()), parent, state, line.substr (open + 1, close - open - 1) });
        }
        closedir (dir);
        return result;
    }
} // namespace

Recorder::~Recorder()
{
    // Destroying a std::thread that is still joinable terminates the program, so each addLater
    // worker is waited for here.
    for (auto& worker : workers)
        worker.join();
}

int Recorder::count (const juce::String& eventId) const
{
    return static_cast<int> (
        std::count_if (events.begin(), events.end(), [&] (const auto& e) { return e.id == eventId; }));
}

// Searches from the newest event back. An event never received gives a void var, the same as an
// event sent with a void payload; count() tells the two apart.
juce::var Recorder::last (const juce::String& eventId) const
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->id == eventId)
            return it->payload;
    return {};
}

double Recorder::lastTime (const juce::String& eventId) const
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->id == eventId)
            return it->receivedMs;
    return 0.0;
}

// The handlers capture the recorder by shared_ptr, so it lives as long as some copy of them does,
// even after the test has dropped its own reference.
alc::WebBrowserComponent::Options makeOptions (std::shared_ptr<Recorder> recorder, bool keepPageLoadedWhenHidden)
{
    using Options = alc::WebBrowserComponent::Options;

    auto initialState = std::make_unique<juce::DynamicObject>();
    initialState->setProperty ("currentHostBpm", 120);
    initialState->setProperty ("alsFormat", false);

    auto onMessageThread = [recorder]
    {
        // Only counts the violation, so the handler still does its work and the test can check the
        // total afterwards.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++recorder->callsOffMessageThread;
    };

    // Builds one listener per event name. The name is kept as a bare pointer, so it must outlive
    // the listener; the string literals passed below do.
    auto record = [recorder, onMessageThread] (const char* eventId)
    {
        return [recorder, eventId, onMessageThread] (juce::var payload)
        {
            onMessageThread();
            recorder->events.push_back ({ eventId, payload, juce::Time::getMillisecondCounterHiRes() });
        };
    };

    auto options = keepPageLoadedWhenHidden ? Options {}.withKeepPageLoadedWhenBrowserIsHidden() : Options {};
    return options.withNativeIntegrationEnabled()
        .withWinWebView2Options (Options::WinWebView2 {}.withBackgroundColour (juce::Colour (0xff151517)))
        .withInitialisationData ("__zarnu__initialState", juce::var (initialState.release()))
        .withInitialisationData ("twice", 1)
        .withInitialisationData ("twice", "two")
        .withEventListener ("pageStarted", record ("pageStarted"))
        .withEventListener ("pong", record ("pong"))
        .withEventListener ("fromFrame", record ("fromFrame"))
        .withNativeFunction ("add",
                             [recorder, onMessageThread] (const juce::Array<juce::var>& args,
                                                          alc::WebBrowserComponent::NativeFunctionCompletion complete)
                             {
                                 onMessageThread();
                                 ++recorder->addCalls;
                                 // juce::Array gives a default value for an index out of range, so
                                 // a missing argument counts as 0: add(2) completes with 2.
                                 complete (static_cast<double> (args[0]) + static_cast<double> (args[1]));
                             })
        .withNativeFunction (
            "addLater",
            [recorder] (const juce::Array<juce::var>& args, alc::WebBrowserComponent::NativeFunctionCompletion complete)
            {
                const auto sum = static_cast<double> (args[0]) + static_cast<double> (args[1]);
                // The lock guards the vector while it grows. The thread gets only complete and the
                // finished sum, so it touches neither args nor the recorder.
                const std::lock_guard lock (recorder->workersLock);
                recorder->workers.emplace_back ([complete, sum] { complete (sum); });
            })
        .withResourceProvider (
            [recorder, onMessageThread] (const juce::String& path) -> std::optional<alc::WebBrowserComponent::Resource>
            {
                onMessageThread();
                recorder->requests.add (path);
                // Drops the query and the leading slash: "/app.js?v=1" becomes "app.js", and "/"
                // becomes an empty name, which is served as index.html.
                const auto name = path.upToFirstOccurrenceOf ("?", false, false).substring (1);

                if (name == "big.bin")
                    return alc::WebBrowserComponent::Resource { bigResource(), "application/octet-stream" };

                const auto file = uiFolder().getChildFile (name.isEmpty() ? "index.html" : name);
                juce::MemoryBlock bytes;
                if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
                    return std::nullopt;

                const auto* begin = static_cast<const std::byte*> (bytes.getData());
                return alc::WebBrowserComponent::Resource { { begin, begin + bytes.getSize() }, mimeTypeFor (file) };
            });
}

// Weights each byte by 1 to 7 according to its position, so most swaps of neighbouring bytes
// change the sum, which a plain total would miss. The remainder is taken at each step and keeps
// the sum far below 64 bits. The page must use the same weights and modulus.
juce::String bigResourceFingerprint()
{
    const auto bytes = bigResource();
    std::uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        sum = (sum + static_cast<std::uint64_t> (bytes[i]) * (i % 7 + 1)) % 1000000007u;
    return juce::String (static_cast<int> (bytes.size())) + ":" + juce::String (static_cast<juce::int64> (sum));
}

void TestWindow::show()
{
    // Set before addToDesktop, so that the native window is created opaque at once; paint() fills
    // the whole area, as opacity demands.
    setOpaque (true);
    setBounds (100, 100, 410, 600);
    addToDesktop (0);
    setVisible (true);
}

// Tests done() before the deadline on each round, so a condition that already holds returns true
// without pumping, and one met during the last slice still counts. The wait can overrun timeoutMs
// by about one slice.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs, int sliceMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
    return true;
}

void pumpFor (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Turns the callback into a return value by pumping until it has run. After pumpUntil's default 30
// s the caller gets an error reading "no answer", which sets a silent page apart from a script
// that failed.
alc::WebBrowserComponent::EvaluationResult evaluateIn (alc::WebBrowserComponent& browser, const juce::String& script)
{
    std::optional<alc::WebBrowserComponent::EvaluationResult> result;
    browser.evaluateJavascript (script, [&] (auto r) { result = std::move (r); });
    if (! pumpUntil ([&] { return result.has_value(); }))
        return alc::WebBrowserComponent::EvaluationResult::Error {
            alc::WebBrowserComponent::EvaluationResult::Error::Type::unknown, "no answer"
        };
    return *result;
}

std::vector<ProcessInfo> liveDescendants()
{
    // Orphans handed to us as subreaper are ours to collect.
    while (waitpid (-1, nullptr, WNOHANG) > 0)
    {
    }

    const auto processes = allProcesses();
    std::vector<ProcessInfo> result;
    // Walks the snapshot from this process downwards, with parents as the stack of pids whose
    // children are still to be found.
    std::vector<pid_t> parents { getpid() };
    while (! parents.empty())
    {
        const auto parent = parents.back();
        parents.pop_back();
        for (const auto& p : processes)
            if (p.parent == parent && p.pid != xServerProcess) // the program's own X server lives on
            {
                // Pushed before the state is checked: a zombie is not reported, but its pid is
                // still searched for children.
                parents.push_back (p.pid);
                if (p.state != 'Z')
                    result.push_back (p);
            }
    }
    return result;
}

std::string describe (const std::vector<ProcessInfo>& processes)
{
    std::string text = "left behind:";
    for (const auto& p : processes)
        text += " " + p.name + "[" + std::to_string (p.pid) + "]";
    return text;
}

pid_t findHelperProcess()
{
    // The kernel keeps 15 characters of a process name, so the helper appears as
    // "zarnu-webview-h"; comparing the full name would never match.
    for (const auto& p : liveDescendants())
        if (p.name == std::string ("zarnu-webview-helper").substr (0, 15))
            return p.pid;
    return -1;
}

bool hasViewableChildWindow (juce::Component& topLevel)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Lists direct children only. If the query fails, count stays 0 and children null, and the
    // answer is false.
    x->xQueryTree (display, reinterpret_cast<::Window> (topLevel.getWindowHandle()), &root, &parent, &children, &count);

    bool viewable = false;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        // A child may vanish after the query; its attributes then cannot be read and it is passed
        // over. IsViewable also requires every ancestor to be mapped.
        if (x->xGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            viewable = true;
    }
    if (children != nullptr)
        x->xFree (children);
    return viewable;
}

// Compare the results of two calls rather than reading one as absolute. With descriptors 0, 1 and
// 2 open, the listing shows a fourth for the directory itself, and 3 is returned.
int countOpenFds()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir (dir);
    }
    return count - 1; // the directory stream itself
}

WindowCount countTopLevelWindows (juce::Component& ownWindow)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    x->xQueryTree (display, x->xDefaultRootWindow (display), &root, &parent, &children, &count);

    // Xvfb hands each client ids below its own 21-bit base.
    constexpr unsigned long clientMask = 0x1fffff;
    // Clearing the low 21 bits leaves the client's base: 0x400007 gives 0x400000, while 0x60000a
    // gives 0x600000 and counts as foreign. ownWindow needs a native window, since a null handle
    // would give base 0.
    const auto ownBase = reinterpret_cast<unsigned long> (ownWindow.getWindowHandle()) & ~clientMask;
    WindowCount result;
    for (unsigned int i = 0; i < count; ++i)
        ((children[i] & ~clientMask) == ownBase ? result.own : result.foreign)++;

    if (children != nullptr)
        x->xFree (children);
    return result;
}

int countLogLines (const juce::String& fragment)
{
    return testing_support::LogTail::sinceStartOfFile().count (fragment);
}

bool clickOnScreen (juce::Point<int> p)
{
    testing_support::XTestInput hand;
    hand.clickAt (p.x, p.y);
    return hand.isAvailable();
}

void saveScreenshot (const juce::String& fileName)
{
    const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable (
        "ZARNU_TEST_ARTEFACTS",
        juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts").getFullPathName()));
    folder.createDirectory();
    pumpFor (300); // let the page paint
    // The exit code is dropped on purpose of use: a missing "import" tool costs the picture, not
    // the test.
    runAndWait ({ "import", "-window", "root", folder.getChildFile (fileName).getFullPathName() });
}

ScopedXErrorCounter::ScopedXErrorCounter()
{
    // The count is shared by the whole process, so a second counter made while one is alive would
    // reset the first one's figure.
    xErrorCount = 0;
    previous = reinterpret_cast<void*> (juce::X11Symbols::getInstance()->xSetErrorHandler (countXError));
}

ScopedXErrorCounter::~ScopedXErrorCounter()
{
    juce::X11Symbols::getInstance()->xSetErrorHandler (reinterpret_cast<XErrorHandler> (previous));
}

int ScopedXErrorCounter::count() const
{
    // X errors arrive asynchronously. XSync waits until the server has handled the requests sent
    // so far, so their errors are counted before the figure is read; False keeps queued events for
    // JUCE.
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        juce::X11Symbols::getInstance()->xSync (display, False);
    return xErrorCount.load();
}
} // namespace webview_test
