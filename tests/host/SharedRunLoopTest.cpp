// The bundle in a host that, like Ardour, hands every plug-in view the same
// Linux run loop and runs the plug-ins' descriptors and timers only through it
// on its GUI thread. Views and instances come and go in any order; whatever
// stays open must keep running, and nothing may stay registered once all are
// gone. Liveness is read from the page: a test page asks the plug-in for data
// every 100 ms and logs a "HEARTBEAT" line when it is answered.

#include "support/host/SharedRunLoop.h"
#include "support/LogLines.h"
#include "support/host/BundleCopy.h"
#include "support/host/HostDisplay.h"
#include "support/host/HostSession.h"
#include "support/host/Vst3EditorView.h"
#include "support/host/Vst3Module.h"
#include "support/host/XServerEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SharedRunLoop;
using testing_support::Vst3EditorView;
using testing_support::Vst3Instance;

const auto* const xServer = ::testing::AddGlobalTestEnvironment (new testing_support::XServerEnvironment);

// Start-up of a view (helper process, WebKit, page) on a loaded machine.
constexpr auto viewStartBound = 60s;
// A live page beats ten times a second; this only tells "stopped" from "slow".
constexpr auto beatBound = 15s;
constexpr int beatsThatProveLife = 5;

// The last beat of every page the log has heard from.
using Beats = std::map<std::string, int>;

Beats heartbeats()
{
    static const std::regex beat (R"(^\[UI\] HEARTBEAT (\w+) (\d+))");
    Beats last;
    for (const auto& message : testing_support::messagesWithTag (testing_support::homeLogText(), "[UI] HEARTBEAT"))
        if (std::smatch match; std::regex_search (message, match, beat))
            last[match[1]] = std::max (last[match[1]], std::stoi (match[2]));
    return last;
}

class SharedRunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "no X server for the views";
        display = std::make_unique<testing_support::HostDisplay>();
        module = std::make_unique<testing_support::Vst3Module> (bundleWithHeartbeatPage());
        ASSERT_TRUE (module->isLoaded()) << module->getLoadError();
    }

    void TearDown() override
    {
        EXPECT_EQ (runLoop.callsFromOtherThreads(), 0) << "the plug-in called the host's run loop off its thread";
        EXPECT_EQ (runLoop.closedDescriptorsWatched(), 0) << "a closed descriptor stayed registered";
    }

    static fs::path bundleWithHeartbeatPage()
    {
        const auto copy = testing_support::copyOfBuiltBundle ("heartbeat-bundle");
        const auto ui = testing_support::uiFolderOf (copy);
        fs::remove_all (ui);
        fs::copy (fs::path (ZARNU_HOST_TEST_SOURCE_DIR) / "heartbeat-page", ui, fs::copy_options::recursive);
        return copy;
    }

    std::unique_ptr<Vst3Instance> createInstance()
    {
        auto instance = module->createInstance();
        EXPECT_NE (instance, nullptr);
        return instance;
    }

    std::unique_ptr<Vst3EditorView> openView (Vst3Instance& instance)
    {
        auto view = std::make_unique<Vst3EditorView> (instance, display->get(), runLoop);
        EXPECT_TRUE (view->isAttached());
        return view;
    }

    // Runs the host's loop until a page other than `shownElsewhere` has beaten
    // a few times more than `known` lists (a new page, or the instance's page
    // kept from its last window); its name, or empty at the time-out.
    std::string runUntilPageBeats (const Beats& known, const std::string& shownElsewhere)
    {
        std::string found;
        runLoop.runUntil (
            [&]
            {
                for (const auto& [page, last] : heartbeats())
                    if (page != shownElsewhere
                        && last >= (known.count (page) != 0 ? known.at (page) : 0) + beatsThatProveLife)
                        found = page;
                return ! found.empty();
            },
            viewStartBound);
        return found;
    }

    // Runs the host's loop until this page has beaten a few times more than
    // at `before`; false at the time-out.
    bool runUntilPageBeatsOn (const std::string& page, const Beats& before)
    {
        const auto then = before.count (page) != 0 ? before.at (page) : 0;
        return runLoop.runUntil (
            [&]
            {
                const auto now = heartbeats();
                const auto found = now.find (page);
                return found != now.end() && found->second >= then + beatsThatProveLife;
            },
            beatBound);
    }

    // A window opened on the instance, and the name of the page it shows
    // once that page beats (empty if it never does).
    struct OpenWindow
    {
        std::unique_ptr<Vst3EditorView> view;
        std::string page;
    };

    OpenWindow openBeatingWindow (Vst3Instance& instance, const std::string& shownElsewhere = {})
    {
        const auto known = heartbeats();
        auto view = openView (instance);
        const auto page = runUntilPageBeats (known, shownElsewhere);
        EXPECT_FALSE (page.empty()) << "the page of a new window never beat\n" << describe();
        return { std::move (view), page };
    }

    std::string describe() const
    {
        std::ostringstream text;
        text << "registered with the host's loop: " << runLoop.eventHandlerRegistrations() << " descriptors, "
             << runLoop.timerRegistrations() << " timers\nheartbeats:";
        for (const auto& [page, last] : heartbeats())
            text << " " << page << "=" << last;
        return text.str();
    }

    void expectNothingRegistered()
    {
        EXPECT_EQ (runLoop.eventHandlerRegistrations(), 0u) << describe();
        EXPECT_EQ (runLoop.timerRegistrations(), 0u) << describe();
    }

    std::unique_ptr<testing_support::HostDisplay> display;
    std::unique_ptr<testing_support::Vst3Module> module;
    SharedRunLoop runLoop;
};

