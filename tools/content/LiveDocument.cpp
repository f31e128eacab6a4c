/*
 * Builds the XML of a Live document for audio clips and writes it gzip-compressed. XmlText
 * collects the text and tracks the nesting depth, and the helpers nest from document to track to
 * clip to sample reference, all appending to the same XmlText. buildClipDocument wraps a single
 * clip, while buildSetDocument adds one track per clip plus a tempo and a scene. The builders only
 * return text, which the caller passes to writeGzipDocument.
 */
#include "LiveDocument.h"

namespace content
{
namespace
{
    // The DAW's own layout: tab indentation, one element per line, value
    // elements written `<Name Value="..." />` with a blank before the slash (the
    // sample-path patcher matches that text exactly).
    class XmlText
    {
    public:
        void open (const juce::String& name, const juce::StringPairArray& attributes = {})
        {
            text << indent() << "<" << name << attributeText (attributes) << ">\n";
            ++depth;
        }

        // The caller has to pass the name of the innermost open element, since nothing here checks
        // it against the matching open. The depth drops first, so the closing tag lines up with
        // its opening one.
        void close (const juce::String& name)
        {
            --depth;
            text << indent() << "</" << name << ">\n";
        }

        void empty (const juce::String& name, const juce::StringPairArray& attributes = {})
        {
            text << indent() << "<" << name << attributeText (attributes) << " />\n";
        }

        void value (const juce::String& name, const juce::String& value)
        {
            empty (name, attributes ({ { "Value", value } }));
        }

        // Attributes come out in the order given, and a repeated key replaces the earlier value.
        static juce::StringPairArray attributes (std::initializer_list<std::pair<juce::String, juce::String>> pairs)
        {
            juce::StringPairArray result;
            for (const auto& [key, v] : pairs)
                result.set (key, v);
            return result;
        }

        // Complete only once each open has had its close.
        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

    private:
        juce::String indent() const { return juce::String::repeatedString ("\t", depth); }

        static juce::String attributeText (const juce::StringPairArray& attributes)
        {
            juce::String result;
            for (int i = 0; i < attributes.size(); ++i)
                result << " " << attributes.getAllKeys()[i] << "=\"" << escape (attributes.getAllValues()[i]) << "\"";
            return result;
        }

        static juce::String escape (const juce::String& raw)
        {
            // The ampersand must be replaced first; otherwise the "&" of a fresh "&lt;" would be
            // escaped again into "&amp;lt;".
            return raw.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
        }

        int depth = 0;
    };

    // Prints six decimals, then trims zeros and after them a bare dot: 100 goes from "100.000000"
    // to "100." to "100", and 2.5 stays "2.5". The zeros before the dot survive because the first
    // trim stops at it.
    juce::String number (double value)
    {
        return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }
    juce::String number (juce::int64 value) { return juce::String (value); }
    // Without this overload a call with an int would be ambiguous between the double and the int64
    // version.
    juce::String number (int value) { return juce::String (value); }

    // Leaves two elements open, so closeDocument has to follow once the content is written.
    void openDocument (XmlText& xml)
    {
        xml.open ("Ableton",
                  XmlText::attributes ({ { "MajorVersion", "5" },
                                         { "MinorVersion", "11.0_433" },
                                         { "SchemaChangeCount", "3" },
                                         { "Creator", "Zarnu content tool" },
                                         { "Revision", "" } }));
        xml.open ("LiveSet");
    }

    void closeDocument (XmlText& xml)
    {
        xml.close ("LiveSet");
        xml.close ("Ableton");
    }

    void writeFileRef (XmlText& xml, const SampleReference& sample)
    {
        xml.open ("FileRef");
        xml.value ("RelativePathType", "3");
        // The sample is named twice, by a relative path and by the author's full path, both taken
        // as given from the description.
        xml.value ("RelativePath", sample.relativePath);
        xml.value ("Path", sample.authorPath);
        xml.value ("Type", "1");
        xml.value ("LivePackName", "");
        xml.value ("LivePackId", "");
        xml.value ("OriginalFileSize", number (sample.fileSize));
        xml.value ("OriginalCrc", "0");
        xml.close ("FileRef");
    }

