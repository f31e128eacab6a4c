// Prints the web view's start-up times, memory and bridge round trip. Figures
// only, nothing passes or fails; run by hand:
//   build/<dir>/tests/e2e/webview_figures

#include <gtest/gtest.h>

#include "WebViewTestSupport.h"

#include <algorithm>
#include <fstream>

namespace juce
{
// JUCE's Linux message loop step; blocks in poll() until something is ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace webview_test;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Proportional set size in kB, so that pages shared between the helper and
// WebKit's processes are counted once.
long pssKilobytes (pid_t pid)
{
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key)
    {
        if (key == "Pss:")
        {
            rollup >> value;
            return value;
        }
        rollup.ignore (1 << 16, '\n');
    }
    return 0;
}

TEST (WebViewFigures, StartupMemoryAndRoundTrip)
{
    TestWindow window;
    window.show();

    constexpr int starts = 5;
    std::vector<double> toFirstScript, toLoaded, roundTrips;
    long pss = 0;
    std::string pssDetail;

    for (int run = 0; run < starts; ++run)
    {
        auto recorder = std::make_shared<Recorder>();
        const auto spawned = now();
        auto browser = std::make_unique<TestBrowser> (makeOptions (recorder));
        window.addAndMakeVisible (*browser);
        browser->setBounds (window.getLocalBounds());
        browser->goToURL (alc::WebBrowserComponent::getResourceProviderRoot());

        ASSERT_TRUE (pumpUntil ([&] { return ! browser->finishedUrls.isEmpty(); }));
        toFirstScript.push_back (recorder->lastTime ("pageStarted") - spawned);
        toLoaded.push_back (browser->lastFinishedMs - spawned);

        if (run == starts - 1)
        {
            pumpFor (1000); // let the page settle before reading memory
            for (const auto& p : liveDescendants())
            {
                const auto kb = pssKilobytes (p.pid);
                pss += kb;
                pssDetail += " " + p.name + "=" + std::to_string (kb / 1024) + "MB";
            }

            for (int i = 0; i < 300; ++i)
            {
                const auto before = recorder->count ("pong");
                const auto sent = now();
                browser->emitEventIfBrowserIsVisible ("ping", i);
                // Wait in poll() as a host's run loop does (pumpUntil sleeps 1 ms when idle).
                while (recorder->count ("pong") == before)
                    juce::dispatchNextMessageOnSystemQueue (false);
                roundTrips.push_back (recorder->lastTime ("pong") - sent);
            }
        }

        browser.reset();
        pumpUntil ([] { return liveDescendants().empty(); });
    }

    std::printf ("spawn -> page's first script: median %.0f ms (%d starts)\n", median (toFirstScript), starts);
    std::printf ("spawn -> load finished:       median %.0f ms\n", median (toLoaded));
    std::printf ("helper + WebKit processes:    %ld MB PSS (%s )\n", pss / 1024, pssDetail.c_str());
    std::printf (
        "page -> native -> page:       median %.2f ms (%zu round trips)\n", median (roundTrips), roundTrips.size());
}
} // namespace
