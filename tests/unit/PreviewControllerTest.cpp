/*
 * Runs jobs, mailboxes and playback through a preview controller and checks what comes out at the
 * other end. Jobs that must be looked at in mid-run are parked on a gate: the job fulfils one
 * promise when it runs, then waits on a future that the test releases. The tests wait for that
 * first promise before they submit more, because a newer submission drops jobs that are still
 * queued. Job lambdas capture the tests' locals by reference, so a test has to see its jobs end
 * before it returns. The later tests swap the job thread for an audio thread or the message loop
 * and check that news crosses over once, with the latest value.
 */
#include "preview/PreviewController.h"
#include "support/AudioThreadChecks.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// A job that holds the pool's thread until released.
struct Gate
{
    std::promise<void> started;
    std::promise<void> open;
    // Has to stand after the promise it is taken from, since members are initialised in the order
    // they are declared.
    std::shared_future<void> opened { open.get_future().share() };
};

} // namespace

class PreviewControllerTest : public ::testing::Test
{
protected:
    // Runs a job that keeps the job thread until the gate opens, handing out
    // its cancellation predicate; returns once it runs.
    void holdTheJobThread (Gate& gate, std::function<bool()>& runningCancelled)
    {
        controller.addBackgroundJob (
            [&] (std::function<bool()> cancelled)
            {
                // A plain write without a lock. It comes before the promise is fulfilled, and the
                // caller waits on that promise, so the predicate is complete when the caller reads
                // it.
                runningCancelled = cancelled;
                gate.started.set_value();
                gate.opened.wait();
            });
        gate.started.get_future().wait();
    }

    void expectLaterJobsRunAsUsual()
    {
        // The job holds this promise by reference, so a dropped job would leave the wait below
        // hanging rather than break the promise. Getting an answer proves that the job ran, and
        // false that it was not born cancelled.
        std::promise<bool> laterCancelled;
        controller.addBackgroundJob ([&] (std::function<bool()> cancelled) { laterCancelled.set_value (cancelled()); });
        EXPECT_FALSE (laterCancelled.get_future().get());
    }

    // Declared before the controller built on it, so that it is destroyed after it.
    alc::PreviewEngine engine;
    alc::PreviewController controller { engine };
};

TEST_F (PreviewControllerTest, EachJobSupersedesAllOlderOnes)
{
    Gate gate;
    // Both flags start at the opposite of what is expected, so a first job that never ran would
    // fail the test.
    std::atomic<bool> firstCancelledBefore { true };
    std::atomic<bool> firstCancelledAfter { false };
    std::atomic<bool> secondRan { false };
    std::promise<bool> thirdCancelled;

    controller.addBackgroundJob (
        [&] (std::function<bool()> cancelled)
        {
            firstCancelledBefore = cancelled();
            gate.started.set_value();
            gate.opened.wait();
            firstCancelledAfter = cancelled();
        });
    // Without this wait the next submission could remove the first job from the queue before it
    // ran, and the gate would never report a start.
    gate.started.get_future().wait();

    controller.addBackgroundJob ([&] (std::function<bool()>) { secondRan = true; });
    controller.addBackgroundJob ([&] (std::function<bool()> cancelled) { thirdCancelled.set_value (cancelled()); });

    // One running, one waiting: each submission emptied the queue first.
    EXPECT_EQ (controller.getJobCount(), 2);

    gate.open.set_value();
    // The third job can run only after the first has left the job thread, so once it answers, the
    // first job's flags are final and the second has had its chance to run.
    EXPECT_FALSE (thirdCancelled.get_future().get());
    EXPECT_FALSE (firstCancelledBefore);
    EXPECT_TRUE (firstCancelledAfter);
    EXPECT_FALSE (secondRan);
}

