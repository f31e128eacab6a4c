/*
 * Runs the seeding of free tracks on a thread of its own and reports its end through a flag shared
 * with the processor. run() hands the cancel flag to the seeder, and cancelAndWait raises that
 * flag before it waits.
 */
#include "plugin/SeederThread.h"

#include "diagnostics/DiagLog.h"
#include "library/LibrarySeeder.h"

#include <exception>

KolvaneProcessor::SeederThread::SeederThread (std::atomic<bool>* complete, std::atomic<bool>* cancel, double startMs)
    : juce::Thread ("ZarnuSeeder"), seedingComplete (complete), cancelSeeding (cancel), startReferenceMs (startMs)
{
}

// After an earlier cancelAndWait the thread has already ended, so this second call returns at
// once.
KolvaneProcessor::SeederThread::~SeederThread() { cancelAndWait (5000); }

void KolvaneProcessor::SeederThread::run()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    alc::diagLog ("[STARTUP] seed_started rel_to_proc_ctor_ms=%.1f", started - startReferenceMs);

    bool ok = false;
    // A caught exception leaves ok false, and the completion flag is still raised below.
    try
    {
        ok = alc::seedFreeTracks (*cancelSeeding);
    }
    catch (const std::exception& e)
    {
        alc::diagLog ("[SEED] exception: %.200s", e.what());
    }

    seedingComplete->store (true);

    const auto now = juce::Time::getMillisecondCounterHiRes();
    alc::diagLog ("[STARTUP] seed_completed rel_to_proc_ctor_ms=%.1f duration_ms=%.1f ok=%d",
                  now - startReferenceMs,
                  now - started,
                  ok ? 1 : 0);
}

void KolvaneProcessor::SeederThread::cancelAndWait (int timeoutMs)
{
    // seedFreeTracks is given only this flag, so the thread's own exit signal would not stop a
    // copy.
    cancelSeeding->store (true);
    signalThreadShouldExit();
    if (waitForThreadToExit (timeoutMs))
        return;

    alc::diagLog ("[SEED] still writing after %d ms; waiting for the write in progress", timeoutMs);
    waitForThreadToExit (-1);
}
