/*
 * Keeps the flag and the list of blocked waits under one mutex, so that a cancel and a
 * registration never miss each other: whichever takes the lock second sees what the first one did.
 */
#include "net/CancelToken.h"

#include <algorithm>

namespace alc
{
CancelToken::CancelToken() : state (std::make_shared<CancelTokenState>()) {}

void CancelToken::cancel() const
{
    const std::lock_guard lock (state->mutex);
    state->cancelled.store (true);
    for (const auto& [wake, context] : state->waits)
        wake (context);
}

CancelToken::Wake::Wake (const CancelToken& token, Function wake, void* contextToWake)
    : state (token.state), function (wake), context (contextToWake)
{
    const std::lock_guard lock (state->mutex);
    state->waits.emplace_back (function, context);
    if (state->cancelled.load())
        function (context);
}

CancelToken::Wake::~Wake()
{
    const std::lock_guard lock (state->mutex);
    auto& waits = state->waits;
    // Equal pairs are interchangeable, so removing the first match leaves the right number
    // registered.
    const auto found = std::find (waits.begin(), waits.end(), std::make_pair (function, context));
    if (found != waits.end())
        waits.erase (found);
}
} // namespace alc
