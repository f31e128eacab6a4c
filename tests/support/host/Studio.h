#pragma once

#include "support/host/PluginHost.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support
{
// The host's side of a session: audio blocks through the plug-in at about the
// real pace with the message loop running between them (the editor's timer and
// the web view run there), the left channel recorded with the transport of each
// block, so that what was heard can be checked against the host's beat grid.
class Studio
{
public:
    explicit Studio (PluginHost& host, double rate = 48000.0, int blockSize = 512);
    virtual ~Studio() = default;

    struct Block
    {
        juce::int64 start;
        double ppq;
        double bpm;
        bool playing;
    };

    // One block through the plug-in, then the message loop for about a block.
    void step();
    void playFor (double seconds);

    // Audio and messages until done() holds; false at the time-out.
    bool playUntil (const std::function<bool()>& done, double timeoutSeconds = 20.0);
    // Until the log holds text (after `since` characters).
    bool playUntilLogged (const std::string& text, double timeoutSeconds = 20.0, size_t since = 0);

    // A host that has stopped calling the plug-in (no device, a suspended
    // track): only the message loop runs.
    bool idleUntil (const std::function<bool()>& done, double timeoutSeconds = 20.0);
    void idleFor (double seconds);

    // Samples recorded so far.
    juce::int64 now() const { return (juce::int64) left.size(); }

    // Where host beat k falls in the recording: the sample nearest it.
    std::vector<juce::int64> hostBeats (juce::int64 from, juce::int64 to) const;
    std::vector<juce::int64> clicks (juce::int64 from, juce::int64 to) const;

    // The amplitude of one frequency over a window (Goertzel), at the host's
    // rate unless told.
    double toneLevel (juce::int64 start, int length, double hz, double atRate = 0.0) const;
    float peak (juce::int64 start, int length) const;
    double rms (juce::int64 start, int length) const;
    // The first sample from `from` on that is not silence, -1 for none.
    juce::int64 firstSound (juce::int64 from) const;

    PluginHost& host;
    const double rate;
    const int blockSize;
    std::vector<float> left;
    std::vector<Block> blocks;
    // The loudest sample since the caller last set it to zero.
    float loudest = 0.0f;
};
} // namespace testing_support
