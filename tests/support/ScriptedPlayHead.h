#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace testing_support
{
// The host's play head as a test scripts it, block by block. A missing
// tempo or position is reported as the host would: not at all.
struct ScriptedPlayHead final : public juce::AudioPlayHead
{
    bool playing = false;
    std::optional<double> ppq;
    std::optional<double> bpm;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        if (ppq.has_value())
            info.setPpqPosition (*ppq);
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};
} // namespace testing_support
