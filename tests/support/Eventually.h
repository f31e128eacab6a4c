#pragma once

#include <chrono>
#include <thread>

namespace testing_support
{
// Polls until done() holds, for conditions that another thread makes true;
// false once timeout has passed. A time-out only tells "stuck" from "done":
// keep it generous, loaded machines are slow.
template <typename Predicate>
bool eventually (Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace testing_support
