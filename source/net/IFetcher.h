#pragma once

#include "net/CancelToken.h"

#include <juce_core/juce_core.h>

#include <string>

namespace alc
{
// One URL downloaded into memory, with the time each phase took.
struct FetchResult
{
    juce::MemoryBlock body; // empty unless ok
    double connectMs = 0.0; // start until the stream was open (lookup, connect, request, response headers)
    double ttfbMs = 0.0; // stream open until the first read that delivered data; 0 when none came
    double dlMs = 0.0; // first data until the body was complete; 0 when none came
    bool ok = false; // a non-empty body, received whole, neither cancelled nor stalled
};

// Downloads one URL with a plain GET on the caller's thread. Cancelling the
// token (from any thread) ends it promptly. Network failures give ok false,
// never an exception.
class IFetcher
{
public:
    virtual ~IFetcher() = default;
    virtual FetchResult fetch (const std::string& url, const CancelToken& cancel) = 0;
};
} // namespace alc
