#pragma once

#include "net/IFetcher.h"

#include <functional>

namespace alc
{
// The page's timed test fetch: the fetcher name is only echoed back. An empty URL
// is answered at once; otherwise the fetch runs on a thread of its own and the
// answer is posted to the message thread. At most four run at once: beyond
// them, or when no thread can be started, the call is answered at once as a
// failed fetch ({"ok": false, "fetcher", "totalMs": 0}). The thread owns copies of everything it
// uses, and is cancelled and joined if the module unloads before it ends.
void startTestFetch (const juce::String& url,
                     const juce::String& fetcherName,
                     std::function<void (juce::var)> completion);

// The answer objects, keys in the page's order.
juce::var testFetchEmptyUrlAnswer();
juce::var testFetchAnswer (const FetchResult& result, const juce::String& fetcherName, double totalMs);
} // namespace alc
