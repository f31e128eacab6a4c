#pragma once

#include <juce_core/juce_core.h>

namespace content
{
// Where a clip's sample was when its author saved it. Clips and sets refer to
// samples by a path relative to the document's folder ("relative path type"
// 3) plus the absolute path on the author's machine; the plug-in's patcher
// rewrites both once the files lie in the track cache.
struct SampleReference
{
    juce::String relativePath; // '/'-separated, relative to the document's folder
    juce::String authorPath; // absolute, on the machine the file was made on
    juce::int64 fileSize = 0;
    juce::int64 frames = 0;
    double sampleRate = 44100.0;
};

// One warped, looping audio clip of a whole number of beats.
struct ClipDescription
{
    juce::String name;
    int colour = 0; // index into the DAW's clip palette
    double bpm = 120.0;
    int beats = 16;
    SampleReference sample;
};

// The XML of a clip file (.alc): one audio track holding the clip.
juce::String buildClipDocument (const ClipDescription&);

// The XML of a set file (.als): one audio track per clip, each clip in the
// first scene, and the set's tempo.
juce::String buildSetDocument (const juce::Array<ClipDescription>& clips, double bpm);

// Gzip-compressed (a gzip wrapper, not bare zlib) UTF-8, as the DAW saves.
bool writeGzipDocument (const juce::File&, const juce::String& xml);
} // namespace content
