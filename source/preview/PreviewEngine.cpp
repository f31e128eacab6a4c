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

    bool rateDiffers (double a, double b) noexcept { return std::abs (a - b) > 1.0; }

    // The shortest time without a block after which the host counts as no
    // longer processing: well above any host's callback jitter, so that a
    // preview never stops while the host still plays, and short enough to
    // read as at once.
    constexpr double minimumStallMs = 250.0;

    // A position on a loop of `length` samples, for any position (a negative
    // one counts back from the loop's end).
    juce::int64 wrapIndex (juce::int64 position, juce::int64 length) noexcept
    {
        const auto r = position % length;
        return r < 0 ? r + length : r;
    }

    // A ramp's next `count` values, narrowed as the mix uses them; a ramp at
    // rest gives its target, without stepping it sample by sample.
    template <typename RampType>
    void fillRamp (RampType& ramp, int count, float* values) noexcept
    {
        if (! ramp.isSmoothing())
        {
            std::fill (values, values + count, static_cast<float> (ramp.getTargetValue()));
            return;
        }

        // Stepped as a local copy, which the compiler keeps in registers.
        auto stepping = ramp;

        for (int k = 0; k < count; ++k)
            values[k] = static_cast<float> (stepping.getNextValue());

        ramp = stepping;
    }

    // Blocks are mixed in chunks of this many frames, whose per-sample weights
    // and read positions fit on the audio thread's stack.
    constexpr int mixChunkFrames = 128;

    struct LoopSource
    {
        const float* const* samples = nullptr;
        juce::int64 length = 0;
        int channels = 0;
    };

    // The loop phase of sample i of a synced block, loopPhase (i * beatsPerSample
    // + ppq), to the bit, without a division per sample: the block is split
    // where its phase wraps, and within each run the 32-beat cycle's start is
    // subtracted (exact, as fmod is).
    struct SyncedPhase
    {
        double ppq;
        double beatsPerSample;

        double beatAt (int i) const noexcept { return static_cast<double> (i) * beatsPerSample + ppq; }

        void fill (int first, int count, double* phases) const noexcept
        {
            if (! std::isfinite (ppq) || ! std::isfinite (beatsPerSample))
            {
                for (int k = 0; k < count; ++k)
                    phases[k] = loopPhase (beatAt (first + k));
                return;
            }

            for (int k = 0; k < count;)
            {
                const auto cycleStart = 32.0 * std::floor (beatAt (first + k) / 32.0);
                const int end = runEnd (first, k, count, cycleStart);

                for (; k < end; ++k)
                {
                    // Rounding can land a position just below the cycle's end on
                    // it: that is the next cycle's start, as in loopPhase.
                    const auto phase = (beatAt (first + k) - cycleStart) / 32.0;
                    phases[k] = phase < 1.0 ? phase : 0.0;
                }
            }
        }

    private:
        bool inCycle (int i, double cycleStart) const noexcept
        {
            const auto r = beatAt (i) - cycleStart;
            return r >= 0.0 && r < 32.0;
        }

        // One past the last of the chunk's samples from k on that lie in the
        // cycle starting at cycleStart; at least k + 1. An estimate from the
        // tempo, corrected by the exact test.
        int runEnd (int first, int k, int count, double cycleStart) const noexcept
        {
            if (beatsPerSample == 0.0)
                return count;

            const auto boundary = beatsPerSample > 0.0 ? cycleStart + 32.0 : cycleStart;
            const auto estimate = std::ceil ((boundary - ppq) / beatsPerSample) - static_cast<double> (first);
            int end =
                static_cast<int> (std::clamp (estimate, static_cast<double> (k + 1), static_cast<double> (count)));

            while (end > k + 1 && ! inCycle (first + end - 1, cycleStart))
                --end;

            while (end < count && inCycle (first + end, cycleStart))
                ++end;

            return end;
        }
    };

    // Where each sample of a chunk reads one loop: a linear interpolation
    // between two neighbours (synced), or whole samples in order (free-running).
    // A loop never holds more samples than an AudioBuffer can (an int), so the
    // positions are ints, which the compiler converts and compares in vectors.
    class ReadPositions
    {
    public:
        void interpolateAt (const double* phases, int count, juce::int64 length) noexcept
        {
            interpolating = true;
            const auto size = static_cast<double> (length);
            const auto last = static_cast<int> (length);

            for (int k = 0; k < count; ++k)
            {
                // Never negative: truncation is floor here.
                const auto w = phases[k] * size;
                auto j = static_cast<int> (w);
                fraction[k] = static_cast<float> (w - static_cast<double> (j));
                j = j < last ? j : j - last;
                index[k] = j;
                next[k] = j + 1 < last ? j + 1 : 0;
            }
        }

        void contiguousFrom (juce::int64 start, int count, juce::int64 length) noexcept
        {
            interpolating = false;
            first = start;
            loopLength = length;
            juce::ignoreUnused (count);
        }

        void read (const float* src, int count, float* dest) const noexcept
        {
            if (interpolating)
            {
                for (int k = 0; k < count; ++k)
                {
                    const auto a = src[index[k]];
                    dest[k] = a + fraction[k] * (src[next[k]] - a);
                }
                return;
            }

            // Runs between loop wraps are plain copies.
            auto at = first;

            for (int k = 0; k < count;)
            {
                const auto run = static_cast<int> (std::min<juce::int64> (count - k, loopLength - at));
                std::copy (src + at, src + at + run, dest + k);
                k += run;
                at = 0;
            }
        }

    private:
        bool interpolating = false;
        juce::int64 first = 0;
        juce::int64 loopLength = 1;
        int index[mixChunkFrames];
        int next[mixChunkFrames];
        float fraction[mixChunkFrames];
    };

    // sin (x * pi / 2) for x in [0, 1] within 2.2e-7 (two float steps at
    // 1.0): its Taylor series to the 11th power, whose next term is below
    // 6e-8 there. Unlike a call to sinf, the compiler evaluates it for
    // several frames at once.
    inline float quarterSine (float x) noexcept
    {
        const float t = x * juce::MathConstants<float>::halfPi;
        const float t2 = t * t;
        constexpr float c3 = -1.0f / 6.0f;
        constexpr float c5 = 1.0f / 120.0f;
        constexpr float c7 = -1.0f / 5040.0f;
        constexpr float c9 = 1.0f / 362880.0f;
        constexpr float c11 = -1.0f / 39916800.0f;
        return t * (1.0f + t2 * (c3 + t2 * (c5 + t2 * (c7 + t2 * (c9 + t2 * c11)))));
    }

    // The two weights every frame of a chunk is mixed with, on every output:
    // volume, crossfade (equal power while the outgoing render sounds), stop
    // fade and the host-start fade-out, multiplied out once per chunk.
    struct MixWeights
    {
        float incoming[mixChunkFrames];
        float leaving[mixChunkFrames];

        // True when some frame of the chunk still hears the outgoing render.
        bool fill (const float* gain,
                   const float* crossfade,
                   const float* fade,
                   int count,
                   bool outgoingAudible,
                   bool fadeOutBlock,
                   int firstFrame,
                   int blockFrames) noexcept
        {
            bool anyMixing = false;
            const auto frames = static_cast<float> (blockFrames);

            for (int k = 0; k < count; ++k)
            {
                const auto x = crossfade[k];
                const bool mixing = outgoingAudible && x < 1.0f;
                const auto fadeOut = fadeOutBlock ? 1.0f - static_cast<float> (firstFrame + k) / frames : 1.0f;
                const auto g = gain[k] * fade[k];
                incoming[k] = g * fadeOut * (mixing ? quarterSine (x) : x);
                leaving[k] = mixing ? g * quarterSine (1.0f - x) : 0.0f;
                anyMixing = anyMixing || mixing;
            }

            return anyMixing;
        }

        void mixInto (float* dest, int count, const float* in) const noexcept
        {
            for (int k = 0; k < count; ++k)
                dest[k] += incoming[k] * in[k];
        }

        void mixInto (float* dest, int count, const float* in, const float* out) const noexcept
        {
            for (int k = 0; k < count; ++k)
                dest[k] += incoming[k] * in[k] + leaving[k] * out[k];
        }
    };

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