TEST_F (SharedRunLoopTest, RemovingOneOfTwoOpenInstancesLeavesTheOtherRunning)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    auto firstWindow = openBeatingWindow (*first);
    auto secondWindow = openBeatingWindow (*second, firstWindow.page);
    ASSERT_FALSE (firstWindow.page.empty() || secondWindow.page.empty());

    // The DAW removes the first track's plug-in: its window, then the instance.
    firstWindow.view.reset();
    first.reset();

    EXPECT_TRUE (runUntilPageBeatsOn (secondWindow.page, heartbeats()))
        << "the remaining instance's page stopped being answered\n"
        << describe();
    EXPECT_GT (runLoop.eventHandlerRegistrations(), 0u) << "the open view left the host's loop";

    secondWindow.view.reset();
    second.reset();
    expectNothingRegistered();
}

// Windows opened and closed again and again, in both orders: the one left
// open runs, a view closed last leaves nothing behind, and the loop is
// handed over again each time a window opens.
TEST_F (SharedRunLoopTest, ViewsClosedInAnyOrderLeaveTheOpenOneRunningAndNothingRegisteredAtTheEnd)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto firstWindow = openBeatingWindow (*first);
        auto secondWindow = openBeatingWindow (*second, firstWindow.page);
        ASSERT_FALSE (firstWindow.page.empty() || secondWindow.page.empty());

        auto& closedFirst = round % 2 == 0 ? firstWindow : secondWindow;
        auto& closedLast = round % 2 == 0 ? secondWindow : firstWindow;
        closedFirst.view.reset();
        EXPECT_TRUE (runUntilPageBeatsOn (closedLast.page, heartbeats())) << "the window left open stopped running\n"
                                                                          << describe();

        closedLast.view.reset();
        expectNothingRegistered();
    }

    first.reset();
    second.reset();
    expectNothingRegistered();
}

// What scanners and validators do: instances made and destroyed at once, a
// view made but never attached, a view attached and removed before the loop
// ever ran. Nothing may stay registered, and a window opened afterwards runs.
TEST_F (SharedRunLoopTest, ScannerLikeCreateAndDestroyLeavesNothingRegistered)
{
    for (int i = 0; i < 3; ++i)
        createInstance().reset();

    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto* view = instance->getController().createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->release();
    }
    expectNothingRegistered();

    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        openView (*instance).reset();
    }
    runLoop.runFor (500ms);
    expectNothingRegistered();

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // It fails here if the scan left JUCE's messages on a thread of its own.
    openBeatingWindow (*instance).view.reset();
    instance.reset();
    expectNothingRegistered();
}

// Helpers started for the instances of this process, running now.
int helpersRunning()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator ("/proc"))
    {
        std::ifstream stat (entry.path() / "stat");
        std::string line;
        if (! std::getline (stat, line) || line.find ("(zarnu-webview-h)") == std::string::npos)
            continue;
        std::istringstream rest (line.substr (line.rfind (')') + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        count += parent == getpid() && state != "Z" ? 1 : 0;
    }
    return count;
}

// Without a view the module's messages run on a thread of JUCE's own, while
// this thread makes and deletes the instances: each one deleted about when
// its engine starts on that thread (just after it was made) must leave no
// helper behind, and must not be touched by that start once it is gone.
TEST_F (SharedRunLoopTest, InstancesDeletedAsTheirEngineStartsLeaveNoHelper)
{
    for (int i = 0; i < 8; ++i)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        std::this_thread::sleep_for (std::chrono::milliseconds (2 * i));
        instance.reset();
    }

    const auto end = std::chrono::steady_clock::now() + 10s;
    while (helpersRunning() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (20ms);
    EXPECT_EQ (helpersRunning(), 0);
    expectNothingRegistered();
}
} // namespace
