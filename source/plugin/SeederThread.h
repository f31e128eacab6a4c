#pragma once

#include "plugin/KolvaneProcessor.h"

// Seeds the track cache with the bundle's free tracks once per instance, at
// low priority, then raises the processor's seedingComplete flag whatever the
// outcome. The processor's cancelSeeding flag stops it between chunks of a
// file copy, so stopping never has to kill it mid-copy.
class KolvaneProcessor::SeederThread final : public juce::Thread
{
public:
    SeederThread (std::atomic<bool>* seedingComplete, std::atomic<bool>* cancelSeeding, double startReferenceMs);
    ~SeederThread() override;

    void run() override;

    // Raises cancelSeeding and waits for run() to return: `timeoutMs`, then,
    // should a single write still be in progress, as long as it takes. The
    // thread is never terminated forcibly.
    void cancelAndWait (int timeoutMs);

private:
    std::atomic<bool>* seedingComplete;
    std::atomic<bool>* cancelSeeding;
    double startReferenceMs;

    JUCE_DECLARE_NON_COPYABLE (SeederThread)
};