PreviewEngine::PreviewEngine() = default;

PreviewEngine::~PreviewEngine() = default;

bool PreviewEngine::prepare (double newSampleRate, int newSamplesPerBlock)
{
    const auto oldRate = sampleRate.load();
    const auto oldBlock = samplesPerBlock;
    sampleRate = newSampleRate;
    samplesPerBlock = newSamplesPerBlock;

    diagLog ("[PREPARE] sampleRate: " + juce::String (oldRate) + " -> " + juce::String (newSampleRate)
             + ", samplesPerBlock: " + juce::String (oldBlock) + " -> " + juce::String (newSamplesPerBlock));

    // A render converted for the old rate is let go by the audio thread at its
    // next block, before it plays a sample of it.
    const int loadedRate = installedRate.load();

    if (rateDiffers (oldRate, newSampleRate) && loadedRate != 0)
        diagLog ("[PREPARE] WARNING: sample rate changed while buffer loaded! Buffer SR=" + juce::String (loadedRate)
                 + ", New host SR=" + juce::String (newSampleRate));

    // The host does not process while it prepares: the ramps are ours here.
    transportWatch.srMismatchLogged = false;
    crossfadeRamp.reset (static_cast<int> (std::floor (newSampleRate * 0.08)));
    crossfadeRamp.setCurrentAndTargetValue (1.0);
    fadeRamp.reset (static_cast<int> (std::floor (newSampleRate * 0.05)));
    fadeRamp.setCurrentAndTargetValue (1.0);
    gainRamp.reset (static_cast<int> (std::floor (newSampleRate * 0.01)));
    // The gain is the volume parameter's, set whenever it changes: a new
    // stream keeps it, so nobody has to push it again after a prepare.
    gainRamp.setCurrentAndTargetValue (static_cast<double> (volumeTarget.load()));

    // Hosts with long blocks call us less often: four of them may pass before
    // the host counts as no longer processing.
    const auto blockMs = newSampleRate > 0.0 ? 1000.0 * newSamplesPerBlock / newSampleRate : 0.0;
    stallBoundMs.store (static_cast<juce::uint32> (std::max (minimumStallMs, std::ceil (4.0 * blockMs))));

    return loadedRate != 0 && rateDiffers (static_cast<double> (loadedRate), newSampleRate);
}

