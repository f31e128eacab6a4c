/*
 * Stretches a loop to another tempo so that the result still wraps. The request is checked first,
 * then the loop is fed to Rubber Band as a cycle, with extra frames before and after it, once to
 * be studied and once to be processed. Of the output only the stretched loop and a short tail are
 * kept, and the tail is blended into the head and cut off. The two length functions at the end
 * supply the frame counts for the checks, the feed and the result, so they must stay in step with
 * each other.
 */
#include "preview/TempoStretch.h"

#include "diagnostics/DiagLog.h"
#include "renders/LoadedRender.h"
#include "renders/RenderPreparation.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace alc
{
namespace
{
    using RubberBand::RubberBandStretcher;

    constexpr double minRate = 8000.0; // Rubber Band's own range
    constexpr double maxRate = 192000.0;
    constexpr int maxChannels = 8;
    // Counted over all channels together: 11,520,000 samples, which a mono loop at 48 kHz reaches
    // after four minutes.
    constexpr juce::int64 maxSourceSamples = 48000LL * 120 * 2;
    constexpr double minLoopSeconds = 0.5;
    // The loop's own end before it and its head after it, so that both ends of
    // the stretched loop come from the stretcher's steady state.
    constexpr double contextSeconds = 0.5;
    constexpr int chunkFrames = 16384; // asked to cancel between these
    // Frames per process call. The size matters beyond speed: with calls of
    // 16384 frames R3 placed the beats of a click track stretched from 120 to
    // 100 about 3 ms late; with calls of 1024 (the size Rubber Band's own tool
    // uses) they land within about 1 ms of the grid.
    constexpr int processFrames = 1024;

    // Rubber Band reports to cerr unless given a logger; a host's console is no
    // place for it.
    struct StretchLogger final : RubberBandStretcher::Logger
    {
        void log (const char* message) override { diagLog ("[STRETCH] rubberband: %s", message); }
        void log (const char* message, double a) override { diagLog ("[STRETCH] rubberband: %s %g", message, a); }
        void log (const char* message, double a, double b) override
        {
            diagLog ("[STRETCH] rubberband: %s %g %g", message, a, b);
        }
    };

    bool isCancelled (const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

    // The source loop read as an endless cycle, starting `context` frames before
    // its first frame, one chunk at a time.
    class CyclicFeed
    {
    public:
        // Keeps a reference to loop, which must outlive the feed. One chunk buffer is reused by
        // every fill, so the pointers from channels() show new frames after the next one.
        CyclicFeed (const juce::AudioBuffer<float>& loop, juce::int64 frames, juce::int64 framesBefore)
            : source (loop),
              loopFrames (frames),
              context (framesBefore),
              chunk (source.getNumChannels(), chunkFrames),
              pointers (static_cast<size_t> (source.getNumChannels()))
        {
        }

        // Fills the chunk with the frames from `position` on (counted from the
        // start of the fed stream); returns how many.
        int fill (juce::int64 position, juce::int64 total)
        {
            const auto count = static_cast<int> (std::min<juce::int64> (chunkFrames, total - position));
            // The remainder of a negative number is negative in C++, hence the added loopFrames.
            // With a loop of 768000 frames and 24000 before it, position 0 reads from frame
            // 744000.
            auto at = ((position - context) % loopFrames + loopFrames) % loopFrames;

            for (int done = 0; done < count;)
            {
                // A run stops at the loop's end and the next starts at frame 0. In the same
                // example, position 16384 reads 7616 frames from 760384 on, then 8768 from the
                // loop's start; a loop shorter than a chunk simply goes round more often.
                const auto run = static_cast<int> (std::min<juce::int64> (count - done, loopFrames - at));

                for (int c = 0; c < chunk.getNumChannels(); ++c)
                    chunk.copyFrom (c, done, source, c, static_cast<int> (at), run);

                done += run;
                at = 0;
            }

            return count;
        }

        // The chunk's channels from frame `offset` on.
        const float* const* channels (int offset = 0)
        {
            for (int c = 0; c < chunk.getNumChannels(); ++c)
                pointers[static_cast<size_t> (c)] = chunk.getReadPointer (c, offset);

            return pointers.data();
        }

    private:
        const juce::AudioBuffer<float>& source;
        const juce::int64 loopFrames;
        const juce::int64 context;
        juce::AudioBuffer<float> chunk;
        std::vector<const float*> pointers;
    };

    // Keeps the part of the stretcher's output stream that falls in
    // [first, first + window.getNumSamples()).
    class OutputWindow
    {
    public:
        OutputWindow (int channels, juce::int64 firstKept, int frames)
            : window (channels, frames),
              first (firstKept),
              scratch (channels, chunkFrames),
              pointers (static_cast<size_t> (channels))
        {
            // Cleared because the stretcher may deliver fewer frames than the window holds; what
            // is never written then plays as silence.
            window.clear();

            for (int c = 0; c < channels; ++c)
                pointers[static_cast<size_t> (c)] = scratch.getWritePointer (c);
        }

        // Takes everything that is ready now, a scratch buffer at a time. Frames outside the
        // window are fetched too, since position has to count the whole stream.
        void drain (RubberBandStretcher& stretcher)
        {
            for (int ready = stretcher.available(); ready > 0; ready = stretcher.available())
            {
                const auto got = static_cast<int> (
                    stretcher.retrieve (pointers.data(), static_cast<size_t> (std::min (ready, chunkFrames))));

                if (got <= 0)
                    return;

                keep (got);
            }
        }

        // Rubber Band reports -1 once the final input is processed and all output is read; 0 only
        // means that nothing is ready yet.
        bool finished (const RubberBandStretcher& stretcher) const { return stretcher.available() < 0; }
        juce::int64 received() const { return position; }
        juce::AudioBuffer<float>& frames() { return window; }

    private:
        void keep (int got)
        {
            // The overlap of this block with the window, in stream frames. With first at 28800, a
            // block of 16384 frames at position 16384 gives 28800 to 32768: 3968 frames, from
            // scratch frame 12416 to window frame 0.
            const auto from = std::max (position, first);
            const auto to = std::min (position + got, first + window.getNumSamples());

            if (from < to)
                for (int c = 0; c < window.getNumChannels(); ++c)
                    window.copyFrom (c,
                                     static_cast<int> (from - first),
                                     scratch,
                                     c,
                                     static_cast<int> (from - position),
                                     static_cast<int> (to - from));

            position += got;
        }

        juce::AudioBuffer<float> window;
        const juce::int64 first;
        juce::int64 position = 0;
        juce::AudioBuffer<float> scratch;
        std::vector<float*> pointers;
    };

    // Returns the reason for the log, or null when the stretch can go ahead. The order matters:
    // the lengths are computed only after the rates and tempos are known to be usable.
    const char* refusalOf (const juce::AudioBuffer<float>& source, const LoopStretch& s)
    {
        // A NaN makes every comparison false and would pass the range checks below, so it is
        // caught here.
        const auto finite = std::isfinite (s.sampleRate) && std::isfinite (s.renderBpm) && std::isfinite (s.hostBpm)
                            && std::isfinite (s.beats);

        if (! finite || s.sampleRate < minRate || s.sampleRate > maxRate)
            return "sample rate";

        if (s.hostBpm < minStretchHostBpm || s.hostBpm > maxStretchHostBpm)
            return "host tempo";

        if (s.renderBpm <= 0.0 || s.beats <= 0.0)
            return "render tempo or beats";

        const auto ratio = s.renderBpm / s.hostBpm;

        if (ratio > maxStretchTempoRatio || ratio < 1.0 / maxStretchTempoRatio)
            return "tempo ratio";

        if (source.getNumChannels() < 1 || source.getNumChannels() > maxChannels)
            return "channel count";

        const auto loop = sourceLoopFrames (source, s);

        // Both loops must hold the crossfade at the wrap twice over.
        const auto shortest = std::min (loop, stretchedLoopFrames (source, s));

        if (static_cast<double> (loop) < minLoopSeconds * s.sampleRate
            || shortest < 2 * static_cast<juce::int64> (bakedCrossfadeSamples))
            return "loop too short";

        if (loop * source.getNumChannels() > maxSourceSamples)
            return "loop too long";

        return nullptr;
    }

    juce::AudioBuffer<float> loopCopy (const juce::AudioBuffer<float>& source, juce::int64 frames)
    {
        juce::AudioBuffer<float> copy (source.getNumChannels(), static_cast<int> (frames));

        for (int c = 0; c < source.getNumChannels(); ++c)
            copy.copyFrom (c, 0, source, c, 0, static_cast<int> (frames));

        return copy;
    }

    std::optional<juce::AudioBuffer<float>> stretchCyclicLoop (const juce::AudioBuffer<float>& source,
                                                               const LoopStretch& s,
                                                               const std::function<bool()>& cancelled)
    {
        const auto loop = sourceLoopFrames (source, s);
        const auto target = stretchedLoopFrames (source, s);

        // Equal lengths need no stretch. The copy still leaves out whatever the buffer holds after
        // the loop.
        if (target == loop)
            return loopCopy (source, loop);

        // Lengths in whole frames set the ratio, not the tempos. For 32 beats at 48 kHz from 120
        // to 100, loop is 768000, target 921600 and the ratio 1.2.
        const auto timeRatio = static_cast<double> (target) / static_cast<double> (loop);
        const auto fade = bakedCrossfadeSamples;
        // Enough context on each side for the stretcher's window and, after the
        // loop's end, the crossfade that is baked into its head.
        const auto context = static_cast<juce::int64> (
            std::ceil (std::max (contextSeconds * s.sampleRate, (fade + 8192.0) / timeRatio)));
        // In that example context is 24000 frames, half a second, so 816000 are fed. When
        // shrinking, the other bound can win: at a ratio of 1/3 a fade of 2048 needs about 30720
        // frames of context to leave 10240 after stretching.
        const auto fed = context + loop + context;
        // Where the loop's first frame lands in the output: 24000 * 1.2 = 28800. Everything before
        // it is stretched context and is dropped.
        const auto head = static_cast<juce::int64> (std::llround (static_cast<double> (context) * timeRatio));
        const auto channels = source.getNumChannels();

        // Offline mode needs the whole input twice, first for study and then for process. Without
        // threads, all work happens inside these calls, which the final drain loop relies on. The
        // last argument is the pitch scale; 1.0 leaves the pitch alone.
        RubberBandStretcher stretcher (
            static_cast<size_t> (s.sampleRate),
            static_cast<size_t> (channels),
            std::make_shared<StretchLogger>(),
            RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner
                | RubberBandStretcher::OptionPitchHighQuality | RubberBandStretcher::OptionThreadingNever
                | RubberBandStretcher::OptionChannelsTogether,
            timeRatio,
            1.0);
        // Both settings must be made before the first study call.
        stretcher.setExpectedInputDuration (static_cast<size_t> (fed));
        stretcher.setMaxProcessSize (processFrames);
        CyclicFeed feed (source, loop, context);

        // First pass: the stretcher only analyses. It must be given the same frames as the second
        // pass, with the final flag on the last chunk.
        for (juce::int64 position = 0; position < fed;)
        {
            if (isCancelled (cancelled))
                return std::nullopt;

            const auto count = feed.fill (position, fed);
            position += count;
            stretcher.study (feed.channels(), static_cast<size_t> (count), position >= fed);
        }

        // The fade frames after the loop's end are kept as well, as material for the crossfade.
        OutputWindow output (channels, head, static_cast<int> (target + fade));

        // Second pass, from the start of the feed again. Output is drained after each process
        // call, so it doesn't pile up inside the stretcher.
        for (juce::int64 position = 0; position < fed;)
        {
            if (isCancelled (cancelled))
                return std::nullopt;

            const auto count = feed.fill (position, fed);
            position += count;

            for (int offset = 0; offset < count; offset += processFrames)
            {
                const auto frames = std::min (processFrames, count - offset);
                // True for one call only. With 816000 frames fed, the last chunk holds 13184, and
                // its call at offset 12288 with 896 frames is the final one.
                const auto last = position >= fed && offset + frames >= count;
                stretcher.process (feed.channels (offset), static_cast<size_t> (frames), last);
                output.drain (stretcher);
            }
        }

        while (! output.finished (stretcher))
        {
            if (isCancelled (cancelled))
                return std::nullopt;

            // A round that brings no frames while none are ready would repeat for ever, so it ends
            // the loop.
            const auto before = output.received();
            output.drain (stretcher);

            if (output.received() == before && stretcher.available() == 0)
                break; // nothing more will come (single-threaded, all input given)
        }

        if (output.received() < head + target + fade)
            diagLog ("[STRETCH] short output: %lld of %lld frames, the rest is silence",
                     static_cast<long long> (output.received()),
                     static_cast<long long> (head + target + fade));

        // What follows the loop's end blends into its head, as the loader bakes a
        // loaded render: playback then runs on from the last frame into the first.
        LoadedRender wrapped;
        // Moves the window out of output, which is not used after this. The buffer holds target +
        // fade frames while loopLength is target, so the bake finds its tail right behind the
        // loop; setSize then cuts the tail off and keeps the rest.
        wrapped.buffer = std::move (output.frames());
        wrapped.loopLength = target;
        bakeLoopCrossfade (wrapped, fade);
        wrapped.buffer.setSize (channels, static_cast<int> (target), true);
        // A member is not moved implicitly on return; without std::move the whole buffer would be
        // copied.
        return std::move (wrapped.buffer);
    }
} // namespace

juce::int64 sourceLoopFrames (const juce::AudioBuffer<float>& source, const LoopStretch& stretch)
{
    // Written as negated comparisons so that NaN ends here too.
    if (! (stretch.renderBpm > 0.0) || ! (stretch.beats > 0.0) || ! (stretch.sampleRate > 0.0))
        return 0;

    const auto seconds = stretch.beats * 60.0 / stretch.renderBpm;
    const auto byBeats = stretch.sampleRate * seconds;
    const auto available = static_cast<juce::int64> (source.getNumSamples());

    // Also takes the whole buffer when byBeats is not a number or infinite, so the cast below
    // stays within range.
    if (! (byBeats < static_cast<double> (available)))
        return available;

    // Truncated: 32 beats at 127 and 44.1 kHz are 666708.66 frames, which gives 666708.
    return static_cast<juce::int64> (byBeats);
}

juce::int64 stretchedLoopFrames (const juce::AudioBuffer<float>& source, const LoopStretch& stretch)
{
    const auto loop = sourceLoopFrames (source, stretch);

    if (loop <= 0 || ! (stretch.hostBpm > 0.0))
        return 0;

    // Compared after floor, so that a loop which only lost its fraction, 666708 of 666708.66,
    // still counts as its full beats. A buffer that is really short counts for less: 480000 frames
    // at 120 and 48 kHz are 20 beats, which become 576000 frames at 100.
    const auto byBeats = stretch.sampleRate * (stretch.beats * 60.0 / stretch.renderBpm);
    // A buffer shorter than its beats is a loop of the beats it holds.
    const auto beats = static_cast<double> (loop) < std::floor (byBeats)
                           ? static_cast<double> (loop) * stretch.renderBpm / (60.0 * stretch.sampleRate)
                           : stretch.beats;
    return static_cast<juce::int64> (std::llround (beats * 60.0 / stretch.hostBpm * stretch.sampleRate));
}

std::optional<juce::AudioBuffer<float>> stretchLoopToTempo (const juce::AudioBuffer<float>& source,
                                                            const LoopStretch& stretch,
                                                            const std::function<bool()>& cancelled)
{
    if (const auto* reason = refusalOf (source, stretch))
    {
        diagLog ("[STRETCH] refused (%s): rate=%g channels=%d frames=%d renderBpm=%g hostBpm=%g beats=%g",
                 reason,
                 stretch.sampleRate,
                 source.getNumChannels(),
                 source.getNumSamples(),
                 stretch.renderBpm,
                 stretch.hostBpm,
                 stretch.beats);
        return std::nullopt;
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();

    // Allocations and the stretcher can throw; both handlers log and fall through to the empty
    // result, so the loading thread goes on.
    try
    {
        auto result = stretchCyclicLoop (source, stretch, cancelled);

        if (! result)
        {
            diagLog ("[STRETCH] cancelled renderBpm=%g hostBpm=%g", stretch.renderBpm, stretch.hostBpm);
            return std::nullopt;
        }

        diagLog ("[STRETCH] done renderBpm=%g hostBpm=%g frames=%lld->%d in %.0f ms",
                 stretch.renderBpm,
                 stretch.hostBpm,
                 static_cast<long long> (sourceLoopFrames (source, stretch)),
                 result->getNumSamples(),
                 juce::Time::getMillisecondCounterHiRes() - start);
        return result;
    }
    catch (const std::exception& e)
    {
        diagLog ("[STRETCH] failed: %.200s", e.what());
    }
    catch (...)
    {
        diagLog ("[STRETCH] failed: unknown exception");
    }

    return std::nullopt;
}
} // namespace alc
