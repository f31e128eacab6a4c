#pragma once

#include "core/Defaults.h"
#include "preview/PreviewNews.h"
#include "preview/RenderHandover.h"
#include "preview/TransportWatch.h"
#include "renders/LoadedRender.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace alc
{
// The real-time player of preview loops. Plays the installed render on its own
// clock while the host is stopped and locked to the host's beat grid while it
// plays; crossfades between renders, fades in, fades out on stop, and applies
// the volume through a short ramp.
//
// renderBlock runs on the audio thread: it never waits, locks, allocates or
// frees. New renders reach it through a lock-free hand-over that it takes at
// the start of a block, so an install never costs it a block; the renders it
// lets go travel back the same way, to be freed by the loader's next install
// or the editor's poll.
class PreviewEngine
{
public:
    PreviewEngine();
    ~PreviewEngine();

    // Host thread, before processing starts or resumes. At a new rate a render
    // converted for the old one is let go rather than played at the wrong
    // speed and pitch: true then, and the caller loads it again.
    bool prepare (double newSampleRate, int newSamplesPerBlock);

    // Host thread: the host has released us and calls no block until it
    // prepares again. The preview stops (a stop as any other).
    void release() noexcept;

    // New gain target (limited to 0..1), reached by a 10 ms linear ramp; a
    // non-finite gain is ignored. It outlasts prepare and release. Any thread.
    void setVolume (float gain);

    // Any thread. The preview stops at once in the state the page reads
    // (isPlaying() turns false, and a playing preview raises the stopped
    // event); the audio thread fades it out over 50 ms. A stop that a newer
    // install follows is cancelled by it; one that comes later stands, and a
    // render published but not yet taken then never sounds.
    void requestStop() noexcept;

    // The same, but the page is not told: a new play request replaces the
    // preview it stops, and the page already shows the new one loading. An
    // unreported stop of an earlier preview is dropped with it. Message thread.
    void stopForNewRequest() noexcept;

    // Makes the next poll report a stop even when nothing played: the page's
    // own stop request is always answered.
    void announceStop() noexcept { announce (stoppedEvent); }

    // A stop was asked for and the audio thread has not finished it yet.
    bool isStopping() const noexcept { return stopRequests.load() != stopsHonoured.load(); }

    // Message thread. The host calls blocks: one came within the stall bound
    // (250 ms, or four blocks when they are longer) and no release since.
    bool isProcessing (juce::uint32 nowMs) const noexcept;

    // Message thread: when the host has stopped calling blocks, a preview that
    // plays, fades out or waits to be taken is stopped without a fade (the
    // audio thread, should it resume, plays nothing of it) and the page hears
    // of it if it thought it played. True when something was stopped.
    bool stopIfNotProcessing (juce::uint32 nowMs) noexcept;

    // Audio thread (the processor, after renderBlock): true once after a render
    // arrived converted for a rate the host had left, so it was not played;
    // the playing track then needs loading again.
    bool takeReloadWanted() noexcept { return reloadWanted.exchange (false); }

    // Audio thread: adds the preview to buffer (which the caller has cleared).
    // playHead may be null; hostBpm is the caller's last known tempo.
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, double hostBpm);

    double getSampleRate() const noexcept { return sampleRate.load(); }

    // Loader thread: makes render the playing one from the next block on
    // (crossfaded in when another plays, faded in otherwise) and remembers the
    // track's render map; a stop asked for before the install is cancelled by
    // it. Samples that are not finite become silence, absurdly loud ones are
    // limited. False, and nothing changes, when there is no render, it was
    // converted for a rate the host has left meanwhile, or cancelled (tested
    // here, after the stops it cancels are counted) is true.
    bool installRender (std::unique_ptr<LoadedRender> render,
                        const std::map<int, std::string>& trackRenders,
                        const std::function<bool()>& cancelled = {});

    bool isPlaying() const noexcept { return playing.load(); }

    // A render at the host's rate is installed or on its way to the audio
    // thread (none after a prepare at a new rate let it go).
    bool hasRender() const noexcept;
    double getProgress() const noexcept { return progress.load(); }

    // Each returns true once per event.
    bool takeStoppedEvent() noexcept { return stoppedEvent.exchange (false); }
    // Raised with every stopped and first-block event, from whichever thread
    // sets it (null: none). Set while no block runs.
    void setNews (PreviewNews* newsToRaise) noexcept { news.store (newsToRaise); }
    bool takeFirstBlockEvent() noexcept { return firstBlockEvent.exchange (false); }

    // Message thread: frees the renders the audio thread has let go.
    void releaseRetired() { handover.releaseRetired(); }

    std::map<int, std::string> copyRenders() const;

private:
    void applyVolumeTarget() noexcept;
    void announce (std::atomic<bool>& event) noexcept;
    bool fadeOutFinished() const noexcept;
    // True when the render taken starts from silence (nothing crossfades out).
    bool takeInstalledRender (int numSamples) noexcept;
    void letStaleRendersGo() noexcept;
    void finishStop() noexcept;
    uint32_t countStop() noexcept;
    bool cutPending() const noexcept;

    // The audio thread owns current and outgoing; everything else reaches
    // them through the hand-over.
    RenderHandover handover;
    std::unique_ptr<LoadedRender> current;
    std::unique_ptr<LoadedRender> outgoing;
    // The rate of current as the audio thread last left it, 0 for none.
    std::atomic<int> installedRate { 0 };
    // The audio thread's own view: a render sounds (or fades out).
    bool sounding = false;
    std::atomic<bool> reloadWanted { false };

    std::map<int, std::string> renders;
    juce::SpinLock stateLock;

    std::atomic<bool> playing { false };
    // A stop is pending while more were asked for than the audio thread has
    // carried out; an install cancels those asked for before it.
    std::atomic<uint32_t> stopRequests { 0 };
    std::atomic<uint32_t> stopsHonoured { 0 };
    std::atomic<uint32_t> stopsBeforeInstall { 0 };
    // The stop count up to which stops end without a fade (the host stopped
    // calling blocks); compared as a difference, so wrapping is harmless.
    std::atomic<uint32_t> cutThrough { 0 };
    // Millisecond counter of the last block, 0 for none since the release.
    std::atomic<juce::uint32> lastBlockMs { 0 };
    std::atomic<juce::uint32> stallBoundMs { 250 };
    std::atomic<int64_t> playPosition { 0 };
    std::atomic<bool> freeRunning { false };
    std::atomic<bool> stoppedEvent { false };
    std::atomic<double> progress { 0.0 };
    bool hostWasPlaying = false;
    bool fadeOutThisBlock = false;
    std::atomic<bool> firstBlockEvent { false };
    std::atomic<PreviewNews*> news { nullptr };
    juce::int64 fadeOutPosition = 0;

    using Ramp = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;
    Ramp gainRamp;
    Ramp crossfadeRamp;
    Ramp fadeRamp;

    // setVolume may run on any thread while the audio thread advances
    // gainRamp: the target crosses over here and is applied at the start of
    // each block, where the ramp starts from wherever the gain then is.
    std::atomic<float> volumeTarget { defaultVolume };

    // Written by prepare (host thread), read by the loader.
    std::atomic<double> sampleRate { 44100.0 };
    int samplesPerBlock = 512;
    TransportWatch transportWatch;

    JUCE_DECLARE_NON_COPYABLE (PreviewEngine)
    JUCE_DECLARE_NON_MOVEABLE (PreviewEngine)
};
} // namespace alc