void PreviewEngine::release() noexcept
{
    lastBlockMs.store (0);
    requestStop();
}

void PreviewEngine::setVolume (float gain)
{
    // jlimit lets NaN through, and one NaN gain would silence the host's bus.
    if (std::isfinite (gain))
        volumeTarget.store (juce::jlimit (0.0f, 1.0f, gain));
}

uint32_t PreviewEngine::countStop() noexcept { return stopRequests.fetch_add (1) + 1; }

void PreviewEngine::announce (std::atomic<bool>& event) noexcept
{
    event.store (true);
    if (auto* listener = news.load())
        listener->raise();
}

void PreviewEngine::requestStop() noexcept
{
    countStop();

    if (playing.exchange (false))
        announce (stoppedEvent);
}

void PreviewEngine::stopForNewRequest() noexcept
{
    countStop();
    playing.store (false);
    stoppedEvent.store (false);
}

bool PreviewEngine::cutPending() const noexcept
{
    return static_cast<int32_t> (cutThrough.load() - stopsHonoured.load()) > 0;
}

bool PreviewEngine::isProcessing (juce::uint32 nowMs) const noexcept
{
    // Signed: a block that came after nowMs was read is recent, not 49 days old.
    const auto last = lastBlockMs.load();
    return last != 0 && static_cast<int32_t> (nowMs - last) <= static_cast<int32_t> (stallBoundMs.load());
}

