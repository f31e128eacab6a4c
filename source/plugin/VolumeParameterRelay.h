#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace alc
{
// The "volume" parameter as the page sees it. A drag in the page is one
// change gesture from press to release, which a host records as one
// automation move; a single change from the page is a gesture of its own.
// Every change of the parameter, by the host, its automation or the page, is
// counted, so the window's poll can tell the page to follow.
class VolumeParameterRelay
{
public:
    explicit VolumeParameterRelay (juce::RangedAudioParameter& volumeParameter) : parameter (volumeParameter) {}

    // Message thread. A begin while a gesture is open, or an end without one,
    // does nothing, so a page that starts over mid-drag cannot unbalance the host.
    void beginPageGesture();
    void endPageGesture();
    // In the parameter's own range; inside an open gesture it only moves the value.
    void setFromPage (float volume);

    // Any thread, the audio thread included: lock-free and without allocation.
    void noteChanged() noexcept { changes.fetch_add (1, std::memory_order_release); }
    juce::uint32 changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

    // The parameter's plain value (0..1).
    float currentValue() const { return parameter.convertFrom0to1 (parameter.getValue()); }

private:
    juce::RangedAudioParameter& parameter;
    bool pageGestureOpen = false;
    std::atomic<juce::uint32> changes { 0 };

    JUCE_DECLARE_NON_COPYABLE (VolumeParameterRelay)
};
} // namespace alc
