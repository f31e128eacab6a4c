/*
 * Unpacks a gzip-compressed XML document, gathers its FileRef elements at whatever depth they
 * stand and turns each into three strings, then checks those strings against the disk.
 * brokenSampleReferences builds on readSampleReferences, so a file that cannot be opened, text
 * that does not parse and a document without references all reach it as the same empty vector.
 */
#include "support/SampleReferences.h"

namespace testing_support
{
namespace
{
    // Adds a node before its children, which gives document order. The pointers belong to the
    // parsed tree and are valid only while it lives.
    void collectFileRefs (const juce::XmlElement& node, juce::Array<const juce::XmlElement*>& found)
    {
        if (node.hasTagName ("FileRef"))
            found.add (&node);
        for (const auto* child : node.getChildIterator())
            collectFileRefs (*child, found);
    }
} // namespace

std::vector<SampleReference> readSampleReferences (const juce::File& document)
{
    juce::FileInputStream file (document);
    if (! file.openedOk())
        return {};
    // With false the decompressor does not own the file stream, which is a local declared before
    // it and so outlives it.
    juce::GZIPDecompressorInputStream gzip (&file, false, juce::GZIPDecompressorInputStream::gzipFormat);
    const auto xml = juce::parseXML (gzip.readEntireStreamAsString());
    if (xml == nullptr)
        return {};

    juce::Array<const juce::XmlElement*> fileRefs;
    collectFileRefs (*xml, fileRefs);

    std::vector<SampleReference> references;
    for (const auto* element : fileRefs)
    {
        auto value = [element] (const char* name)
        {
            const auto* child = element->getChildByName (name);
            return child != nullptr ? child->getStringAttribute ("Value") : juce::String();
        };
        references.push_back ({ value ("RelativePathType"), value ("RelativePath"), value ("Path") });
    }
    return references;
}

juce::StringArray brokenSampleReferences (const juce::File& document)
{
    const auto references = readSampleReferences (document);
    if (references.empty())
        return { "no references" };

    juce::StringArray problems;
    const auto folder = document.getParentDirectory();
    for (const auto& reference : references)
    {
        const juce::File sample (reference.path);
        if (reference.relativePathType != "0")
            problems.add ("type " + reference.relativePathType + ": " + reference.relativePath);
        // The existence test guards the comparison below: a relative path is checked only once its
        // sample has been found. A wrong type is reported separately, so one reference can add two
        // messages.
        if (! juce::File::isAbsolutePath (reference.path) || ! sample.existsAsFile())
            problems.add ("missing sample: " + reference.path);
        else if (folder.getChildFile (reference.relativePath) != sample)
            problems.add ("relative path " + reference.relativePath + " does not lead to " + reference.path);
    }
    return problems;
}
} // namespace testing_support