TEST_F (PreviewControllerTest, AThrowingJobIsLoggedAndTheThreadCarriesOn)
{
    struct Case
    {
        // One case throws a standard exception, whose text must reach the log, the other an int,
        // which has no text to give.
        std::function<void()> thrower;
        const char* line;
    };

    for (const auto& c :
         { Case { [] { throw std::runtime_error ("render exploded"); }, "[PLAY-CHAIN] JOB EXCEPTION render exploded" },
           Case { [] { throw 42; }, "[PLAY-CHAIN] JOB UNKNOWN EXCEPTION" } })
    {
        SCOPED_TRACE (c.line);
        const testing_support::LogTail log;
        std::promise<void> nextRan;

        controller.addBackgroundJob ([&] (std::function<bool()>) { c.thrower(); });
        // Submitted only once the thrower has run, so it is not superseded.
        while (controller.getJobCount() > 0)
            std::this_thread::yield();
        controller.addBackgroundJob ([&] (std::function<bool()>) { nextRan.set_value(); });

        // That this job runs at all shows that the thread outlived the exception. The log is read
        // after it, when the thrower's line has been written.
        nextRan.get_future().wait();
        EXPECT_TRUE (log.contains (c.line));
    }
}

TEST_F (PreviewControllerTest, CancelAllJobsSupersedesTheRunningJobDropsQueuedOnesAndWaitsWithinItsBound)
{
    Gate gate;
    std::function<bool()> runningCancelled;
    std::atomic<bool> queuedRan { false };

    holdTheJobThread (gate, runningCancelled);
    EXPECT_FALSE (runningCancelled());

    // A job that ignores its predicate is given up on at the time-out.
    EXPECT_FALSE (controller.cancelAllJobs (20));
    // The cancellation sticks although the wait timed out: the job still holds the thread, but its
    // predicate has turned true.
    EXPECT_TRUE (runningCancelled());

    controller.addBackgroundJob ([&] (std::function<bool()>) { queuedRan = true; });
    EXPECT_FALSE (controller.cancelAllJobs (20));
    // Just the held job is left. The queued one was removed even though the call returned false
    // for the job it could not end.
    EXPECT_EQ (controller.getJobCount(), 1);

    gate.open.set_value();
    // The bound is an upper limit, not a delay: the gate is open, so the call returns as soon as
    // the job ends. With no job left, the flag checked next can no longer change.
    EXPECT_TRUE (controller.cancelAllJobs (5000));
    EXPECT_FALSE (queuedRan);

    // Jobs submitted afterwards run as usual.
    expectLaterJobsRunAsUsual();
}

TEST_F (PreviewControllerTest, TheUsersStopDropsEveryLoadStillToComeWithoutWaiting)
{
    Gate gate;
    std::function<bool()> runningCancelled;
    std::atomic<bool> queuedRan { false };

    holdTheJobThread (gate, runningCancelled);
    controller.addBackgroundJob ([&] (std::function<bool()>) { queuedRan = true; });
    controller.requestReload (140); // a tempo change while it played

    controller.stopAndDropPendingLoads(); // returns while the running job still holds the thread

    EXPECT_TRUE (runningCancelled());
    int bpm = 0;
    // The reload request for 140 was posted before the stop and has been discarded with the queued
    // job, so no reload can start the preview again.
    EXPECT_FALSE (controller.takeReloadRequest (bpm));

    gate.open.set_value();
    EXPECT_TRUE (controller.cancelAllJobs (5000));
    EXPECT_FALSE (queuedRan);

    expectLaterJobsRunAsUsual();
}

TEST (PreviewControllerLifetime, DestructionCancelsTheRunningJob)
{
    alc::PreviewEngine engine;
    // Held by pointer so that the test picks the moment of destruction while the job is still
    // running.
    auto controller = std::make_unique<alc::PreviewController> (engine);
    std::promise<void> started;
    std::atomic<bool> sawCancel { false };

    controller->addBackgroundJob (
        [&] (std::function<bool()> cancelled)
        {
            started.set_value();
            // The predicate is the sole way out of this loop. A destructor that waited without
            // cancelling would hang here.
            while (! cancelled())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            sawCancel = true;
        });
    started.get_future().wait();

    controller.reset();
    // Holds right after the reset only because the destructor waits for the job to finish. The job
    // also writes to locals of this test, which would be gone if it ran on.
    EXPECT_TRUE (sawCancel);
}

