/*
 * Runs one fetch, times it and reports the outcome as a dynamic object through a callback. The
 * work runs on a module thread with the unload flag as its cancel flag; the answer is built on
 * that thread and handed to the message thread, where the completion runs.
 */
#include "net/TestFetch.h"
#include "net/JuceFetcher.h"
#include "net/ModuleThreads.h"

#include <juce_events/juce_events.h>

namespace alc
{
juce::var testFetchEmptyUrlAnswer()
{
    // juce::var takes a counted reference, so the object is freed with the last var that holds it.
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("ok", false);
    answer->setProperty ("error", "empty_url");
    return juce::var (answer);
}

juce::var testFetchAnswer (const FetchResult& result, const juce::String& fetcherName, double totalMs)
{
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("ok", result.ok);
    answer->setProperty ("fetcher", fetcherName);
    if (result.ok)
    {
        answer->setProperty ("connectMs", result.connectMs);
        answer->setProperty ("ttfbMs", result.ttfbMs);
        answer->setProperty ("dlMs", result.dlMs);
        answer->setProperty ("totalMs", totalMs);
        answer->setProperty ("bytes", (juce::int64) result.body.getSize());
    }
    else
    {
        answer->setProperty ("totalMs", totalMs);
    }
    return juce::var (answer);
}

void startTestFetch (const juce::String& url,
                     const juce::String& fetcherName,
                     std::function<void (juce::var)> completion)
{
    if (url.isEmpty())
    {
        // Runs on the caller's thread before this function returns, unlike the answer to a real
        // fetch.
        completion (testFetchEmptyUrlAnswer());
        return;
    }

    auto& threads = ModuleThreads::instance();
    // Never raised by the page; raised only when the module unloads, so that a
    // slow server cannot hold the host's unload up for the stream's time-outs.
    auto cancelFlag = threads.unloadFlag();

    threads.launch (
        [url = url.toStdString(), fetcherName, completion = std::move (completion), cancelFlag]() mutable
        {
            // The total also covers building the fetcher, so it can exceed the sum of the stage
            // times.
            const double start = juce::Time::getMillisecondCounterHiRes();
            const auto result = JuceFetcher().fetch (url, cancelFlag);
            const double totalMs = juce::Time::getMillisecondCounterHiRes() - start;

            juce::MessageManager::callAsync (
                [completion = std::move (completion), answer = testFetchAnswer (result, fetcherName, totalMs)]
                { completion (answer); });
        });
}
} // namespace alc
