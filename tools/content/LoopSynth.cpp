/*
 * Renders musical loops sample by sample from a recipe and sums finished loops into a mix.
 * synthesiseLoop sizes a canvas to the whole loop, seeds one random generator from the recipe,
 * passes both to the chosen instrument's synthesise function, then normalises the result. Those
 * functions turn bars and sixteenth steps into start frames and call add functions, which sum
 * notes into the canvas. The generator is shared by the whole render and read in order, so adding,
 * removing or moving one draw changes what follows it for the same seed.
 */
#include "LoopSynth.h"

#include <cmath>

namespace content
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double peakTarget = 0.891; // -1 dBFS
    constexpr int stepsPerBar = 16;
    // Together with stepsPerBar this fixes four beats to a bar, which the synthesise functions
    // repeat as a literal in `beats / 4.0`.
    constexpr int stepsPerBeat = 4;

    // Equal temperament around note 69 at 440 Hz: twelve semitones halve or double it, so note 57
    // gives 220 Hz.
    double noteFrequency (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

    // The loop being written. Every frame index wraps round the loop length, so a
    // note's tail that rings past the end lands in the loop's head.
    class LoopCanvas
    {
    public:
        LoopCanvas (int frames, double rate, double tempo) : buffer (2, frames), sampleRate (rate), bpm (tempo)
        {
            // A new AudioBuffer holds undefined samples, and add() sums into what is there, so the
            // canvas must start at zero.
            buffer.clear();
        }

        void add (juce::int64 frame, double left, double right)
        {
            // In a loop of 88200 frames, frame 88300 lands on index 100. The remainder of a
            // negative frame would be negative, so callers must pass frames from 0 upwards, and
            // the loop must have at least one frame.
            const auto index = (int) (frame % buffer.getNumSamples());
            buffer.addSample (0, index, (float) left);
            buffer.addSample (1, index, (float) right);
        }

        // Takes fractional steps, for swing. Each position is worked out from the loop's start, so
        // rounding errors do not add up from step to step. At 120 bpm and 44100 Hz, step 1 is
        // 5512.5 frames and rounds to 5513, while step 4 is exactly 22050.
        juce::int64 frameOfStep (double step) const
        {
            return (juce::int64) std::llround (step / stepsPerBeat * 60.0 / bpm * sampleRate);
        }

        double secondsOfSteps (double steps) const { return steps / stepsPerBeat * 60.0 / bpm; }
        int framesFor (double seconds) const { return (int) std::ceil (seconds * sampleRate); }

        // Public so that synthesiseLoop can normalise the finished samples and move them out.
        juce::AudioBuffer<float> buffer;
        const double sampleRate;
        const double bpm;
    };

    // Topology-preserving state-variable filter: stable under fast cutoff sweeps.
    class StateVariableFilter
    {
    public:
        // The three responses come from the same filter step, so a caller picks one without
        // running a second filter.
        struct Outputs
        {
            double low, band, high;
        };

        // Call once per sample in time order. The state carries over between calls, so each note
        // and each stereo side needs its own instance. The resonance must not be zero because its
        // inverse is the damping. A change of sample rate alone does not refresh the coefficients,
        // so keep one rate per instance.
        Outputs process (double input, double cutoff, double resonance, double sampleRate)
        {
            // Most voices hold their cutoff: recompute the coefficients only on a change.
            if (cutoff != lastCutoff || resonance != lastResonance)
            {
                lastCutoff = cutoff;
                lastResonance = resonance;
                // The clamp keeps the tangent's argument at or below 0.45 pi, clear of the pole at
                // half pi. At 44100 Hz the highest cutoff is 19845 Hz.
                const auto g = std::tan (juce::MathConstants<double>::pi
                                         * juce::jlimit (10.0, sampleRate * 0.45, cutoff) / sampleRate);
                k = 1.0 / resonance;
                a1 = 1.0 / (1.0 + g * (g + k));
                a2 = g * a1;
                a3 = g * a2;
            }
            // Solves the filter's feedback loop for this sample directly, without a one-sample
            // delay: v1 is the band output and v2 the low output.
            const auto v3 = input - state2;
            const auto v1 = a1 * state1 + a2 * v3;
            const auto v2 = state2 + a2 * state1 + a3 * v3;
            // Trapezoidal integrator update: the new state is twice the output minus the old
            // state. It must follow both outputs, which still need the old values.
            state1 = 2.0 * v1 - state1;
            state2 = 2.0 * v2 - state2;
            return { v2, v1, input - k * v1 - v2 };
        }

    private:
        double state1 = 0.0, state2 = 0.0;
        // The callers' cutoffs are positive, so the -1 start values force the first call to
        // compute the coefficients.
        double lastCutoff = -1.0, lastResonance = -1.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    };

    // A band-limited sawtooth (polyBLEP), so high notes do not alias.
    class Sawtooth
    {
    public:
        // Phase is counted in cycles from 0 to 1, and the increment is cycles per sample: 441 Hz
        // at 44100 Hz advances by 0.01.
        Sawtooth (double frequency, double sampleRate, double startPhase)
            : phase (startPhase), increment (frequency / sampleRate)
        {
        }

        double next()
        {
            // The plain ramp runs from -1 to 1 and jumps back at the wrap. The two branches below
            // round off that jump within one sample on either side of it.
            auto value = 2.0 * phase - 1.0;
            if (phase < increment)
            {
                // t runs from 0 to 1 over the first sample after the wrap. At t = 0 the correction
                // lifts -1 to 0, and at t = 1 it has faded to nothing.
                const auto t = phase / increment;
                value -= t + t - t * t - 1.0;
            }
            else if (phase > 1.0 - increment)
            {
                // Here t runs from -1 to 0 just before the wrap, pulling the value from the top of
                // the ramp down to 0, where the other branch takes over.
                const auto t = (phase - 1.0) / increment;
                value -= t * t + t + t + 1.0;
            }
            phase += increment;
            // One subtraction is enough while the frequency stays below the sample rate, which
            // keeps the increment under 1.
            if (phase >= 1.0)
                phase -= 1.0;
            return value;
        }

    private:
        double phase, increment;
    };

    double noise (juce::Random& random) { return random.nextDouble() * 2.0 - 1.0; }

    // Attack, hold until the note's end, then an exponential release.
    double gateEnvelope (double t, double attack, double length, double release)
    {
        if (t < attack)
            return t / attack;
        if (t < length)
            return 1.0;
        // `release` is a time constant, not a duration: the level is about 37% after that time and
        // never quite reaches zero. Callers therefore render extra time past `length`.
        return std::exp (-(t - length) / release);
    }

    //==============================================================================
    // Drums

    void addKick (LoopCanvas& canvas, juce::int64 start, double velocity, juce::Random& random)
    {
        const auto frames = canvas.framesFor (0.5);
        double phase = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            // The pitch drops from 171 Hz towards 46 Hz. Because it changes on each frame, the
            // phase is accumulated; multiplying the current frequency by t would give a different
            // sweep.
            const auto frequency = 46.0 + 125.0 * std::exp (-t * 32.0);
            phase += frequency / canvas.sampleRate;
            const auto body = std::sin (twoPi * phase) * std::exp (-t * 6.5) * std::min (1.0, t * 2000.0);
            const auto click = noise (random) * std::exp (-t * 700.0) * 0.25;
            // Dividing by tanh (1.8) maps an input of 1 back to 1, so the saturation adds
            // harmonics without changing the nominal peak.
            const auto value = std::tanh (1.8 * (body + click)) / std::tanh (1.8) * velocity * 0.9;
            canvas.add (start + i, value, value);
        }
    }

    void addSnare (LoopCanvas& canvas, juce::int64 start, double velocity, juce::Random& random)
    {
        const auto frames = canvas.framesFor (0.32);
        StateVariableFilter filter;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            // The two tones die away faster than the noise below, so the drum's pitch is heard at
            // the hit and the rattle carries the tail.
            const auto tone =
                (std::sin (twoPi * 188.0 * t) + 0.5 * std::sin (twoPi * 331.0 * t)) * std::exp (-t * 28.0);
            const auto rattle =
                filter.process (noise (random), 2400.0, 0.6, canvas.sampleRate).band * std::exp (-t * 15.0);
            const auto value = (0.35 * tone + 1.1 * rattle) * velocity * 1.3;
            canvas.add (start + i, value * 0.95, value);
        }
    }

    void addClap (LoopCanvas& canvas, juce::int64 start, double velocity, juce::Random& random)
    {
        const auto frames = canvas.framesFor (0.3);
        StateVariableFilter filter;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            // Three quick hand hits, then the room.
            const auto burst = std::fmod (t, 0.011);
            // The burst time restarts every 11 ms, so hits fall at 0, 11 and 22 ms, each decaying
            // to about 0.04 before the next. From 33 ms the slower tail starts again at 1.
            const auto envelope = t < 0.033 ? std::exp (-burst * 300.0) : std::exp (-(t - 0.033) * 17.0);
            const auto value = filter.process (noise (random), 1300.0, 0.9, canvas.sampleRate).band * envelope;
            canvas.add (start + i, value * velocity * 1.7, value * velocity * 1.8);
        }
    }

    void addHat (LoopCanvas& canvas, juce::int64 start, double velocity, bool open, double pan, juce::Random& random)
    {
        // A closed hat decays faster and is cut shorter: after 0.1 s it is down to about 0.004, so
        // the cut is hardly audible.
        const auto decay = open ? 9.0 : 55.0;
        const auto frames = canvas.framesFor (open ? 0.45 : 0.1);
        StateVariableFilter filter;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            const auto value = filter.process (noise (random), 8000.0, 0.8, canvas.sampleRate).high
                               * std::exp (-t * decay) * velocity * 0.6;
            // Linear panning with pan from -1 (left) to 1 (right): -0.25 gives gains of 1.25 and
            // 0.75, which still sum to 2.
            canvas.add (start + i, value * (1.0 - pan), value * (1.0 + pan));
        }
    }

    // Each string is read at indices 0 to 15 without a length check, so it needs sixteen
    // characters. In `hats` a '.' sounds a ghost hit on odd steps only and is silent on even ones.
    struct DrumPattern
    {
        const char* kick;
        const char* snare; // 'x' snare, 'c' clap
        const char* hats; // 'x' closed, 'o' open, '.' ghost
    };

    // One bar each, sixteenth steps.
    constexpr DrumPattern drumPatterns[] = {
        { "x...x...x...x...", "....c.......c...", "..x...x...x...o." }, // four to the floor
        { "x......x..x.....", "....x.......x...", "x.x.x.x.x.x.x.xo" }, // break
        { "x.........x.....", "........x.......", "x.x.x.x.x.x.x.x." }, // half time
        { "x...x...x...x...", "..........x.....", "xxx.xxx.xxx.xxxo" }, // driving
    };

    void synthesiseDrums (LoopCanvas& canvas, const LoopRecipe& recipe, juce::Random& random)
    {
        // Pattern and swing use different remainders of the seed, so they combine freely: seed 1
        // gives the second pattern with swing, seed 4 the first pattern with swing.
        const auto& pattern = drumPatterns[recipe.seed % std::size (drumPatterns)];
        // Rounded up so that a part bar is still played: 6 beats give 2 bars, and the step check
        // below stops at step 24.
        const auto bars = (int) std::ceil (recipe.beats / 4.0);
        const auto swing = recipe.seed % 3 == 1 ? 0.18 : 0.0; // delays every second sixteenth

        for (int bar = 0; bar < bars; ++bar)
        {
            const bool fillBar = bar % 4 == 3;
            for (int step = 0; step < stepsPerBar; ++step)
            {
                const auto beatStep = bar * stepsPerBar + step;
                if (beatStep >= recipe.beats * stepsPerBeat)
                    return;

                const auto start = canvas.frameOfStep (beatStep + (step % 2 == 1 ? swing : 0.0));
                // Drawn once per step, even a silent one, and shared by the drums that sound on
                // it, from 0.85 to 1.
                const auto accent = 0.85 + 0.15 * random.nextDouble();

                if (pattern.kick[step] == 'x')
                    addKick (canvas, start, accent, random);

                const auto snare = pattern.snare[step];
                // Every fourth bar adds a rising fill on steps 12, 14 and 15 at levels 0.45, 0.65
                // and 0.75. A written snare keeps its accent, but a clap on step 12 gives way to
                // the fill.
                if (snare == 'x' || (fillBar && (step == 12 || step >= 14)))
                    addSnare (canvas, start, snare == 'x' ? accent : 0.45 + 0.1 * (step - 12), random);
                else if (snare == 'c')
                    addClap (canvas, start, accent, random);

                const auto hat = pattern.hats[step];
                if (hat != '.' || step % 2 == 1)
                {
                    // Hits halfway between beats get the full accent and other written hits 70% of
                    // it, while ghosts stay at a fixed 0.35.
                    const auto level = hat == '.' ? 0.35 : accent * (step % 4 == 2 ? 1.0 : 0.7);
                    addHat (canvas, start, level, hat == 'o', step % 2 == 0 ? -0.25 : 0.25, random);
                }
            }
        }
    }

    //==============================================================================
    // Harmony: one chord per bar from a progression in the minor key.

    struct Chord
    {
        int degree; // semitones above the key's root
        bool minor;
    };

    // One chord per bar, so a row repeats after four bars. With A as the root, the first row reads
    // Am, F, C, G.
    constexpr Chord progressions[][4] = {
        { { 0, true }, { 8, false }, { 3, false }, { 10, false } },
        { { 0, true }, { 5, true }, { 8, false }, { 7, true } },
        { { 0, true }, { 10, false }, { 8, false }, { 10, false } },
        { { 0, true }, { 3, false }, { 10, false }, { 5, true } },
    };

    // Dividing by 3 first makes the progression change every three seeds: 0 to 2 use the first
    // row, 3 to 5 the second. Bass, keys and pad all ask here, so loops with the same seed and key
    // share their harmony.
    Chord chordOfBar (const LoopRecipe& recipe, int bar) { return progressions[(recipe.seed / 3) % 4][bar % 4]; }

    // Chord tones (with a seventh) kept in one octave above `lowest`, for smooth voice leading.
    std::vector<int> chordNotes (const LoopRecipe& recipe, const Chord& chord, int lowest)
    {
        // The octave of this root does not matter, because the loops below fold each note into the
        // range.
        const auto root = recipe.key.rootNote (3) + chord.degree;
        const int intervals[] = { 0, chord.minor ? 3 : 4, 7, chord.minor ? 10 : 11 };
        std::vector<int> notes;
        for (const auto interval : intervals)
        {
            auto note = root + interval;
            while (note < lowest)
                note += 12;
            while (note >= lowest + 12)
                note -= 12;
            // Notes stay in chord order, not pitch order. With lowest 55, a major chord on 57
            // gives 57, 61, 64 and 56, the seventh having been folded down from 68.
            notes.push_back (note);
        }
        return notes;
    }

    //==============================================================================
    // Bass: sawtooth plus sub through an enveloped low-pass.

    void addBassNote (LoopCanvas& canvas, juce::int64 start, int note, double length, double velocity)
    {
        const auto frequency = noteFrequency (note);
        Sawtooth saw (frequency, canvas.sampleRate, 0.0);
        StateVariableFilter filter;
        // The extra 0.15 s is over seven release time constants, by which the level is below a
        // thousandth.
        const auto frames = canvas.framesFor (length + 0.15);
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            const auto envelope = gateEnvelope (t, 0.004, length, 0.02) * (0.8 + 0.2 * std::exp (-t * 6.0));
            // A velocity of 1 opens the filter to 2160 Hz and lets it close towards 160 Hz, so
            // harder notes are brighter as well as louder.
            const auto cutoff = 160.0 + 2000.0 * velocity * std::exp (-t * 13.0);
            const auto tone = filter.process (saw.next(), cutoff, 0.9, canvas.sampleRate).low;
            const auto sub = std::sin (twoPi * frequency * t);
            // The saturation comes before the envelope, so the tone does not clean up as the note
            // fades.
            const auto value = std::tanh (1.4 * (0.7 * tone + 0.55 * sub)) * envelope * velocity * 0.7;
            canvas.add (start + i, value, value);
        }
    }

    // Position and length are in sixteenth steps; the interval is in semitones above the chord's
    // root and may be negative.
    struct BassStep
    {
        int step, lengthSteps, interval;
    };

    // Hits must be listed by rising step, because synthesiseBass leaves the bar at the first one
    // past the loop's end.
    const std::vector<std::vector<BassStep>> bassPatterns = {
        { { 2, 2, 0 }, { 6, 2, 0 }, { 10, 2, 0 }, { 14, 2, 12 } }, // off-beat
        { { 0, 3, 0 }, { 3, 2, 0 }, { 6, 2, 12 }, { 10, 3, 0 }, { 14, 1, 7 } }, // syncopated
        { { 0, 12, 0 }, { 12, 4, -5 } }, // long
        { { 0, 1, 0 }, { 2, 1, 0 }, { 4, 1, 12 }, { 7, 2, 0 }, { 10, 1, 7 }, { 12, 3, 0 } }, // busy
    };

    void synthesiseBass (LoopCanvas& canvas, const LoopRecipe& recipe, juce::Random& random)
    {
        const auto& pattern = bassPatterns[recipe.seed % bassPatterns.size()];
        auto rootNote = recipe.key.rootNote (1);
        // Keeps the key's root low: 40 becomes 28. The chord degree and the hit's interval are
        // added afterwards and can still raise the note.
        if (rootNote > 38)
            rootNote -= 12;

        const auto bars = (int) std::ceil (recipe.beats / 4.0);
        for (int bar = 0; bar < bars; ++bar)
            for (const auto& hit : pattern)
            {
                const auto beatStep = bar * stepsPerBar + hit.step;
                if (beatStep >= recipe.beats * stepsPerBeat)
                    break;
                const auto note = rootNote + chordOfBar (recipe, bar).degree + hit.interval;
                // Holding a note for 90% of its steps leaves room for the release before the next
                // one.
                addBassNote (canvas,
                             canvas.frameOfStep (beatStep),
                             note,
                             canvas.secondsOfSteps (hit.lengthSteps) * 0.9,
                             0.8 + 0.2 * random.nextDouble());
            }
    }

    //==============================================================================
    // Pad: detuned saws per chord tone, slow attack, wide stereo.

    void addPadChord (LoopCanvas& canvas,
                      juce::int64 start,
                      const std::vector<int>& notes,
                      double length,
                      juce::Random& random)
    {
        constexpr double detuneCents[] = { -9.0, 0.0, 8.0 };
        std::vector<Sawtooth> left, right;
        for (const auto note : notes)
            for (int v = 0; v < 3; ++v)
            {
                // 1200 cents make an octave, so 8 cents multiplies the frequency by about 1.0046.
                const auto frequency = noteFrequency (note) * std::pow (2.0, detuneCents[v] / 1200.0);
                // Left takes the flat and centre voices, right the sharp and centre.
                left.emplace_back (frequency * (v == 2 ? 0.999 : 1.0), canvas.sampleRate, random.nextDouble());
                // Each side gets all three voices per note, twelve saws for a four-note chord. A
                // small shift of one voice and separate random phases make the sides differ, which
                // gives the width.
                right.emplace_back (frequency * (v == 0 ? 1.001 : 1.0), canvas.sampleRate, random.nextDouble());
            }

        StateVariableFilter filterLeft, filterRight;
        // The 3 s tail outlasts the 0.7 s release constant, so each chord fades under the next and
        // the last one fades under the loop's start.
        const auto frames = canvas.framesFor (length + 3.0);
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            const auto envelope = gateEnvelope (t, 0.35, length, 0.7);
            double l = 0.0, r = 0.0;
            for (size_t v = 0; v < left.size(); ++v)
            {
                l += left[v].next();
                r += right[v].next();
            }
            // The slow sweep moves the cutoff once every 32 frames.
            const auto cutoff = 1100.0 + 450.0 * std::sin (twoPi * 0.15 * (double) (i & ~31) / canvas.sampleRate);
            // Frames 64 to 95 all give the same cutoff, so the filters reuse their coefficients
            // instead of computing a tangent per sample.
            l = filterLeft.process (l, cutoff, 0.75, canvas.sampleRate).low;
            r = filterRight.process (r, cutoff * 1.03, 0.75, canvas.sampleRate).low;
            // Twelve saws of peak 1 can sum to 12, which 0.07 scales to 0.84 before the filter's
            // own effect.
            const auto gain = envelope * 0.07;
            canvas.add (start + i, l * gain, r * gain);
        }
    }

    void synthesisePad (LoopCanvas& canvas, const LoopRecipe& recipe, juce::Random& random)
    {
        const auto bars = (int) std::ceil (recipe.beats / 4.0);
        for (int bar = 0; bar < bars; ++bar)
        {
            // Shortens the chord in a part bar: with 6 beats, the second bar has 24 - 16 = 8 steps
            // left.
            const auto lengthSteps = std::min (stepsPerBar, recipe.beats * stepsPerBeat - bar * stepsPerBar);
            addPadChord (canvas,
                         canvas.frameOfStep (bar * stepsPerBar),
                         chordNotes (recipe, chordOfBar (recipe, bar), 55),
                         canvas.secondsOfSteps (lengthSteps),
                         random);
        }
    }

    //==============================================================================
    // Keys: two-operator FM electric piano stabs.

    void addKeysNote (LoopCanvas& canvas, juce::int64 start, int note, double length, double velocity, double pan)
    {
        const auto frequency = noteFrequency (note);
        const auto frames = canvas.framesFor (length + 0.3);
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / canvas.sampleRate;
            // The modulation depth falls from 1.6 times the velocity plus 0.25 towards 0.25, so a
            // note starts bright and mellows, and harder notes start brighter.
            const auto index = (1.6 * velocity) * std::exp (-t * 5.0) + 0.25;
            // Modulator and carrier share one frequency, so the added partials fall on the note's
            // harmonics.
            const auto modulator = std::sin (twoPi * frequency * t);
            const auto envelope = gateEnvelope (t, 0.002, length, 0.08) * std::exp (-t * 1.4);
            const auto value = std::sin (twoPi * frequency * t + index * modulator) * envelope * velocity * 0.16;
            canvas.add (start + i, value * (1.0 - pan), value * (1.0 + pan));
        }
    }

    // Pairs of start step and length in steps, in rising order because the reader stops at the
    // first step past the loop's end.
    const std::vector<std::vector<std::pair<int, int>>> keysRhythms = {
        { { 0, 6 }, { 6, 4 }, { 10, 6 } },
        { { 2, 2 }, { 6, 2 }, { 10, 2 }, { 14, 2 } },
        { { 0, 3 }, { 3, 3 }, { 8, 2 }, { 11, 5 } },
    };

    void synthesiseKeys (LoopCanvas& canvas, const LoopRecipe& recipe, juce::Random& random)
    {
        const auto& rhythm = keysRhythms[recipe.seed % keysRhythms.size()];
        const auto bars = (int) std::ceil (recipe.beats / 4.0);
        for (int bar = 0; bar < bars; ++bar)
        {
            const auto notes = chordNotes (recipe, chordOfBar (recipe, bar), 57);
            for (const auto& [step, lengthSteps] : rhythm)
            {
                const auto beatStep = bar * stepsPerBar + step;
                if (beatStep >= recipe.beats * stepsPerBeat)
                    break;
                // One draw for the whole chord, so its notes keep an even balance.
                const auto velocity = 0.7 + 0.3 * random.nextDouble();
                // Spreads the notes from left to right: four notes get pans of about -0.25, -0.08,
                // 0.08 and 0.25. The division needs at least two notes, and chordNotes gives four.
                for (size_t n = 0; n < notes.size(); ++n)
                    addKeysNote (canvas,
                                 canvas.frameOfStep (beatStep),
                                 notes[n],
                                 canvas.secondsOfSteps (lengthSteps) * 0.95,
                                 velocity,
                                 ((double) n / (double) (notes.size() - 1) - 0.5) * 0.5);
            }
        }
    }

    //==============================================================================
    // Fx: a filtered-noise riser into an impact every two bars, over a high drone.

    void synthesiseFx (LoopCanvas& canvas, const LoopRecipe& recipe, juce::Random& random)
    {
        constexpr int phraseBeats = 8;
        const auto phraseSeconds = canvas.secondsOfSteps (phraseBeats * stepsPerBeat);
        // A loop shorter than 8 beats still gets one full phrase: with 4 beats its second half
        // wraps round and sums over the first.
        const auto phrases = std::max (1, recipe.beats / phraseBeats);
        const auto root = noteFrequency (recipe.key.rootNote (5));

        for (int phrase = 0; phrase < phrases; ++phrase)
        {
            const auto start = canvas.frameOfStep (phrase * phraseBeats * stepsPerBeat);
            StateVariableFilter left, right;
            const auto frames = canvas.framesFor (phraseSeconds);
            for (int i = 0; i < frames; ++i)
            {
                const auto t = i / canvas.sampleRate;
                const auto progress = t / phraseSeconds;
                // The sweep rises by equal ratios in equal times, as pitch is heard: halfway
                // through, the cutoff is about 1549 Hz, not 4150.
                const auto cutoff = 300.0 * std::pow (8000.0 / 300.0, progress);
                const auto level = progress * progress * 0.5;
                // Each side draws its own noise and has its own filter, so the riser is wide,
                // while the impact is the same on both sides.
                const auto l = left.process (noise (random), cutoff, 2.5, canvas.sampleRate).band * level;
                const auto r = right.process (noise (random), cutoff * 1.05, 2.5, canvas.sampleRate).band * level;
                // The drone is the root with the fifth above it, swelling between 0.2 and 1 of its
                // level once every two seconds.
                const auto shimmer = (std::sin (twoPi * root * t) + 0.6 * std::sin (twoPi * root * 1.5 * t)) * 0.05
                                     * (0.6 + 0.4 * std::sin (twoPi * 0.5 * t));
                canvas.add (start + i, l + shimmer, r + shimmer * 0.9);
            }

            // The impact on the downbeat: a falling sine and a noise burst.
            double phase = 0.0;
            // The impact starts on the phrase's first frame, where the previous riser ends. In a
            // loop of whole phrases, the last riser leads into the first impact on repeat.
            const auto impactFrames = canvas.framesFor (1.2);
            for (int i = 0; i < impactFrames; ++i)
            {
                const auto t = i / canvas.sampleRate;
                phase += (30.0 + 50.0 * std::exp (-t * 4.0)) / canvas.sampleRate;
                const auto value = (std::sin (twoPi * phase) * std::exp (-t * 3.0) * std::min (1.0, t * 1000.0)
                                    + noise (random) * std::exp (-t * 25.0) * 0.3)
                                   * 0.8;
                canvas.add (start + i, value, value);
            }
        }
    }

    void normalise (juce::AudioBuffer<float>& buffer)
    {
        // The peak is taken over both channels and one gain is applied to both, which keeps the
        // stereo balance. A silent buffer is left alone, since its peak of zero cannot be divided
        // by.
        const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());
        if (peak > 0.0f)
            buffer.applyGain ((float) (peakTarget / (double) peak));
    }

    // Only the ratios between these levels matter, because mixLoops normalises the sum.
    float mixLevel (Instrument instrument)
    {
        switch (instrument)
        {
            case Instrument::drums:
                return 1.0f;
            case Instrument::bass:
                return 0.75f;
            case Instrument::keys:
                return 0.5f;
            case Instrument::pad:
                return 0.45f;
            case Instrument::fx:
                return 0.4f;
        }
        return 0.5f;
    }
} // namespace