TEST_F (PreviewControllerTest, MailboxesKeepOnlyTheLatestValue)
{
    struct Case
    {
        const char* name;
        // Each mailbox is reduced to a post and a take, so that the same checks run on both.
        std::function<void (int)> produce;
        std::function<bool (int&)> take;
    };

    for (const auto& c : { Case { "tempo change",
                                  [&] (int v) { controller.notifyHostBpm (v); },
                                  [&] (int& v) { return controller.takeBpmChanged (v); } },
                           Case { "reload request",
                                  [&] (int v) { controller.requestReload (v); },
                                  [&] (int& v) { return controller.takeReloadRequest (v); } } })
    {
        SCOPED_TRACE (c.name);
        // A value that is never posted, so an empty take that wrote to its argument would show.
        int value = -1;
        EXPECT_FALSE (c.take (value));
        EXPECT_EQ (value, -1) << "untouched when nothing waits";

        c.produce (100);
        c.produce (130);
        // 130 has replaced 100 before anybody looked. This take empties the mailbox, so the next
        // one finds nothing.
        EXPECT_TRUE (c.take (value));
        EXPECT_EQ (value, 130);
        EXPECT_FALSE (c.take (value));
    }

    EXPECT_FALSE (controller.takeBpmOutOfRange());
    controller.flagBpmOutOfRange();
    controller.flagBpmOutOfRange();
    // A flag without a value: two raises before a take count as one.
    EXPECT_TRUE (controller.takeBpmOutOfRange());
    EXPECT_FALSE (controller.takeBpmOutOfRange());

    juce::String track = "untouched";
    EXPECT_FALSE (controller.takeLoadFailed (track));
    EXPECT_EQ (track, "untouched");
    controller.reportLoadFailed ("track-a");
    controller.reportLoadFailed ("track-b");
    EXPECT_TRUE (controller.takeLoadFailed (track));
    EXPECT_EQ (track, "track-b");
    EXPECT_FALSE (controller.takeLoadFailed (track));
}

// Producer and poll on their own threads (run under ThreadSanitizer): the poll
// never sees a value go backwards, and the last one always arrives.
TEST_F (PreviewControllerTest, MailboxesCrossThreadsWithoutLosingTheLatest)
{
    constexpr int last = 20000;
    std::atomic<bool> done { false };

    std::thread audio (
        [&]
        {
            for (int bpm = 1; bpm <= last; ++bpm)
            {
                controller.notifyHostBpm (bpm);
                controller.reportLoadFailed (juce::String (bpm));
            }
            done = true;
        });

    int seen = 0;
    bool consistent = true;

    for (;;)
    {
        // Read before the mailboxes, not after. If it is true, the last post came earlier, so the
        // take below is sure to find it. Read afterwards, a value posted between take and check
        // could be lost.
        const bool finished = done;
        int bpm = 0;
        juce::String track;

        if (controller.takeBpmChanged (bpm))
        {
            // Values may be skipped but must not fall: 5 then 9 is fine, 9 then 5 is not.
            consistent = consistent && bpm >= seen;
            seen = bpm;
        }

        // A report never arrives without its track.
        if (controller.takeLoadFailed (track))
            consistent = consistent && track.getIntValue() > 0;

        if (finished && ! controller.takeBpmChanged (bpm))
            break;
    }

    audio.join();
    EXPECT_TRUE (consistent);
    EXPECT_EQ (seen, last);
}

TEST_F (PreviewControllerTest, ForwardsPlaybackStateToTheEngine)
{
    engine.prepare (48000.0, 512);
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (2, 9600);
    render->buffer.clear();
    render->loopLength = 9600;
    // Has to equal the rate given to prepare, or the engine refuses the render.
    render->sampleRate = 48000;
    engine.installRender (std::move (render), { { 120, "render-120" } });

    juce::AudioBuffer<float> out (2, 512);
    EXPECT_FALSE (controller.takePlaybackStarted());
    engine.renderBlock (out, nullptr, 120.0);
    EXPECT_TRUE (controller.takePlaybackStarted());
    EXPECT_TRUE (controller.isPlaying());
    // One block of 512 frames in a loop of 9600 is a progress of about 0.053.
    EXPECT_DOUBLE_EQ (controller.getProgress(), 512.0 / 9600.0);
    EXPECT_TRUE (controller.getWaveformPeaks().empty());

    controller.stop();
    // Six blocks are 3072 frames, more than the 2400 of the 50 ms fade-out, so the stop is
    // complete afterwards.
    for (int n = 0; n < 6; ++n)
        engine.renderBlock (out, nullptr, 120.0);

    EXPECT_FALSE (controller.isPlaying());
    EXPECT_TRUE (controller.takePlaybackStopped());
    EXPECT_FALSE (controller.takePlaybackStopped());
    EXPECT_FALSE (controller.lastLoadWasCacheHit());
    EXPECT_FALSE (controller.lastLoadWasPrefetchHit());
    controller.releaseRetiredRender();
}

