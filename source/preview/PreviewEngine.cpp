#include "preview/PreviewEngine.h"

#include "core/Defaults.h"
#include "diagnostics/DiagnosticLog.h"

#include <algorithm>
#include <cmath>

namespace alc
{
namespace
{
    // A loop is 32 beats (eight bars of four): the phase of a musical position
    // is where it falls within the current 32-beat cycle, in [0, 1).
    double loopPhase (double quarterNotes) noexcept
    {
        auto r = std::fmod (quarterNotes, 32.0);

        if (r < 0.0)
            r += 32.0;

        const auto phase = r / 32.0;
        return phase < 1.0 ? phase : 0.0;
    }

    // Linear interpolation at a real read position w in [0, length).
    float readInterpolated (const float* src, double w, juce::int64 length) noexcept
    {
        const auto j = static_cast<juce::int64> (w) % length;
        const auto next = (j + 1) % length;
        const auto frac = static_cast<float> (w - std::floor (w));
        return src[j] + frac * (src[next] - src[j]);
    }

    // JUCE 7's SmoothedValue restarts a ramp on any inexact difference; an
    // approximately equal target leaves the ramp alone.
    template <typename RampType>
    void setRampTarget (RampType& ramp, double value) noexcept
    {
        if (! juce::approximatelyEqual (value, ramp.getTargetValue()))
            ramp.setTargetValue (value);
    }

    // No real audio comes near this (+120 dBFS); below it no sum of two
    // weighted samples can overflow, so every sample we write is finite.
    constexpr float loudestSample = 1.0e6f;

    // A decoded file may hold NaN, infinities or absurd values (a float WAV
    // written by a faulty tool, a crafted stream): silence them before the
    // audio thread ever reads them.
    void makeSamplesFinite (juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* samples = buffer.getWritePointer (c);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (std::abs (samples[i]) <= loudestSample))
                    samples[i] = std::isfinite (samples[i]) ? std::copysign (loudestSample, samples[i]) : 0.0f;
        }
    }
} // namespace

PreviewEngine::PreviewEngine() { formatManager.registerBasicFormats(); }

PreviewEngine::~PreviewEngine() = default;

void PreviewEngine::prepare (double newSampleRate, int newSamplesPerBlock)
{
    const auto oldRate = sampleRate.load();
    const auto oldBlock = samplesPerBlock;
    sampleRate = newSampleRate;
    samplesPerBlock = newSamplesPerBlock;

    diagLog ("[PREPARE] sampleRate: " + juce::String (oldRate) + " -> " + juce::String (newSampleRate)
             + ", samplesPerBlock: " + juce::String (oldBlock) + " -> " + juce::String (newSamplesPerBlock));

    // The loader may be installing at this moment: the render pointers and the
    // two ramps that an install resets are taken under the buffer lock.
    int loadedRate = 0;
    {
        const juce::SpinLock::ScopedLockType lock (bufferLock);

        if (current != nullptr)
            loadedRate = current->sampleRate;

        crossfadeRamp.reset (static_cast<int> (std::floor (newSampleRate * crossfadeSeconds)));
        crossfadeRamp.setCurrentAndTargetValue (1.0);
        fadeRamp.reset (static_cast<int> (std::floor (newSampleRate * stopFadeSeconds)));
        fadeRamp.setCurrentAndTargetValue (1.0);
    }

    // The render keeps playing at its own rate until the next load replaces it.
    if (std::abs (oldRate - newSampleRate) > 1.0 && loadedRate != 0)
        diagLog ("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=" + juce::String (loadedRate)
                 + ", New host SR=" + juce::String (newSampleRate));

    transportWatch.srMismatchLogged = false;

    gainRamp.reset (static_cast<int> (std::floor (newSampleRate * volumeRampSeconds)));
    gainRamp.setCurrentAndTargetValue (static_cast<double> (defaultVolume));
    volumeTarget.store (defaultVolume);
}

void PreviewEngine::setVolume (float gain)
{
    // jlimit lets NaN through, and one NaN gain would silence the host's bus.
    if (std::isfinite (gain))
        volumeTarget.store (juce::jlimit (0.0f, 1.0f, gain));
}

void PreviewEngine::requestStop() { stopRequested.store (true); }

void PreviewEngine::applyVolumeTarget() noexcept
{
    setRampTarget (gainRamp, static_cast<double> (volumeTarget.load()));
}

bool PreviewEngine::fadeOutFinished() const noexcept
{
    // Finished means the ramp has reached 0, not merely that it is idle: a stop
    // raised after this block's fade check must still fade in the next block.
    return ! fadeRamp.isSmoothing() && fadeRamp.getTargetValue() <= 0.0;
}