bool PreviewEngine::stopIfNotProcessing (juce::uint32 nowMs) noexcept
{
    if (isProcessing (nowMs))
        return false;

    // A render waiting to be taken counts once: a later cut already covers it.
    const bool waiting =
        handover.hasPublished() && static_cast<int32_t> (cutThrough.load() - stopsBeforeInstall.load()) <= 0;
    const bool fadePending = isStopping() && ! cutPending();

    if (! playing.load() && ! waiting && ! fadePending)
        return false;

    cutThrough.store (countStop());

    if (playing.exchange (false) || waiting)
        announce (stoppedEvent);

    const auto last = lastBlockMs.load();
    if (last == 0)
        diagLog ("[PLAY-CHAIN] no audio processed since the host released the plug-in: preview stopped");
    else
        diagLog ("[PLAY-CHAIN] no audio processed for %u ms: preview stopped without a fade", nowMs - last);

    return true;
}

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

void PreviewEngine::renderBlock (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, double hostBpm)
{
    // 0 means "none since the release": the counter's own 0 is taken as 1.
    lastBlockMs.store (std::max<juce::uint32> (1, juce::Time::getMillisecondCounter()));
    applyVolumeTarget();

    const int n = buffer.getNumSamples();
    const int numOutputs = buffer.getNumChannels();

    // Stale renders go before the take, so that a crossfade never starts from
    // one. The room check keeps every render that the take lets go movable.
    letStaleRendersGo();

    // A render that starts from silence has no waveform to jump from: under a
    // rolling host it starts at the host's phase at once.
    const bool startsFromSilence = handover.hasPublished() && handover.retireRoom() >= 2 && takeInstalledRender (n);

    const bool stopping = isStopping();

    if (! playing.load() && ! stopping)
        return;

    // Nothing sounds (a render that faded out or was cut stays installed):
    // there is nothing to fade, and a stop ends at once. A stop that came
    // while the host called no blocks ends without a fade too.
    if (! sounding || (stopping && cutPending()))
    {
        if (stopping)
            finishStop();
        return;
    }

    if (current == nullptr || current->buffer.getNumSamples() == 0
        || rateDiffers (static_cast<double> (current->sampleRate), sampleRate.load()))
    {
        // Nothing to fade (a render let go at a rate change): a stop ends now.
        if (stopping)
            finishStop();
        return;
    }

    if (stopping)
        setRampTarget (fadeRamp, 0.0);

    // Clamped to what the buffer holds, so a malformed render cannot make us
    // read past its end.
    const auto L = std::min (current->loopLength, static_cast<juce::int64> (current->buffer.getNumSamples()));
    const int R = current->sampleRate;
    const int K = std::min (current->numChannels, current->buffer.getNumChannels());

    if (L <= 0 || K <= 0)
        return;

    bool synced = false;
    double ppq = 0.0;
    double bpm = hostBpm;

    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            if (const auto tempo = position->getBpm())
                bpm = *tempo;

            if (position->getIsPlaying())
            {
                if (! hostWasPlaying && ! startsFromSilence)
                {
                    // Fade this block out and pick up the host's phase in the
                    // next one, rather than jump mid-waveform.
                    hostWasPlaying = true;
                    fadeOutThisBlock = true;
                    DiagnosticLog::instance().append ("[FADE] shouldFadeOutThisBuffer started (host transport START)");
                    freeRunning.store (false);
                }
                else
                {
                    hostWasPlaying = true;
                    synced = true;
                    ppq = position->getPpqPosition().orFallback (0.0);
                    freeRunning.store (false);
                }
            }
            else
            {
                hostWasPlaying = false;

                if (! freeRunning.load())
                {
                    // The host stopped after synced play: carry on from its
                    // phase on our own clock and fade out from the next block.
                    const auto p = position->getPpqPosition().orFallback (0.0);
                    playPosition.store (static_cast<int64_t> (static_cast<double> (L) * loopPhase (p)));
                    freeRunning.store (true);
                    requestStop();
                    DiagnosticLog::instance().append ("[FADE] host STOP — graceful fade-out");
                }
            }
        }
    }

    transportWatch.update (synced, freeRunning.load(), ppq, bpm, R, sampleRate, n, samplesPerBlock);

    const double beatsPerSample = bpm / (static_cast<double> (R) * 60.0);
    auto pos = static_cast<juce::int64> (playPosition.load());

    const LoopSource in { current->buffer.getArrayOfReadPointers(), L, K };
    LoopSource out;

    if (outgoing != nullptr)
        out = { outgoing->buffer.getArrayOfReadPointers(),
                std::min (outgoing->loopLength, static_cast<juce::int64> (outgoing->buffer.getNumSamples())),
                std::min (outgoing->numChannels, outgoing->buffer.getNumChannels()) };

    const bool outgoingAudible = out.samples != nullptr && out.length > 0 && out.channels > 0;
    auto* const* dest = (n > 0 && numOutputs > 0) ? buffer.getArrayOfWritePointers() : nullptr;
    const SyncedPhase phase { ppq, beatsPerSample };
    const auto fadeOutPositionNow = wrapIndex (fadeOutPosition, outgoingAudible ? out.length : 1);

    // Chunks keep the per-sample weights and read positions on the stack; each
    // output channel is then one straight pass over the chunk.
    for (int chunkStart = 0; chunkStart < n; chunkStart += mixChunkFrames)
    {
        const int count = std::min (mixChunkFrames, n - chunkStart);
        float gains[mixChunkFrames];
        float crossfades[mixChunkFrames];
        float fades[mixChunkFrames];
        fillRamp (gainRamp, count, gains);
        fillRamp (crossfadeRamp, count, crossfades);
        fillRamp (fadeRamp, count, fades);

        MixWeights weights;
        const bool anyMixing =
            weights.fill (gains, crossfades, fades, count, outgoingAudible, fadeOutThisBlock, chunkStart, n);

        ReadPositions inPositions;
        ReadPositions outPositions;
        // Two renders of one loop length read the same places.
        const ReadPositions* leavingPositions = &outPositions;

        if (synced)
        {
            double phases[mixChunkFrames];
            phase.fill (chunkStart, count, phases);
            inPositions.interpolateAt (phases, count, in.length);

            if (anyMixing && out.length == in.length)
                leavingPositions = &inPositions;
            else if (anyMixing)
                outPositions.interpolateAt (phases, count, out.length);
        }
        else
        {
            inPositions.contiguousFrom (wrapIndex (pos + chunkStart, L), count, L);

            if (anyMixing)
                outPositions.contiguousFrom (
                    wrapIndex (fadeOutPositionNow + chunkStart, out.length), count, out.length);
        }

        float incoming[mixChunkFrames];
        float leaving[mixChunkFrames];
        int incomingChannel = -1;
        int leavingChannel = -1;

        for (int c = 0; c < numOutputs; ++c)
        {
            // A mono render feeds every output: its channel is read once.
            if (const int s = std::min (c, K - 1); s != incomingChannel)
            {
                inPositions.read (in.samples[s], count, incoming);
                incomingChannel = s;
            }

            if (! anyMixing)
            {
                weights.mixInto (dest[c] + chunkStart, count, incoming);
                continue;
            }

            if (const int s = std::min (c, out.channels - 1); s != leavingChannel)
            {
                leavingPositions->read (out.samples[s], count, leaving);
                leavingChannel = s;
            }

            weights.mixInto (dest[c] + chunkStart, count, incoming, leaving);
        }
    }

    if (synced)
    {
        progress.store (loopPhase (static_cast<double> (n) * beatsPerSample + ppq));
    }
    else
    {
        pos += n;
        playPosition.store (static_cast<int64_t> (pos));
        progress.store (static_cast<double> (wrapIndex (pos, L)) / static_cast<double> (L));
    }

    fadeOutThisBlock = false;

    if (outgoing != nullptr && ! synced)
        fadeOutPosition += n;

    // Once the crossfade has ended the outgoing render is silent; should the
    // ring be full it waits here for the next block.
    if (! crossfadeRamp.isSmoothing() && outgoing != nullptr)
        handover.retire (outgoing);

    if (isStopping() && fadeOutFinished())
        finishStop();
}

