#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>

namespace alc
{
// Offline, pitch-preserving time stretch of a preview loop to another tempo
// (Rubber Band's R3 engine). Runs on a loading thread, never on the audio
// thread: a 16 s stereo loop takes about a second.

struct LoopStretch
{
    double sampleRate = 0.0; // of the source, and of the result
    double renderBpm = 0.0; // the tempo the loop was made at
    double hostBpm = 0.0; // the tempo it is stretched to, 60..180
    double beats = 32.0; // the loop's length in beats of renderBpm
};

// What a stretch accepts: host tempos a preview plays at, tempo ratios within
// [1/3, 3], rates Rubber Band supports, at most eight channels and two minutes
// of stereo at 48 kHz (or as many samples), at least half a second of loop
// and, stretched, room for the crossfade at its wrap twice over.
inline constexpr double minStretchHostBpm = 60.0;
inline constexpr double maxStretchHostBpm = 180.0;
inline constexpr double maxStretchTempoRatio = 3.0;

// The source loop: the first sampleRate * (beats * 60 / renderBpm) frames of
// the buffer (truncated, as the loader measures a loop), or the whole buffer
// when it is shorter, which then counts as the fewer beats it holds.
juce::int64 sourceLoopFrames (const juce::AudioBuffer<float>& source, const LoopStretch& stretch);

// The result's exact length: round (loop beats * 60 / hostBpm * sampleRate).
juce::int64 stretchedLoopFrames (const juce::AudioBuffer<float>& source, const LoopStretch& stretch);

// Stretches the source loop, which must wrap seamlessly from its last frame
// to its first (as a loaded render does once its crossfade is baked), to
// hostBpm with its pitch kept. The result holds exactly stretchedLoopFrames
// frames, beat k within about a millisecond of k * 60 / hostBpm seconds, and
// wraps seamlessly itself: it was stretched with the loop's own end before it
// and its head after it, and what follows its end is crossfaded into its
// first 2048 frames.
//
// `cancelled` is asked between chunks of work; an empty one never cancels.
// Refused input, a cancel and any failure inside give nullopt with a
// "[STRETCH]" log line; nothing is thrown.
std::optional<juce::AudioBuffer<float>> stretchLoopToTempo (const juce::AudioBuffer<float>& source,
                                                            const LoopStretch& stretch,
                                                            const std::function<bool()>& cancelled);
} // namespace alc
