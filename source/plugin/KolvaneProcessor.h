#pragma once

#include "editor/PluginInstance.h"
#include "library/LocalContentProvider.h"
#include "library/TrackDownloads.h"
#include "plugin/VolumeParameterRelay.h"
#include "preview/PreviewController.h"
#include "preview/PreviewEngine.h"
#include "settings/SettingsStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// One instance per plug-in instance in the host: the parameter tree, the saved
// state and every per-instance service. Its output is the preview alone; the
// host's input is discarded. The window reaches it through alc::PluginInstance.
class KolvaneProcessor final : public juce::AudioProcessor,
                               public alc::PluginInstance,
                               private juce::AudioProcessorValueTreeState::Listener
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

    // alc::PluginInstance: what the window may do.
    alc::PreviewController& getPreviewController() override { return previewController; }
    int getCurrentHostBpm() const override { return currentHostBpm.load (std::memory_order_relaxed); }
    void setVolumeFromPage (float volume) override;
    void beginVolumeGestureFromPage() override { volumeRelay.beginPageGesture(); }
    void endVolumeGestureFromPage() override { volumeRelay.endPageGesture(); }
    float getVolume() const override { return volumeRelay.currentValue(); }
    juce::uint32 getVolumeChangeCount() const override { return volumeRelay.changeCount(); }
    SettingsStore& getSettings() override { return settings; }
    juce::var buildSystemInfo() const override;
    juce::var buildPersistedState() const override;
    alc::LocalContentProvider& getLibraryProvider() override { return *libraryProvider; }
    bool isSeedingComplete() const override { return seedingComplete.load(); }
    alc::TrackDownloads& getTrackDownloads() override { return *trackDownloads; }
    void setStandaloneTempo (int bpm) override;

    // The audio side's player, for tests and benchmarks that drive the audio
    // callback with a render installed; the window never gets it.
    alc::PreviewEngine& getPreviewEngine() noexcept { return engine; }

    // Copies the bundle's free tracks into the track cache (plugin/SeederThread.h).
    class SeederThread;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void notifyTempoChange (double tempo);
    void logSlowBlock (juce::int64 startTicks, int numSamples);
    void startSeeder();

    juce::AudioProcessorValueTreeState parameters;
    alc::VolumeParameterRelay volumeRelay;
    alc::PreviewEngine engine;
    alc::PreviewController previewController { engine };
    std::unique_ptr<alc::LocalContentProvider> libraryProvider;
    // Shared by the process's instances; the last one to go stops and awaits them.
    std::shared_ptr<alc::TrackDownloads> trackDownloads = alc::TrackDownloads::acquire();
    SettingsStore settings;
    std::atomic<bool> seedingComplete { false };
    // Raised by the destructor; the seeding thread stops when it sees it.
    std::atomic<bool> cancelSeeding { false };
    std::unique_ptr<SeederThread> seeder;

    // Written by the audio thread, read by the message thread; an aligned int
    // is never torn and a stale value is harmless.
    std::atomic<int> currentHostBpm { 120 };

    // A preview was playing when the host released us. Hosts change the sample
    // rate by releasing and preparing again; the next prepare picks it up.
    std::atomic<bool> previewPlayingAtRelease { false };

    juce::String sessionId;
    juce::String installId;
    juce::String hostVersion; // "major.minor", empty when unknown

    // The Standalone's tempo: what its blocks play at, the play head of its
    // audio player having none. Set from the page, read by the audio thread.
    std::atomic<int> standaloneTempo { 120 };

    // Audio thread only.
    double hostBpm = 120.0;
    juce::int64 lastPerfLogTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KolvaneProcessor)
};
