#pragma once

#include "bridge/PageBridge.h"
#include "bridge/PageVocabulary.h"
#include "diagnostics/DiagLog.h"
#include "renders/LoadFailure.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace alc
{
// What the poll remembers between ticks. One per editor, so a newly opened
// editor reports the library and seeding news to its page again.
struct PollState
{
    bool libraryReadyLogged = false;
    bool splashDismissed = false;
    bool seedingCompleteEmitted = false;
    double playRequestMs = 0.0; // millisecond counter of the pending play request; 0 = none
    juce::String pendingTrackId;
    bool audioOutputReported = true; // the page assumes audio is processed until told otherwise
    // The volume change count the page's slider is known to follow: the page
    // starts from the volume in its initial state.
    juce::uint32 volumeChangesShown = 0;
    bool pageShownVolume = false;
};

using PageEventSender = std::function<void (const juce::Identifier& name, const juce::var& payload)>;

struct PollInputs
{
    bool seedingComplete = false;
    double nowMs = 0.0; // Time::getMillisecondCounterHiRes()
    double startupBaselineMs = 0.0; // for the "rel_ms" of the log lines
    juce::uint32 volumeChanges = 0; // the instance's count of volume parameter changes
    float volume = 0.0f; // the volume parameter's plain value
};

// One editor tick: turns the controller's news into events for the page, in
// a fixed order. Every flag is taken with an exchange, so each setting gives
// exactly one event. A reload request (a tempo change while a preview plays)
// goes to reload, which may be empty; the request is taken either way.
//
// A preview whose host has stopped calling blocks is stopped here first, so
// no progress is sent for it; the page hears whether audio is processed
// ("audioOutputChanged") when it is not, once it shows itself, and on every
// change after. The volume parameter's changes reach the page as they
// happen once it shows itself; a page that starts over (its initial state
// then old) gets the current volume once it shows itself again.
template <typename Controller>
void pollProcessorState (PollState& state,
                         Controller& controller,
                         const PollInputs& in,
                         const PageEventSender& send,
                         const std::function<void (int bpm)>& reload = {})
{
    const auto relMs = in.nowMs - in.startupBaselineMs;

    if (! state.libraryReadyLogged && in.seedingComplete)
    {
        state.libraryReadyLogged = true;
        diagLog ("[STARTUP] libraryReady_emitted rel_ms=%.1f", relMs);
    }

    if (! state.seedingCompleteEmitted && state.splashDismissed && in.seedingComplete)
    {
        state.seedingCompleteEmitted = true;
        send (page::toPage::seedingComplete, {});
        diagLog ("[STARTUP] seedingComplete_emitted rel_ms=%.1f", relMs);
    }

    if (! state.splashDismissed && state.pageShownVolume)
    {
        state.pageShownVolume = false;
        state.volumeChangesShown = in.volumeChanges - 1;
    }
    else if (state.splashDismissed)
    {
        state.pageShownVolume = true;
        if (in.volumeChanges != state.volumeChangesShown)
        {
            state.volumeChangesShown = in.volumeChanges;
            auto* volume = new juce::DynamicObject();
            volume->setProperty ("volume", volumeForPage (in.volume));
            send (page::toPage::volumeChanged, juce::var (volume));
        }
    }

    controller.releaseRetiredRender();
    controller.stopIfNotProcessing();

    if (const bool processing = controller.isAudioProcessing();
        state.splashDismissed && processing != state.audioOutputReported)
    {
        state.audioOutputReported = processing;
        auto* output = new juce::DynamicObject();
        output->setProperty ("active", processing);
        send (page::toPage::audioOutputChanged, juce::var (output));
        diagLog ("[PLAY-CHAIN] audio output %s", processing ? "processing" : "not processing");
    }

    if (controller.isPlaying())
    {
        auto* progress = new juce::DynamicObject();
        progress->setProperty ("progress", controller.getProgress());
        send (page::toPage::playbackProgress, juce::var (progress));
    }

    if (controller.takePlaybackStopped())
        send (page::toPage::playbackStopped, {});

    if (controller.takePlaybackStarted())
    {
        send (page::toPage::playbackStarted, {});

        if (state.playRequestMs > 0.0)
        {
            auto* latency = new juce::DynamicObject();
            latency->setProperty ("trackId", state.pendingTrackId);
            latency->setProperty ("loadMs", juce::roundToInt (in.nowMs - state.playRequestMs));
            latency->setProperty ("cacheHit", controller.lastLoadWasCacheHit());
            latency->setProperty ("prefetchHit", controller.lastLoadWasPrefetchHit());
            send (page::toPage::trackPlayLatency, juce::var (latency));
            state.playRequestMs = 0.0;
            state.pendingTrackId.clear();
        }
    }

    juce::String trackId;

    if (auto reason = LoadFailure::none; controller.takeLoadFailed (trackId, reason))
    {
        auto* failed = new juce::DynamicObject();
        failed->setProperty ("trackId", trackId);
        failed->setProperty ("reason", juce::String (loadFailureName (reason)));
        send (page::toPage::audioLoadFailed, juce::var (failed));
    }

    if (int bpm = 0; controller.takeBpmChanged (bpm))
    {
        auto* changed = new juce::DynamicObject();
        changed->setProperty ("bpm", bpm);
        send (page::toPage::bpmChanged, juce::var (changed));
    }

    if (controller.takeBpmOutOfRange())
        send (page::toPage::bpmMismatch, {});

    if (int bpm = 0; controller.takeReloadRequest (bpm) && reload != nullptr)
        reload (bpm);
}
} // namespace alc
