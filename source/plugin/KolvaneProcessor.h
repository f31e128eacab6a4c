#pragma once

#include "library/LocalContentProvider.h"
#include "preview/PreviewController.h"
#include "preview/PreviewEngine.h"
#include "settings/SettingsStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// One instance per plug-in instance in the host: the parameter tree, the saved
// state and every per-instance service. Its output is the preview alone; the
// host's input is discarded.
class KolvaneProcessor final : public juce::AudioProcessor, private juce::AudioProcessorValueTreeState::Listener
{
public:
    KolvaneProcessor();
    ~KolvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The page's persisted state: tokens, filter state, current track, playing.
    juce::var buildPersistedState() const;
    // The page's system information (host, build, ids).
    juce::var buildSystemInfo() const;

    juce::AudioProcessorValueTreeState parameters;
    alc::PreviewEngine engine;
    alc::PreviewController previewController { engine };
    std::unique_ptr<alc::LocalContentProvider> libraryProvider;
    SettingsStore settings;
    std::atomic<bool> seedingComplete { false };
    std::atomic<bool> cancelSeeding { false };

    // Written by the audio thread, read by the message thread; an aligned int
    // is never torn and a stale value is harmless.
    std::atomic<int> currentHostBpm { 120 };

    juce::String sessionId;
    juce::String installId;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void notifyTempoChange (double tempo);
    void logSlowBlock (juce::int64 startTicks, int numSamples);

    juce::String hostVersion; // "major.minor", empty when unknown

    // Audio thread only.
    double hostBpm = 120.0;
    juce::int64 lastPerfLogTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KolvaneProcessor)
};