juce::String instrumentName (Instrument instrument)
{
    switch (instrument)
    {
        case Instrument::drums:
            return "drums";
        case Instrument::bass:
            return "bass";
        case Instrument::keys:
            return "keys";
        case Instrument::pad:
            return "pad";
        case Instrument::fx:
            return "fx";
    }
    return {};
}

// Compares with instrumentName, so the two cannot drift apart; the match is exact and
// case-sensitive. A new instrument must also be added to the list here to be found.
std::optional<Instrument> parseInstrument (const juce::String& name)
{
    for (const auto instrument :
         { Instrument::drums, Instrument::bass, Instrument::keys, Instrument::pad, Instrument::fx })
        if (instrumentName (instrument) == name)
            return instrument;
    return std::nullopt;
}

int loopLengthInFrames (double bpm, int beats, double sampleRate)
{
    // At 174 bpm, 32 beats at 44100 Hz come to 486620.69 frames and give 486620. The tempo must
    // not be zero.
    return (int) std::floor (sampleRate * 60.0 * beats / bpm);
}

juce::AudioBuffer<float> synthesiseLoop (const LoopRecipe& recipe)
{
    jassert (recipe.bpm > 0.0 && recipe.beats > 0);
    LoopCanvas canvas (loopLengthInFrames (recipe.bpm, recipe.beats, recipe.sampleRate), recipe.sampleRate, recipe.bpm);
    // The instrument offsets the seed, so seed 1 starts drums from 7919 and bass from 7920 and
    // their random draws differ. The enum's order is thus part of the sound: reordering it changes
    // existing renders.
    juce::Random random ((juce::int64) recipe.seed * 7919 + (juce::int64) recipe.instrument);

    switch (recipe.instrument)
    {
        case Instrument::drums:
            synthesiseDrums (canvas, recipe, random);
            break;
        case Instrument::bass:
            synthesiseBass (canvas, recipe, random);
            break;
        case Instrument::keys:
            synthesiseKeys (canvas, recipe, random);
            break;
        case Instrument::pad:
            synthesisePad (canvas, recipe, random);
            break;
        case Instrument::fx:
            synthesiseFx (canvas, recipe, random);
            break;
    }

    // Must come after the last note, since wrapped tails can still raise the level at the loop's
    // start.
    normalise (canvas.buffer);
    // A member is not moved out implicitly on return, so without std::move the whole buffer would
    // be copied.
    return std::move (canvas.buffer);
}

juce::AudioBuffer<float> mixLoops (const std::vector<std::pair<Instrument, juce::AudioBuffer<float>>>& loops)
{
    if (loops.empty())
        return {};

    // The first loop sets the length. Each loop is read for that many frames, so they must all be
    // equally long.
    juce::AudioBuffer<float> mix (2, loops.front().second.getNumSamples());
    mix.clear();
    for (const auto& [instrument, loop] : loops)
    {
        jassert (loop.getNumSamples() == mix.getNumSamples());
        // The remainder sends a mono loop to both sides and a stereo loop channel by channel.
        for (int channel = 0; channel < 2; ++channel)
            mix.addFrom (
                channel, 0, loop, channel % loop.getNumChannels(), 0, mix.getNumSamples(), mixLevel (instrument));
    }
    normalise (mix);
    return mix;
}
} // namespace content
