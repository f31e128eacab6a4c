/*
 * Feeds one budget a rising series of times, so each answer depends on the grants before it.
 */
#include "webview/RestartBudget.h"

#include <gtest/gtest.h>

// Three within any minute: the fourth waits until the first is a minute old.
TEST (RestartBudget, AllowsThreeWithinAnyMinute)
{
    alc::webview::RestartBudget budget (3, 60000.0);
    struct Step
    {
        double atMs;
        bool allowed;
    };
    // Refusals cost nothing: had 30000 and 59999 counted, 60000 would fail too. 60005 fails
    // because the grant at 10 is 59995 old.
    for (const auto& step : { Step { 0, true },
                              Step { 10, true },
                              Step { 20000, true },
                              Step { 30000, false },
                              Step { 59999, false },
                              Step { 60000, true },
                              Step { 60005, false },
                              Step { 80000, true },
                              Step { 200000, true } })
        EXPECT_EQ (budget.tryTake (step.atMs), step.allowed) << step.atMs;
}
