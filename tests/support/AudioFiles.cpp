/*
 * Makes test audio in memory and returns it as the bytes of a file. One sine formula serves both
 * sides: the encoder fills a float buffer from it before handing that buffer to a JUCE writer, and
 * a test can evaluate it again to check decoded samples. A separate path writes a WAV header by
 * hand, so that the announced and the actual data length can differ.
 */
#include "support/AudioFiles.h"

#include <cmath>
#include <stdexcept>

namespace testing_support
{
float expectedSample (double sampleRate, int channel, int frame)
{
    // Channel 1 is a 440 Hz sine: at 44000 Hz, frame 25 is a quarter period, so the sample is 0.5,
    // the peak.
    const auto phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * (channel + 1) * frame / sampleRate;
    return (float) (0.5 * std::sin (phase));
}

std::string encodeAudio (AudioFormat format, double sampleRate, int numChannels, int frames)
{
    juce::AudioBuffer<float> audio (numChannels, frames);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, expectedSample (sampleRate, c, i));

    juce::MemoryBlock bytes;
    std::unique_ptr<juce::AudioFormat> writerFormat;
    int bits = 16, quality = 0;
    switch (format)
    {
        case AudioFormat::wav:
            writerFormat = std::make_unique<juce::WavAudioFormat>();
            bits = 24;
            break;
        case AudioFormat::flac:
            writerFormat = std::make_unique<juce::FlacAudioFormat>();
            bits = 24;
            break;
        case AudioFormat::ogg:
            writerFormat = std::make_unique<juce::OggVorbisAudioFormat>();
            quality = 5;
            break;
    }

    {
        // The inner block destroys the writer before bytes is read, since its destructor completes
        // the file and flushes the stream.
        std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat->createWriterFor (
            new juce::MemoryOutputStream (bytes, false), sampleRate, (unsigned int) numChannels, bits, {}, quality));
        if (writer == nullptr)
            throw std::runtime_error ("no writer for the test audio");
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return std::string ((const char*) bytes.getData(), bytes.getSize());
}

std::string wavWithClaimedLength (double sampleRate, int numChannels, juce::uint32 dataBytes, size_t actualDataBytes)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = (juce::uint16) (numChannels * 2);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36, so 1000 data bytes give 1036.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) sampleRate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out.writeRepeatedByte (0, actualDataBytes);
    return std::string ((const char*) out.getData(), out.getDataSize());
}
} // namespace testing_support
