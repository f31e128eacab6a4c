#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace testing_support
{
// One sample reference as clip and set documents hold it; the relative path
// and path are written into the attributes as given (escape them yourself).
std::string sampleReferenceXml (const std::string& relativePath, const std::string& path, int relativePathType = 3);

// A small clip document around the given references.
std::string clipDocumentXml (const std::string& references);

// `text` as a gzip stream.
std::string gzipBytes (const std::string& text);

// Writes `text` gzip-compressed (a real gzip stream) to `file`, creating its folder.
void writeGzipFile (const juce::File& file, const std::string& text);

// The file's bytes, and its gzip-decompressed text ("" when it is not gzip).
std::string readFileBytes (const juce::File& file);
std::string readGzipFile (const juce::File& file);

// Creates `file` (and its folders) holding a few bytes of stand-in audio.
juce::File writeSampleFile (const juce::File& file);
} // namespace testing_support
