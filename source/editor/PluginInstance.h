#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class SettingsStore;

namespace alc
{
class EngineWarmer;
class KeptPage;
class PluginInstance;
class LocalContentProvider;
class PreviewController;
class TrackDownloads;

// Has the module's browser engine started as an instance is made, so that
// its first window finds it running (KeptPage.cpp).
std::shared_ptr<EngineWarmer> makeEngineWarmer (PluginInstance& instance);

// Everything the plug-in window may do to the instance it shows. The
// processor implements it; the editor, its page handlers and its resource
// sources reach the instance through nothing else, so the audio side (engine,
// parameter tree, audio-thread state) stays out of the window's reach.
// Message thread only, unless a method says otherwise.
class PluginInstance
{
public:
    virtual ~PluginInstance() = default;

    // Preview control: jobs, mailboxes, playing state, waveform peaks.
    virtual PreviewController& getPreviewController() = 0;

    // The host tempo rounded to an integer; 120 until the host reports one.
    // Any thread.
    virtual int getCurrentHostBpm() const = 0;

    // A volume chosen in the page, in the parameter's own range. The host
    // records it as one automation move (a begin/end change gesture).
    virtual void setVolumeFromPage (float volume) = 0;
    // A drag in the page: one gesture from press to release, the values set
    // in between belonging to it. Unbalanced calls do nothing.
    virtual void beginVolumeGestureFromPage() = 0;
    virtual void endVolumeGestureFromPage() = 0;
    // The volume parameter's plain value (0..1).
    virtual float getVolume() const = 0;
    // Grows with every change of the volume parameter, by host, automation
    // or page: the window's poll compares it to tell the page. Any thread.
    virtual juce::uint32 getVolumeChangeCount() const = 0;

    // The page's per-user settings.
    virtual SettingsStore& getSettings() = 0;

    // Identity as the page sees it: host, OS, build and the instance's ids.
    virtual juce::var buildSystemInfo() const = 0;

    // What the page restores on reopening: tokens, filter state, current
    // track, whether the preview plays.
    virtual juce::var buildPersistedState() const = 0;

    // The user's library folder and its catalogue.
    virtual LocalContentProvider& getLibraryProvider() = 0;

    // The bundle's free tracks are in the track cache. Any thread.
    virtual bool isSeedingComplete() const = 0;

    // Downloads into the track cache; they outlive the window, not the instance.
    virtual TrackDownloads& getTrackDownloads() = 0;

    // The Standalone has no host tempo: its page sets one (limited to 60..180)
    // that its blocks then play at. Ignored in a plug-in.
    virtual void setStandaloneTempo (int bpm) = 0;

    // The window's page, kept loaded between openings of the window (see
    // KeptPage). The processor drops it first thing in its destructor, while
    // everything the page reaches still exists.
    std::shared_ptr<KeptPage> keptPage;

private:
    std::shared_ptr<EngineWarmer> engineWarmer = makeEngineWarmer (*this);
};
} // namespace alc
