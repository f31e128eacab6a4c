/*
 * Builds small clip documents for tests and reads files back. Reference fragments are joined as
 * strings, wrapped in a document, then gzipped in memory or onto disk. Failures on reading are not
 * reported: the gzip reader returns the same empty string for a missing, empty or non-gzip file.
 */
#include "support/ClipFiles.h"

namespace testing_support
{
std::string sampleReferenceXml (const std::string& relativePath, const std::string& path, int relativePathType)
{
    // Each fragment carries its own indentation and final newline, so several can be concatenated
    // and passed to clipDocumentXml without separators.
    return "\t\t\t\t<SampleRef>\n"
           "\t\t\t\t\t<FileRef>\n"
           "\t\t\t\t\t\t<RelativePathType Value=\""
           + std::to_string (relativePathType)
           + "\" />\n"
             "\t\t\t\t\t\t<RelativePath Value=\""
           + relativePath
           + "\" />\n"
             "\t\t\t\t\t\t<Path Value=\""
           + path
           + "\" />\n"
             "\t\t\t\t\t\t<Type Value=\"1\" />\n"
             "\t\t\t\t\t</FileRef>\n"
             "\t\t\t\t</SampleRef>\n";
}

std::string clipDocumentXml (const std::string& references)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Document MajorVersion=\"5\" MinorVersion=\"11.0_433\">\n"
           "\t<Clip>\n"
           "\t\t<AudioClip Time=\"0\">\n"
           "\t\t\t<SampleRefs>\n"
           + references
           + "\t\t\t</SampleRefs>\n"
             "\t\t</AudioClip>\n"
             "\t</Clip>\n"
             "</Document>\n";
}

std::string gzipBytes (const std::string& text)
{
    juce::MemoryOutputStream compressed;
    {
        // The compressor must be destroyed before compressed is read: its destructor writes the
        // remaining data and the gzip trailer, without which the stream is cut short.
        juce::GZIPCompressorOutputStream gzip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (text.data(), text.size());
    }
    return std::string (static_cast<const char*> (compressed.getData()), compressed.getDataSize());
}

void writeGzipFile (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = gzipBytes (text);
    file.replaceWithData (bytes.data(), bytes.size());
}

std::string readFileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // An empty block may have a null data pointer, from which a std::string must not be built.
    if (bytes.isEmpty())
        return {};
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

std::string readGzipFile (const juce::File& file)
{
    const auto bytes = readFileBytes (file);
    // Checks the two gzip magic bytes. The casts matter where char is signed: 0x8b would read as
    // -117 and never match.
    if (bytes.size() < 2 || (unsigned char) bytes[0] != 0x1f || (unsigned char) bytes[1] != 0x8b)
        return {};

    // The stream reads bytes in place rather than copying, so bytes has to outlive it.
    juce::MemoryInputStream source (bytes.data(), bytes.size(), false);
    juce::GZIPDecompressorInputStream gunzip (&source, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryOutputStream text;
    text.writeFromInputStream (gunzip, -1);
    return std::string (static_cast<const char*> (text.getData()), text.getDataSize());
}

juce::File writeSampleFile (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // Plain text without WAV chunks, so it suits tests that need the file to exist, not ones that
    // decode it.
    file.replaceWithText ("RIFF stand-in audio");
    return file;
}
} // namespace testing_support
