#pragma once

#include <deque>

namespace alc::webview
{
// How often a dead page process may be brought back: at most `count` times
// within any `windowMs`, so a page that kills its process on every load, or a
// helper that cannot start, does not turn into a loop.
class RestartBudget
{
public:
    RestartBudget (int countToAllow, double windowToUseMs) : count (countToAllow), windowMs (windowToUseMs) {}

    // Whether one more restart may happen now (and if so, counts it).
    bool tryTake (double nowMs)
    {
        while (! taken.empty() && nowMs - taken.front() >= windowMs)
            taken.pop_front();
        if ((int) taken.size() >= count)
            return false;
        taken.push_back (nowMs);
        return true;
    }

private:
    const int count;
    const double windowMs;
    std::deque<double> taken;
};
} // namespace alc::webview
