#pragma once

// Fixtures for driving alc::WebBrowserComponent in a real window: the JUCE
// GUI environment, a page served from webview-ui/, message-loop pumping, and
// probes of what a closed web view might leave behind (processes, fds, X
// windows, X errors, log lines).

#include "webview/WebBrowserComponent.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace webview_test
{
// Everything the page sends and requests, as the native side saw it.
struct Recorder
{
    ~Recorder();

    int count (const juce::String& eventId) const;
    juce::var last (const juce::String& eventId) const;
    double lastTime (const juce::String& eventId) const;

    struct Event
    {
        juce::String id;
        juce::var payload;
        double receivedMs; // millisecond counter when its listener ran
    };
    std::vector<Event> events;
    juce::StringArray requests;
    std::atomic<int> addCalls { 0 };
    // Listeners, native functions and the provider must all run on the message thread.
    std::atomic<int> callsOffMessageThread { 0 };
    std::mutex workersLock;
    std::vector<std::thread> workers;
};

// Native integration as the editor sets it up: initialisation data, page
// events "pageStarted", "pong" and "fromFrame", native functions "add"
// (completes at once) and "addLater" (completes from a worker thread), and a
// provider serving webview-ui/ plus a generated "big.bin".
alc::WebBrowserComponent::Options makeOptions (std::shared_ptr<Recorder> recorder,
                                               bool keepPageLoadedWhenHidden = true);

// "length:checksum" of big.bin as the test page computes it.
juce::String bigResourceFingerprint();

class TestBrowser : public alc::WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    void pageFinishedLoading (const juce::String& url) override
    {
        finishedUrls.add (url);
        lastFinishedMs = juce::Time::getMillisecondCounterHiRes();
    }

    void openExternalLink (const juce::String& url) override
    {
        externalLinks.add (url);
        if (opensLinks)
            WebBrowserComponent::openExternalLink (url);
    }

    juce::StringArray finishedUrls, externalLinks;
    bool opensLinks = false; // hand links on to the system browser, as the plug-in does
    double lastFinishedMs = 0;
};

// A top-level window on the Xvfb screen.
class TestWindow : public juce::Component
{
public:
    void show();
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// Runs the message loop until done() or the liveness bound passes.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 30000, int sliceMs = 5);
void pumpFor (int milliseconds);

alc::WebBrowserComponent::EvaluationResult evaluateIn (alc::WebBrowserComponent& browser, const juce::String& script);

// Live (non-zombie) processes below this one. The test process is a child
// subreaper, so a helper's orphaned WebKit processes still count.
struct ProcessInfo
{
    pid_t pid;
    pid_t parent;
    char state;
    std::string name;
};
std::vector<ProcessInfo> liveDescendants();
std::string describe (const std::vector<ProcessInfo>& processes);
pid_t findHelperProcess();

// Whether a child X window (the embedded web view) shows inside the window.
bool hasViewableChildWindow (juce::Component& topLevel);

int countOpenFds();
// Windows directly below the root: this process's own, and other clients'
// (under a private Xvfb those are the helpers and WebKit's processes).
struct WindowCount
{
    int own = 0;
    int foreign = 0;
};
WindowCount countTopLevelWindows (juce::Component& ownWindow);
int countLogLines (const juce::String& fragment);

// Moves the pointer there and clicks, like a user, without holding the
// message thread (XTest); false when there is no X server to click on.
bool clickOnScreen (juce::Point<int> screenPosition);

// Writes the whole screen into the test-artefacts folder.
void saveScreenshot (const juce::String& fileName);

// Counts X errors that reach the process's handler while it exists.
class ScopedXErrorCounter
{
public:
    ScopedXErrorCounter();
    ~ScopedXErrorCounter();
    int count() const;

private:
    void* previous = nullptr;
};
} // namespace webview_test