PreviewEngine::LoopView PreviewEngine::LoopView::of (const LoadedRender* render) noexcept
{
    if (render == nullptr)
        return {};

    // Clamped to what the buffer holds, so a malformed render cannot make us
    // read past its end.
    LoopView view;
    view.channels = render->buffer.getArrayOfReadPointers();
    view.length = std::min (render->loopLength, static_cast<juce::int64> (render->buffer.getNumSamples()));
    view.numChannels = std::min (render->numChannels, render->buffer.getNumChannels());
    view.sampleRate = render->sampleRate;
    return view;
}

void PreviewEngine::renderBlock (juce::AudioBuffer<float>& buffer, const TransportSnapshot& transport, double hostBpm)
{
    applyVolumeTarget();

    if (! playing.load() && ! stopRequested.load())
        return;

    const int numSamples = buffer.getNumSamples();

    // Before the lock, so that a skipped block still counts as the first.
    if (firstBlockPending.exchange (false))
    {
        firstBlockEvent.store (true);
        diagLog ("[PLAY-CHAIN] firstBlock (win) | numSamples=%d", numSamples);
    }

    const juce::SpinLock::ScopedTryLockType lock (bufferLock);

    if (! lock.isLocked())
    {
        DiagnosticLog::instance().append ("[SPINLOCK_FAIL] processBlock skipped — buffer lock busy");
        return;
    }

    if (current == nullptr || current->buffer.getNumSamples() == 0)
        return;

    if (stopRequested.load())
        setRampTarget (fadeRamp, 0.0);

    const auto incoming = LoopView::of (current.get());
    if (! incoming.isPlayable())
        return;

    const auto clock = followTransport (transport, hostBpm, incoming);
    transportWatch.update (clock.synced,
                           freeRunning.load(),
                           clock.ppq,
                           clock.bpm,
                           incoming.sampleRate,
                           sampleRate,
                           numSamples,
                           samplesPerBlock);

    const auto endPosition = mixBlock (buffer, clock, incoming, LoopView::of (outgoing.get()));
    finishBlock (numSamples, clock, incoming.length, endPosition);
}

PreviewEngine::BlockClock
    PreviewEngine::followTransport (const TransportSnapshot& transport, double hostBpm, const LoopView& loop) noexcept
{
    BlockClock clock;
    clock.bpm = transport.hasBpm ? transport.bpm : hostBpm;

    if (transport.hasPosition && transport.isPlaying)
    {
        if (! hostWasPlaying)
        {
            // Fade this block out and pick up the host's phase in the next
            // one, rather than jump mid-waveform.
            hostWasPlaying = true;
            fadeOutThisBlock = true;
            DiagnosticLog::instance().append ("[FADE] shouldFadeOutThisBuffer started (host transport START)");
        }
        else
        {
            clock.synced = true;
            clock.ppq = transport.hasPpq ? transport.ppq : 0.0;
        }
        freeRunning.store (false);
    }
    else if (transport.hasPosition)
    {
        hostWasPlaying = false;

        if (! freeRunning.load())
        {
            // The host stopped after synced play: carry on from its phase on
            // our own clock and fade out from the next block.
            const auto phase = loopPhase (transport.hasPpq ? transport.ppq : 0.0);
            playPosition.store (static_cast<int64_t> (static_cast<double> (loop.length) * phase));
            freeRunning.store (true);
            stopRequested.store (true);
            DiagnosticLog::instance().append ("[FADE] host STOP — graceful fade-out");
        }
    }

    clock.beatsPerSample = clock.bpm / (static_cast<double> (loop.sampleRate) * 60.0);
    return clock;
}

// The views and the clock come by value: copies that the ramps' stores
// cannot alias, so the loop keeps them in registers. The loop is compiled
// once for each way of reading the loops, so no sample pays for the choice.
juce::int64 PreviewEngine::mixBlock (juce::AudioBuffer<float>& buffer,
                                     BlockClock clock,
                                     LoopView incoming,
                                     LoopView leaving) noexcept
{
    return clock.synced ? mixBlockAs<true> (buffer, clock, incoming, leaving)
                        : mixBlockAs<false> (buffer, clock, incoming, leaving);
}