    void writeAudioClip (XmlText& xml, const ClipDescription& clip, int id)
    {
        const auto beats = number (clip.beats);
        // Dividing as double keeps the fraction. 88200 frames at 44100 Hz are 2 seconds, and with
        // 4 beats the warp markers below then describe 120 BPM. The sample rate must not be zero.
        const auto seconds = (double) clip.sample.frames / clip.sample.sampleRate;

        xml.open ("AudioClip", XmlText::attributes ({ { "Id", number (id) }, { "Time", "0" } }));
        xml.value ("LomId", "0");
        xml.value ("CurrentStart", "0");
        // The clip's end, the loop's end, the out marker and the hidden loop's end all use the
        // same beats, so the whole clip loops.
        xml.value ("CurrentEnd", beats);
        xml.open ("Loop");
        xml.value ("LoopStart", "0");
        xml.value ("LoopEnd", beats);
        xml.value ("StartRelative", "0");
        xml.value ("LoopOn", "true");
        xml.value ("OutMarker", beats);
        xml.value ("HiddenLoopStart", "0");
        xml.value ("HiddenLoopEnd", beats);
        xml.close ("Loop");
        xml.value ("Name", clip.name);
        xml.value ("Annotation", "");
        xml.value ("Color", number (clip.colour));
        xml.value ("LaunchMode", "0");
        xml.value ("LaunchQuantisation", "0");
        xml.open ("SampleRef");
        writeFileRef (xml, clip.sample);
        xml.value ("LastModDate", "0");
        xml.empty ("SourceContext");
        xml.value ("SampleUsageHint", "0");
        // Counted in sample frames, unlike the warp marker below, which takes seconds.
        xml.value ("DefaultDuration", number (clip.sample.frames));
        // The cast picks the integer overload, so any fraction of the rate is dropped.
        xml.value ("DefaultSampleRate", number ((int) clip.sample.sampleRate));
        xml.close ("SampleRef");
        // Two markers pin the sample's whole length to its beats, so the DAW
        // plays it in time at any tempo.
        xml.open ("WarpMarkers");
        xml.empty ("WarpMarker", XmlText::attributes ({ { "Id", "0" }, { "SecTime", "0" }, { "BeatTime", "0" } }));
        xml.empty ("WarpMarker",
                   XmlText::attributes ({ { "Id", "1" }, { "SecTime", number (seconds) }, { "BeatTime", beats } }));
        xml.close ("WarpMarkers");
        xml.value ("IsWarped", "true");
        xml.value ("WarpMode", "0");
        xml.value ("GranularityTones", "30");
        xml.value ("GranularityTexture", "65");
        xml.value ("FluctuationTexture", "25");
        xml.value ("TransientResolution", "6");
        xml.value ("TransientLoopMode", "2");
        xml.value ("TransientEnvelope", "100");
        xml.value ("Fade", "true");
        xml.close ("AudioClip");
    }

    // Puts the clip in the track's single slot. The id is used for both the AudioTrack and the
    // AudioClip element.
    void writeAudioTrack (XmlText& xml, const ClipDescription& clip, int id)
    {
        xml.open ("AudioTrack", XmlText::attributes ({ { "Id", number (id) } }));
        xml.value ("LomId", "0");
        xml.open ("Name");
        xml.value ("EffectiveName", clip.name);
        xml.value ("UserName", clip.name);
        xml.value ("Annotation", "");
        xml.close ("Name");
        xml.value ("Color", number (clip.colour));
        xml.open ("DeviceChain");
        xml.open ("MainSequencer");
        xml.open ("ClipSlotList");
        xml.open ("ClipSlot", XmlText::attributes ({ { "Id", "0" } }));
        // A second ClipSlot nested in the numbered one: the inner holds the clip, the outer also
        // carries HasStop. Both need their own close, in this order.
        xml.open ("ClipSlot");
        xml.open ("Value");
        writeAudioClip (xml, clip, id);
        xml.close ("Value");
        xml.close ("ClipSlot");
        xml.value ("HasStop", "true");
        xml.close ("ClipSlot");
        xml.close ("ClipSlotList");
        xml.close ("MainSequencer");
        xml.close ("DeviceChain");
        xml.close ("AudioTrack");
    }
} // namespace

// The result has no master track or scene and so no tempo element; timing comes from the clip's
// warp markers alone.
juce::String buildClipDocument (const ClipDescription& clip)
{
    XmlText xml;
    openDocument (xml);
    xml.open ("Tracks");
    writeAudioTrack (xml, clip, 8);
    xml.close ("Tracks");
    closeDocument (xml);
    return xml.text;
}

// Writes the clips as tracks in the order given, numbered from 8, so three clips get 8, 9 and 10.
// An empty array gives an empty Tracks element, and the master track and scene are still written.
juce::String buildSetDocument (const juce::Array<ClipDescription>& clips, double bpm)
{
    XmlText xml;
    openDocument (xml);
    xml.open ("Tracks");
    int id = 8;
    for (const auto& clip : clips)
        writeAudioTrack (xml, clip, id++);
    xml.close ("Tracks");
    xml.open ("MasterTrack");
    xml.open ("DeviceChain");
    xml.open ("Mixer");
    xml.open ("Tempo");
    xml.value ("LomId", "0");
    xml.value ("Manual", number (bpm));
    xml.close ("Tempo");
    xml.open ("TimeSignature");
    xml.value ("LomId", "0");
    xml.value ("Manual", "201"); // 4/4
    xml.close ("TimeSignature");
    xml.close ("Mixer");
    xml.close ("DeviceChain");
    xml.close ("MasterTrack");
    xml.open ("Scenes");
    xml.open ("Scene", XmlText::attributes ({ { "Id", "0" } }));
    xml.value ("Name", "");
    // Repeats the master tempo, but the scene's own tempo is switched off on the next line.
    xml.value ("Tempo", number (bpm));
    xml.value ("IsTempoEnabled", "false");
    xml.close ("Scene");
    xml.close ("Scenes");
    closeDocument (xml);
    return xml.text;
}

bool writeGzipDocument (const juce::File& file, const juce::String& xml)
{
    // Compressed in memory first, so a failure while compressing leaves an existing file as it
    // was.
    juce::MemoryOutputStream compressed;
    {
        // windowBitsGZIP selects a gzip header instead of the class's default zlib one. The inner
        // block destroys this stream before the buffer is read, so no compressed data is still
        // held back.
        juce::GZIPCompressorOutputStream gzip (compressed, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        const auto utf8 = xml.toUTF8();
        // sizeInBytes counts the terminating NUL, which must not end up in the document, hence the
        // - 1.
        if (! gzip.write (utf8.getAddress(), utf8.sizeInBytes() - 1))
            return false;
        gzip.flush();
    }
    return file.replaceWithData (compressed.getData(), compressed.getDataSize());
}
} // namespace content
