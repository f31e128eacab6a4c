/*
 * Writes float audio buffers to disk as 16-bit WAV through JUCE or as Ogg Vorbis through
 * libvorbis. writeAudioFile picks one of the two by format. The Vorbis path sets up an encoder,
 * writes three header packets, then feeds the audio in blocks, and after each block drainEncoder
 * moves finished packets into the Ogg stream and writePages moves finished pages into the file. A
 * false result can leave a partly written file behind.
 */
#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <vorbis/vorbisenc.h>

namespace content
{
juce::String fileExtension (SampleFormat format) { return format == SampleFormat::wav ? ".wav" : ".ogg"; }

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE opens an existing file for output at its end, so without the delete the new audio would
    // be appended to the old file.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat format;
    // If this returns null, the stream still belongs to the unique_ptr above, which closes it on
    // the early return.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    // The header gets its final lengths when the writer is destroyed on return.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

namespace
{
    // libvorbis's encoder state, released in reverse order whatever happens.
    struct VorbisEncoder
    {
        VorbisEncoder() { vorbis_info_init (&info); }

        ~VorbisEncoder()
        {
            // Until streamStarted is set, only info has been initialised, so a failed encoder
            // setup must skip the other four clears.
            if (streamStarted)
            {
                ogg_stream_clear (&stream);
                vorbis_block_clear (&block);
                vorbis_dsp_clear (&dsp);
                vorbis_comment_clear (&comment);
            }
            vorbis_info_clear (&info);
        }

        vorbis_info info {};
        vorbis_comment comment {};
        vorbis_dsp_state dsp {};
        vorbis_block block {};
        ogg_stream_state stream {};
        bool streamStarted = false;
    };

    // Without flush, libogg hands out a page once enough data has gathered; with flush, it also
    // gives up a partly filled one.
    bool writePages (ogg_stream_state& stream, juce::OutputStream& out, bool flush)
    {
        ogg_page page;
        while ((flush ? ogg_stream_flush (&stream, &page) : ogg_stream_pageout (&stream, &page)) != 0)
            if (! out.write (page.header, (size_t) page.header_len) || ! out.write (page.body, (size_t) page.body_len))
                return false;
        return true;
    }

    bool drainEncoder (VorbisEncoder& encoder, juce::OutputStream& out)
    {
        while (vorbis_analysis_blockout (&encoder.dsp, &encoder.block) == 1)
        {
            // The null packet sends the block through libvorbis's bitrate management, so packets
            // come from vorbis_bitrate_flushpacket below.
            vorbis_analysis (&encoder.block, nullptr);
            vorbis_bitrate_addblock (&encoder.block);

            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&encoder.dsp, &packet) != 0)
            {
                ogg_stream_packetin (&encoder.stream, &packet);
                if (! writePages (encoder.stream, out, false))
                    return false;
            }
        }
        return true;
    }
} // namespace

bool writeOggVorbis (const juce::File& file,
                     const juce::AudioBuffer<float>& audio,
                     double sampleRate,
                     float quality,
                     juce::uint32 serialNumber)
{
    VorbisEncoder encoder;
    const auto channels = audio.getNumChannels();
    // Refused settings return before the delete below, so an existing file stays untouched.
    if (vorbis_encode_init_vbr (&encoder.info, channels, (long) sampleRate, quality) != 0)
        return false;

    vorbis_comment_init (&encoder.comment);
    vorbis_analysis_init (&encoder.dsp, &encoder.info);
    vorbis_block_init (&encoder.dsp, &encoder.block);
    ogg_stream_init (&encoder.stream, (int) serialNumber);
    // Set only after all four are initialised, because the destructor then clears them together.
    encoder.streamStarted = true;

    file.deleteFile();
    auto out = file.createOutputStream();
    if (out == nullptr)
        return false;

    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout (&encoder.dsp, &encoder.comment, &identification, &comments, &codebooks);
    ogg_stream_packetin (&encoder.stream, &identification);
    ogg_stream_packetin (&encoder.stream, &comments);
    ogg_stream_packetin (&encoder.stream, &codebooks);
    // The flush ends the header pages here, since Vorbis audio has to begin on a fresh page.
    if (! writePages (encoder.stream, *out, true))
        return false;

    constexpr int blockFrames = 4096;
    for (int start = 0; start < audio.getNumSamples(); start += blockFrames)
    {
        // The last block is shorter: 10000 frames go in as 4096, 4096 and 1808.
        const auto frames = std::min (blockFrames, audio.getNumSamples() - start);
        auto** buffers = vorbis_analysis_buffer (&encoder.dsp, frames);
        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::copy (buffers[channel], audio.getReadPointer (channel, start), frames);
        vorbis_analysis_wrote (&encoder.dsp, frames);
        if (! drainEncoder (encoder, *out))
            return false;
    }

    // Must come before the last drain: it makes the encoder release what it still holds, and the
    // flushing writePages then writes the final page.
    vorbis_analysis_wrote (&encoder.dsp, 0); // end of stream
    if (! drainEncoder (encoder, *out) || ! writePages (encoder.stream, *out, true))
        return false;

    // File output is buffered, so a write error may only show in the status after this flush.
    out->flush();
    return out->getStatus().wasOk();
}

bool writeAudioFile (const juce::File& file,
                     SampleFormat format,
                     const juce::AudioBuffer<float>& audio,
                     double sampleRate,
                     juce::uint32 serialNumber)
{
    // WAV has no stream serial, so serialNumber is unused on this path.
    if (format == SampleFormat::wav)
        return writeWav (file, audio, sampleRate);
    return writeOggVorbis (file, audio, sampleRate, 0.4f, serialNumber);
}
} // namespace content
