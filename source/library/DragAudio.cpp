/*
 * Turns one of a track's renders into a WAV file at the host's tempo. prepareLoopAudio queues the
 * work as a side job, makeLoopAudio picks, loads and fits the render, and writeLoopAsWav encodes
 * it in memory before the target is touched. The outcome then travels back to the message thread.
 * The job holds the controller by reference, so the controller must outlive it.
 */
#include "library/DragAudio.h"

#include "diagnostics/DiagLog.h"
#include "library/AtomicFileWriter.h"
#include "preview/PreviewController.h"
#include "preview/TempoStretch.h"
#include "renders/RenderPreparation.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace alc
{
bool writeLoopAsWav (const juce::AudioBuffer<float>& loop, double sampleRate, const juce::File& target)
{
    if (loop.getNumChannels() <= 0 || loop.getNumSamples() <= 0 || sampleRate <= 0.0)
        return false;

    // The writer owns (and deletes) its stream; the bytes stay in the block.
    juce::MemoryBlock wav;
    {
        auto* stream = new juce::MemoryOutputStream (wav, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream, sampleRate, static_cast<unsigned int> (loop.getNumChannels()), 24, {}, 0));
        // Without a writer nobody has taken over the stream, so it is deleted here.
        if (writer == nullptr)
        {
            delete stream;
            return false;
        }
        if (! writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()))
            return false;
    } // the writer's end completes the header

    // Written only after the scope above has closed, when the header is complete and the block has
    // its final size. A failure before this point leaves an earlier target as it was.
    return replaceFileAtomically (target, wav.getData(), wav.getSize());
}

bool makeLoopAudio (PreviewController& controller,
                    const std::map<int, std::string>& renders,
                    double hostBpm,
                    const juce::File& target,
                    const std::function<bool()>& cancelled)
{
    const auto bpm = selectRender (renders, hostBpm);
    // Without a usable tempo there is no key to look up, and renders.at would throw on an absent
    // one.
    if (bpm <= 0)
    {
        diagLog ("[DRAG] no render to make audio from");
        return false;
    }

    const auto startTicks = juce::Time::getHighResolutionTicks();
    auto render =
        controller.getRenderSource().loadRender (renders.at (bpm), bpm, cancelled, &controller.getSideDownloadSlot());
    // Asked again after the load, since a newer drag may have arrived while it ran; an empty
    // cancelled means it cannot be cancelled.
    if (render == nullptr || (cancelled != nullptr && cancelled()))
        return false;

    const auto rate = static_cast<double> (render->sampleRate);
    juce::AudioBuffer<float> loop;
    // The render's tempo is whole and the host's is not: 120 against 120.0 takes the plain copy,
    // 120.01 goes to the stretch. The copy is capped at the buffer's length, so a longer
    // loopLength cannot read past its end.
    if (std::abs (static_cast<double> (bpm) - hostBpm) < 1.0e-6)
    {
        // At the render's own tempo its measured loop, crossfade baked in, is the audio.
        const auto frames =
            static_cast<int> (juce::jmin<juce::int64> (render->loopLength, render->buffer.getNumSamples()));
        loop.setSize (render->buffer.getNumChannels(), frames);
        for (int channel = 0; channel < loop.getNumChannels(); ++channel)
            loop.copyFrom (channel, 0, render->buffer, channel, 0, frames);
    }
    else
    {
        // A 120 BPM render for a host at 100 BPM and a rate of 48000 becomes 32 * 60 / 100 * 48000
        // = 921600 frames.
        auto stretched = stretchLoopToTempo (
            render->buffer, LoopStretch { rate, static_cast<double> (bpm), hostBpm, loopBeats }, cancelled);
        if (! stretched.has_value())
            return false;
        loop = std::move (*stretched);
    }
    // Counts the load as well as the copy or stretch, but not the writing of the file.
    const auto stretchMs =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;

    if (! writeLoopAsWav (loop, rate, target))
    {
        diagLog ("[DRAG] could not write " + target.getFullPathName());
        return false;
    }
    diagLog ("[PERF] drag audio made renderBpm=%d hostBpm=%.2f frames=%d rate=%.0f elapsed=%.1fms",
             bpm,
             hostBpm,
             loop.getNumSamples(),
             rate,
             stretchMs);
    return true;
}

void prepareLoopAudio (PreviewController& controller,
                       std::map<int, std::string> renders,
                       double hostBpm,
                       const juce::File& target,
                       std::function<void (bool made)> done)
{
    controller.addSideJob (
        [&controller, renders = std::move (renders), hostBpm, target, done = std::move (done)] (
            std::function<bool()> cancelled)
        {
            const bool made = makeLoopAudio (controller, renders, hostBpm, target, cancelled);
            // A newer drag superseded this one: that drag reports, not this.
            if (! made && cancelled())
                return;
            // The job runs off the message thread, so done is posted there. A failure without a
            // cancel is reported too, as false.
            juce::MessageManager::callAsync ([done, made] { done (made); });
        });
}
} // namespace alc