// The page hears of a start, a stop and a failure when they happen: the
// preview's news wakes the message thread, and no timer polls here. Raised on
// the audio thread, it neither allocates nor locks.
TEST (PreviewNews, StartsStopsAndFailuresWakeTheMessageThreadWhenTheyHappen)
{
    // Makes this thread the message thread. Declared first so that it outlives the engine and
    // controller.
    const juce::ScopedJuceInitialiser_GUI juce;
    alc::PreviewEngine engine;
    alc::PreviewController controller { engine };

    std::vector<std::string> heard;
    double lastHeardMs = 0.0;
    // The news carries no content, so the listener empties each mailbox to learn what happened.
    // The address of the vector serves as the key under which it is later removed.
    controller.getNews().listen (&heard,
                                 [&]
                                 {
                                     lastHeardMs = juce::Time::getMillisecondCounterHiRes();
                                     if (controller.takePlaybackStarted())
                                         heard.push_back ("started");
                                     if (controller.takePlaybackStopped())
                                         heard.push_back ("stopped");
                                     if (juce::String id; controller.takeLoadFailed (id))
                                         heard.push_back ("failed " + id.toStdString());
                                 });
    // The listener runs on this very thread, so waiting means running the message loop: up to 400
    // slices of 5 ms, about two seconds, before giving up.
    const auto messagesUntilHeard = [&] (size_t count)
    {
        for (int i = 0; i < 400 && heard.size() < count; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return heard.size() >= count;
    };

    engine.prepare (48000.0, 512);
    auto render = std::make_unique<alc::LoadedRender>();
    render->buffer.setSize (2, 9600);
    render->buffer.clear();
    render->loopLength = 9600;
    render->sampleRate = 48000;
    ASSERT_TRUE (engine.installRender (std::move (render), { { 120, "render-120" } }));

    juce::AudioBuffer<float> out (2, 512);
    testing_support::AudioThreadCounts counts;
    double blockMs = 0.0;
    std::thread audio (
        [&]
        {
            const testing_support::AudioThreadScope scope (counts);
            engine.renderBlock (out, nullptr, 120.0);
            blockMs = juce::Time::getMillisecondCounterHiRes();
        });
    // The join makes the counts and the time written by the thread readable here without atomics.
    audio.join();
    EXPECT_TRUE (counts.isClean()) << counts.allocs << " allocations, " << counts.mutexLocks << " locks";
    ASSERT_TRUE (messagesUntilHeard (1));
    EXPECT_EQ (heard, std::vector<std::string> { "started" });
    std::printf ("[ figures  ] first block -> message thread: %.2f ms\n", lastHeardMs - blockMs);

    controller.stopAndDropPendingLoads();
    ASSERT_TRUE (messagesUntilHeard (2));
    EXPECT_EQ (heard.back(), "stopped");

    controller.addBackgroundJob ([&] (std::function<bool()>)
                                 { controller.reportLoadFailed ("track-x", alc::LoadFailure::unreachable); });
    ASSERT_TRUE (messagesUntilHeard (3));
    EXPECT_EQ (heard.back(), "failed track-x");

    // Nothing more to hear: the listener is not called again.
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (heard.size(), 3u);

    // A second window takes the news over; the first one's going leaves it so.
    int secondHeard = 0;
    controller.getNews().listen (&secondHeard, [&] { ++secondHeard; });
    controller.getNews().stopListening (&heard);
    controller.getNews().raise();
    for (int i = 0; i < 400 && secondHeard == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (secondHeard, 1);
    EXPECT_EQ (heard.size(), 3u);
    // Removed before the counter that the listener refers to goes out of scope, which happens
    // before the controller is destroyed.
    controller.getNews().stopListening (&secondHeard);
}