template <bool synced>
juce::int64 PreviewEngine::mixBlockAs (juce::AudioBuffer<float>& buffer,
                                       BlockClock clock,
                                       LoopView incoming,
                                       LoopView leaving) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numOutputs = buffer.getNumChannels();
    auto* const* destination = (numSamples > 0 && numOutputs > 0) ? buffer.getArrayOfWritePointers() : nullptr;
    const bool leavingAudible = leaving.isPlayable();
    const bool fadeForTransportStart = fadeOutThisBlock;
    const auto leavingStart = fadeOutPosition;
    auto freePosition = static_cast<juce::int64> (playPosition.load());

    for (int i = 0; i < numSamples; ++i)
    {
        // While synced both loops read at the host's beat (the same phase in
        // each), otherwise at our own running position.
        double phase = 0.0;
        double incomingReadPosition = 0.0;
        juce::int64 incomingIndex = 0;

        if constexpr (synced)
        {
            phase = loopPhase (static_cast<double> (i) * clock.beatsPerSample + clock.ppq);
            incomingReadPosition = phase * static_cast<double> (incoming.length);
        }
        else
        {
            incomingIndex = freePosition % incoming.length;
            ++freePosition;
        }

        const auto gain = static_cast<float> (gainRamp.getNextValue());
        const auto crossfade = static_cast<float> (crossfadeRamp.getNextValue());
        const auto stopFade = static_cast<float> (fadeRamp.getNextValue());

        // Equal-power crossfade while the previous render is still audible.
        const bool mixing = leavingAudible && crossfade < 1.0f;
        const float leavingWeight = mixing ? std::cos (crossfade * juce::MathConstants<float>::halfPi) : 0.0f;
        const float incomingWeight = mixing ? std::sin (crossfade * juce::MathConstants<float>::halfPi) : 0.0f;
        const float transportStartFade =
            fadeForTransportStart ? 1.0f - static_cast<float> (i) / static_cast<float> (numSamples) : 1.0f;

        for (int c = 0; c < numOutputs; ++c)
        {
            const float* source = incoming.channel (c);
            const float in =
                (synced ? readInterpolated (source, incomingReadPosition, incoming.length) : source[incomingIndex])
                * gain * transportStartFade;

            if (mixing)
            {
                const float* leavingSource = leaving.channel (c);
                const float out =
                    synced
                        ? readInterpolated (leavingSource, phase * static_cast<double> (leaving.length), leaving.length)
                        : leavingSource[(leavingStart + i) % leaving.length];
                destination[c][i] += (leavingWeight * out * gain + incomingWeight * in) * stopFade;
            }
            else
            {
                destination[c][i] += in * crossfade * stopFade;
            }
        }
    }

    return freePosition;
}

void PreviewEngine::finishBlock (int numSamples,
                                 const BlockClock& clock,
                                 juce::int64 loopLength,
                                 juce::int64 freePosition) noexcept
{
    if (clock.synced)
    {
        progress.store (loopPhase (static_cast<double> (numSamples) * clock.beatsPerSample + clock.ppq));
    }
    else
    {
        playPosition.store (static_cast<int64_t> (freePosition));
        progress.store (static_cast<double> (freePosition % loopLength) / static_cast<double> (loopLength));
    }

    fadeOutThisBlock = false;

    if (outgoing != nullptr && ! clock.synced)
        fadeOutPosition += numSamples;

    // Normally the editor's poll has taken the last retired render by now; if
    // not, it is freed here, the one free the audio thread ever does.
    if (! crossfadeRamp.isSmoothing() && outgoing != nullptr)
        retired = std::move (outgoing);

    if (stopRequested.load() && fadeOutFinished())
    {
        playing.store (false);
        stopRequested.store (false);
        playPosition.store (0);
        stoppedEvent.store (true);
    }
}

void PreviewEngine::installRender (std::unique_ptr<LoadedRender> render, const std::map<int, std::string>& trackRenders)
{
    // Replaced renders are freed after the lock is released, so the audio
    // thread is kept out only for the pointer swaps.
    if (render != nullptr)
        makeSamplesFinite (render->buffer);

    std::unique_ptr<LoadedRender> replacedOutgoing;
    std::unique_ptr<LoadedRender> replacedCurrent;
    bool swappedWhilePlaying = false;
    juce::int64 swapPosition = 0;

    {
        const juce::SpinLock::ScopedLockType lock (bufferLock);

        if (playing.load())
        {
            fadeOutPosition = static_cast<juce::int64> (playPosition.load());
            replacedOutgoing = std::move (outgoing);
            outgoing = std::move (current);
            swappedWhilePlaying = true;
            swapPosition = fadeOutPosition;
        }
        else
        {
            replacedOutgoing = std::move (outgoing);
            replacedCurrent = std::move (current);
        }

        current = std::move (render);

        crossfadeRamp.setCurrentAndTargetValue (0.0);
        crossfadeRamp.setTargetValue (1.0);

        playPosition.store (0);
        freeRunning.store (true);
        stopRequested.store (false);
        fadeRamp.setCurrentAndTargetValue (1.0);
        firstBlockPending.store (true);
    }

    replacedOutgoing.reset();
    replacedCurrent.reset();

    if (swappedWhilePlaying)
        diagLog ("[CROSSFADE] swap while playing, fadeOutPos=" + juce::String (swapPosition));

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        if (&trackRenders != &renders)
            renders = trackRenders;
    }

    playing.store (true);
}

void PreviewEngine::releaseRetired()
{
    std::unique_ptr<LoadedRender> taken;

    {
        const juce::SpinLock::ScopedLockType lock (bufferLock);
        taken = std::move (retired);
    }
}

std::map<int, std::string> PreviewEngine::copyRenders() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return renders;
}

std::vector<float> PreviewEngine::copyPeaks() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return waveformPeaks;
}
} // namespace alc