// The page was told when the stop was asked for; this only ends the sound.
void PreviewEngine::finishStop() noexcept
{
    stopsHonoured.store (stopRequests.load());
    playPosition.store (0);
    sounding = false;
}

void PreviewEngine::letStaleRendersGo() noexcept
{
    if (current == nullptr || ! rateDiffers (static_cast<double> (current->sampleRate), sampleRate.load()))
        return;

    if (handover.retireRoom() < 2)
        return; // not played meanwhile: renderBlock skips a stale render

    handover.retire (outgoing);
    handover.retire (current);
    installedRate.store (0);
}

bool PreviewEngine::takeInstalledRender (int numSamples) noexcept
{
    auto render = handover.take();

    if (render == nullptr)
        return false;

    // Stopped after it was installed: it never sounds, and whatever sounds
    // now fades out as the stop asks.
    if (stopRequests.load() != stopsBeforeInstall.load())
    {
        handover.retire (render);
        return false;
    }

    // Converted for a rate the host left after the loader checked it.
    if (rateDiffers (static_cast<double> (render->sampleRate), sampleRate.load()))
    {
        handover.retire (render);
        if (! isStopping())
            reloadWanted.store (true);
        return false;
    }

    const bool fromSilence = ! sounding;

    if (sounding)
    {
        fadeOutPosition = static_cast<juce::int64> (playPosition.load());
        handover.retire (outgoing);
        outgoing = std::move (current);
        diagLog ("[CROSSFADE] swap while playing, fadeOutPos=%lld", static_cast<long long> (fadeOutPosition));
    }
    else
    {
        handover.retire (outgoing);
        handover.retire (current);
    }

    current = std::move (render);
    installedRate.store (current->sampleRate);

    crossfadeRamp.setCurrentAndTargetValue (0.0);
    crossfadeRamp.setTargetValue (1.0);

    playPosition.store (0);
    freeRunning.store (true);
    // Stops asked for before the install are cancelled by it; later ones stand.
    stopsHonoured.store (stopsBeforeInstall.load());
    fadeRamp.setCurrentAndTargetValue (1.0);
    sounding = true;

    announce (firstBlockEvent);
    diagLog ("[PLAY-CHAIN] firstBlock (win) | numSamples=%d", numSamples);
    return fromSilence;
}

