#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testing_support
{
// One sample reference (FileRef) of a clip or set document.
struct SampleReference
{
    juce::String relativePathType, relativePath, path;
};

// Every sample reference of a gzip-compressed clip or set, in document order;
// empty when the file is not gzip or not XML.
std::vector<SampleReference> readSampleReferences (const juce::File& document);

// What is wrong with a document's references as the host will read them:
// one message per reference that is not of type 0 (absolute), whose path
// names no existing file, or whose relative path from the document's folder
// leads elsewhere; "no references" when it has none. Empty when all is well.
juce::StringArray brokenSampleReferences (const juce::File& document);
} // namespace testing_support
