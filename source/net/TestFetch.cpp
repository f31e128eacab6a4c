#include "net/TestFetch.h"
#include "diagnostics/DiagLog.h"
#include "net/HttpFetcher.h"
#include "net/ModuleThreads.h"
#include "net/WorkSlots.h"

#include <atomic>
#include <system_error>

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

namespace
{
    // Test fetches are the page's own measurements: a few at a time is plenty,
    // and each holds a thread until the server
    // answers or the connection times out.
    constexpr int maxRunningTestFetches = 4;

    WorkSlots& testFetchSlots()
    {
        static WorkSlots slots { maxRunningTestFetches };
        return slots;
    }

    // Refusals come in bursts (a page calling in a loop): the first of each
    // burst is logged, not every one.
    std::atomic<bool> refusalLogged { false };

    void refuse (const juce::String& fetcherName, std::function<void (juce::var)>& completion, const char* why)
    {
        if (! refusalLogged.exchange (true))
            diagLog ("[NET] test fetch refused: %s", why);
        completion (testFetchAnswer ({}, fetcherName, 0.0));
    }
} // namespace

void startTestFetch (const juce::String& url,
                     const juce::String& fetcherName,
                     std::function<void (juce::var)> completion)
{
    if (url.isEmpty())
    {
        completion (testFetchEmptyUrlAnswer());
        return;
    }

    auto slot = testFetchSlots().tryTake();
    if (slot == nullptr)
    {
        refuse (fetcherName, completion, "too many running");
        return;
    }
    refusalLogged = false;

    auto& threads = ModuleThreads::instance();

    // The completion stays here until the thread exists, for the refusal.
    auto shared = std::make_shared<std::function<void (juce::var)>> (std::move (completion));
    try
    {
        threads.launch (
            [url = url.toStdString(), fetcherName, shared, slot = std::move (slot)]() mutable
            {
                const double start = juce::Time::getMillisecondCounterHiRes();
                // Never cancelled by the page; the module's unload ends it.
                const auto result = HttpFetcher().fetch (url, CancelToken());
                const double totalMs = juce::Time::getMillisecondCounterHiRes() - start;
                slot.reset();

                juce::MessageManager::callAsync ([shared, answer = testFetchAnswer (result, fetcherName, totalMs)]
                                                 { (*shared) (answer); });
            });
    }
    catch (const std::system_error& e)
    {
        refusalLogged = false;
        refuse (fetcherName, *shared, e.what());
    }
}
} // namespace alc
