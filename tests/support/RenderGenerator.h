#pragma once

// Preview renders for the tests, written with JUCE's own writers: a quiet tone
// with a one-sample click on every beat, so that a test can find the beats in
// whatever comes out (sample-accurately for the lossless formats). Header-only
// against JUCE's public API, so both the unit tests and the host tests (which
// have their own JUCE copy) can use it.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace testing_support
{
enum class RenderFormat
{
    wav,
    flac,
    ogg
};

struct RenderRecipe
{
    RenderFormat format = RenderFormat::wav;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int bpm = 120;
    double beats = 32.0;
    float clickLevel = 0.9f; // the beat marker
    float toneLevel = 0.1f; // a steady tone under the clicks, so silence means a gap
    double toneHz = 220.0;
};

// The sample of beat k in a render (or any signal at that rate and tempo).
inline juce::int64 beatSample (int beat, double sampleRate, double bpm)
{
    return static_cast<juce::int64> (std::llround (beat * sampleRate * 60.0 / bpm));
}

inline juce::int64 renderLength (const RenderRecipe& recipe)
{
    return static_cast<juce::int64> (std::llround (recipe.beats * recipe.sampleRate * 60.0 / recipe.bpm));
}

// The render's samples as the file will hold them (before any lossy coding).
inline juce::AudioBuffer<float> renderSignal (const RenderRecipe& recipe)
{
    const auto length = static_cast<int> (renderLength (recipe));
    juce::AudioBuffer<float> buffer (recipe.numChannels, length);

    for (int c = 0; c < recipe.numChannels; ++c)
    {
        auto* data = buffer.getWritePointer (c);

        for (int i = 0; i < length; ++i)
            data[i] = recipe.toneLevel
                      * static_cast<float> (
                          std::sin (2.0 * juce::MathConstants<double>::pi * recipe.toneHz * i / recipe.sampleRate));

        for (int beat = 0;; ++beat)
        {
            const auto at = beatSample (beat, recipe.sampleRate, recipe.bpm);

            if (at >= length)
                break;

            data[at] = recipe.clickLevel;
        }
    }

    return buffer;
}

inline std::unique_ptr<juce::AudioFormat> formatFor (RenderFormat format)
{
    switch (format)
    {
        case RenderFormat::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case RenderFormat::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case RenderFormat::ogg:
            return std::make_unique<juce::OggVorbisAudioFormat>();
    }

    return {};
}

// The file's bytes: 16-bit WAV, 24-bit FLAC, or Ogg Vorbis at a high quality.
inline juce::MemoryBlock encodeRender (const juce::AudioBuffer<float>& signal, RenderFormat format, double sampleRate)
{
    juce::MemoryBlock bytes;
    auto audioFormat = formatFor (format);
    const int bits = format == RenderFormat::flac ? 24 : 16;
    const int quality = format == RenderFormat::ogg ? 8 : 0;

    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
            stream, sampleRate, static_cast<unsigned int> (signal.getNumChannels()), bits, {}, quality));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }

    return bytes;
}

// Something like a bar of music rather than a test tone, so that coding
// figures mean something: a chord of tones with harmonics that swells and
// fades, a kick on every beat, a hi-hat (noise bursts) on every eighth, and a
// noise floor; channels panned apart and not identical. seed picks the chord.
inline juce::AudioBuffer<float> musicLikeSignal (double sampleRate, int numChannels, int frames, int bpm, int seed)
{
    juce::AudioBuffer<float> buffer (numChannels, frames);
    juce::Random random (seed);
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double root = 110.0 * std::pow (2.0, (seed % 12) / 12.0);
    const double chord[] = { root, root * 1.2599, root * 1.4983 };
    const auto beatFrames = sampleRate * 60.0 / bpm;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        const auto pan = numChannels > 1 ? 0.6 + 0.4 * c / (numChannels - 1) : 1.0;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / sampleRate;
            const auto swell = 0.6 + 0.4 * std::sin (twoPi * 0.25 * t);
            double value = 0.0;
            for (const auto note : chord)
                for (int h = 1; h <= 4; ++h)
                    value += 0.05 / h * swell * std::sin (twoPi * note * h * t + c * 0.3 * h);

            const auto sinceBeat = std::fmod (i, beatFrames) / sampleRate;
            value += 0.5 * std::exp (-sinceBeat * 18.0)
                     * std::sin (twoPi * (50.0 + 60.0 * std::exp (-sinceBeat * 40.0)) * sinceBeat);
            const auto sinceEighth = std::fmod (i, beatFrames / 2.0) / sampleRate;
            value += 0.15 * std::exp (-sinceEighth * 60.0) * (random.nextDouble() * 2.0 - 1.0);
            value += 0.01 * (random.nextDouble() * 2.0 - 1.0);
            data[i] = static_cast<float> (value * pan);
        }
    }
    return buffer;
}

// A sine per channel (channel c: 220 * (c + 1) Hz at half scale), so that
// decoded audio can be told apart by channel and position.
inline float channelToneSample (double sampleRate, int channel, int frame)
{
    const auto phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * (channel + 1) * frame / sampleRate;
    return static_cast<float> (0.5 * std::sin (phase));
}

inline juce::AudioBuffer<float> channelTones (double sampleRate, int numChannels, int frames)
{
    juce::AudioBuffer<float> buffer (numChannels, frames);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, channelToneSample (sampleRate, c, i));
    return buffer;
}