bool PreviewEngine::installRender (std::unique_ptr<LoadedRender> render,
                                   const std::map<int, std::string>& trackRenders,
                                   const std::function<bool()>& cancelled)
{
    if (render == nullptr)
        return false;

    if (! render->samplesBounded)
        makeSamplesFinite (render->buffer);

    // Renders the audio thread let go since the last install are freed here,
    // so they never pile up while no editor polls.
    handover.releaseRetired();

    // Converted before a prepare at another rate: it would play at the wrong
    // speed and pitch.
    if (rateDiffers (static_cast<double> (render->sampleRate), sampleRate.load()))
        return false;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        if (&trackRenders != &renders)
            renders = trackRenders;
    }

    // Stops counted so far are cancelled by this install. The user's stop
    // supersedes the job before it stops: either it is counted here and the
    // job sees itself cancelled, or it comes later and stands.
    const auto stopsSoFar = stopRequests.load();

    if (cancelled != nullptr && cancelled())
        return false;

    stopsBeforeInstall.store (stopsSoFar);
    // A render published earlier that the audio thread has not taken yet is
    // superseded, and freed here.
    const auto superseded = handover.publish (std::move (render));
    playing.store (true);

    // A stop that came during the install stands (the audio thread will not
    // play this render); the page hears of it once, from here or from it.
    if (stopRequests.load() != stopsSoFar && playing.exchange (false))
        announce (stoppedEvent);

    return true;
}

bool PreviewEngine::hasRender() const noexcept
{
    const auto rate = installedRate.load();
    return (rate != 0 && ! rateDiffers (static_cast<double> (rate), sampleRate.load())) || handover.hasPublished();
}

std::map<int, std::string> PreviewEngine::copyRenders() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return renders;
}
} // namespace alc
