/*
 * A process-wide baseline in milliseconds from a high-resolution counter; the single atomic lets
 * one thread reset it while others read, and it starts at zero.
 */
#include "editor/StartupClock.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace alc
{
namespace
{
    std::atomic<double> baselineMs { 0.0 };
}

void resetStartupBaseline() noexcept { baselineMs.store (juce::Time::getMillisecondCounterHiRes()); }

double startupBaselineMs() noexcept { return baselineMs.load(); }

double msSinceStartupBaseline() noexcept { return juce::Time::getMillisecondCounterHiRes() - baselineMs.load(); }
} // namespace alc