// A PCM WAV header (16-bit unless told) announcing dataBytes of audio,
// followed by only actualDataBytes of it (zeros).
inline juce::MemoryBlock wavWithClaimedLength (double sampleRate,
                                               int numChannels,
                                               juce::uint32 dataBytes,
                                               size_t actualDataBytes,
                                               int bitsPerSample = 16)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = static_cast<juce::uint16> (numChannels * bitsPerSample / 8);
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (static_cast<short> (numChannels));
    out.writeInt (static_cast<int> (sampleRate));
    out.writeInt (static_cast<int> (sampleRate) * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bitsPerSample));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    out.writeRepeatedByte (0, actualDataBytes);
    return out.getMemoryBlock();
}

// A FLAC stream that is its STREAMINFO block alone, announcing totalFrames of
// 16-bit audio that no frame follows: a compressed header can claim any length.
inline juce::MemoryBlock flacWithClaimedLength (int sampleRate, int numChannels, juce::uint64 totalFrames)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    out.writeIntBigEndian (static_cast<int> (0x80000000u | 34u)); // the last block, STREAMINFO, 34 bytes
    out.writeShortBigEndian (4096); // smallest and largest block size
    out.writeShortBigEndian (4096);
    out.writeRepeatedByte (0, 6); // frame sizes unknown
    const auto packed = (static_cast<juce::uint64> (sampleRate) << 44)
                        | (static_cast<juce::uint64> (numChannels - 1) << 41) | (15ull << 36)
                        | (totalFrames & 0xfffffffffull);
    out.writeInt64BigEndian (static_cast<juce::int64> (packed));
    out.writeRepeatedByte (0, 16); // no MD5
    return out.getMemoryBlock();
}

// A mono 16-bit AIFF of 100 silent frames at 44.1 kHz whose marker chunk
// holds one empty marker but claims markerCount of them; the marker chunk
// stands before the audio, or after it.
inline juce::MemoryBlock aiffWithMarkerCount (juce::uint16 markerCount, bool markersAfterAudio = false)
{
    juce::MemoryOutputStream markers;
    markers.write ("MARK", 4);
    markers.writeIntBigEndian (8);
    markers.writeShortBigEndian (static_cast<short> (markerCount));
    markers.writeRepeatedByte (0, 6); // id, position, empty name

    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian (1);
    chunks.writeIntBigEndian (100);
    chunks.writeShortBigEndian (16);
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, sizeof (rate44100));
    if (! markersAfterAudio)
        chunks << markers.getMemoryBlock();
    chunks.write ("SSND", 4);
    chunks.writeIntBigEndian (8 + 200);
    chunks.writeRepeatedByte (0, 8 + 200);
    if (markersAfterAudio)
        chunks << markers.getMemoryBlock();

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (4 + chunks.getDataSize()));
    out.write ("AIFF", 4);
    out << chunks.getMemoryBlock();
    return out.getMemoryBlock();
}

// An AIFF at 44.1 kHz whose COMM chunk announces commFrames of bitsPerSample
// audio, with an SSND chunk of audioBytes (zeros) after offset bytes, and
// trailing bytes of a further chunk after it (none when empty): headers that
// claim what their audio chunk does not hold.
inline juce::MemoryBlock aiffWithClaims (int numChannels,
                                         int bitsPerSample,
                                         juce::uint32 commFrames,
                                         size_t audioBytes,
                                         juce::uint32 offset = 0,
                                         const juce::MemoryBlock& trailing = {})
{
    juce::MemoryOutputStream chunks;
    chunks.write ("COMM", 4);
    chunks.writeIntBigEndian (18);
    chunks.writeShortBigEndian (static_cast<short> (numChannels));
    chunks.writeIntBigEndian (static_cast<int> (commFrames));
    chunks.writeShortBigEndian (static_cast<short> (bitsPerSample));
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    chunks.write (rate44100, sizeof (rate44100));
    chunks.write ("SSND", 4);
    chunks.writeIntBigEndian (static_cast<int> (8 + offset + audioBytes));
    chunks.writeIntBigEndian (static_cast<int> (offset));
    chunks.writeIntBigEndian (0); // block size
    chunks.writeRepeatedByte (0, offset + audioBytes);
    if (audioBytes & 1)
        chunks.writeByte (0);
    if (trailing.getSize() > 0)
    {
        chunks.write ("ANNO", 4);
        chunks.writeIntBigEndian (static_cast<int> (trailing.getSize()));
        chunks << trailing;
    }

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (4 + chunks.getDataSize()));
    out.write ("AIFF", 4);
    out << chunks.getMemoryBlock();
    return out.getMemoryBlock();
}

inline juce::MemoryBlock makeRender (const RenderRecipe& recipe)
{
    return encodeRender (renderSignal (recipe), recipe.format, recipe.sampleRate);
}

inline bool writeRender (const RenderRecipe& recipe, const juce::File& file)
{
    const auto bytes = makeRender (recipe);
    return bytes.getSize() > 0 && file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Positions of the clicks in a signal: every sample above threshold that is
// the largest within `spacing` samples either side.
inline std::vector<juce::int64>
    findClicks (const float* samples, juce::int64 length, float threshold = 0.5f, juce::int64 spacing = 64)
{
    std::vector<juce::int64> clicks;

    for (juce::int64 i = 0; i < length; ++i)
    {
        if (samples[i] < threshold)
            continue;

        bool largest = true;

        for (auto j = std::max<juce::int64> (0, i - spacing); j < std::min (length, i + spacing + 1) && largest; ++j)
            largest = samples[j] < samples[i] || (samples[j] == samples[i] && j >= i);

        if (largest)
            clicks.push_back (i);
    }

    return clicks;
}
} // namespace testing_support
