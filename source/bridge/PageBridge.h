#pragma once

#include "bridge/PageVocabulary.h"
#include "preview/PlayRequest.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace alc
{
// The page's vocabulary on the native side: the events the page emits and
// the native functions it calls, each reading its payload into the typed
// action that the editor provides.

using NativeFunctionCompletion = std::function<void (juce::var)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
using PageEventListener = std::function<void (const juce::var&)>;

// What the editor does for the page. Message thread only.
struct PageActions
{
    std::function<void (const juce::String& path)> startDrag;
    // bytes: the catalogue's "size", -1 when not given, -2 when not a whole
    // number of bytes; sha256: its "sha256", empty when not given; entry: its
    // "entry", the track's catalogue entry with its "renderUrlTemplate", to be
    // kept with the track (void when not given).
    std::function<void (const juce::String& url,
                        const juce::String& fileName,
                        const juce::String& trackId,
                        juce::int64 bytes,
                        const juce::String& sha256,
                        const juce::var& entry)>
        downloadTrackToCache;
    // The whole request too: what to drag and, for audio, the track's renders.
    std::function<void (const juce::String& trackId, const juce::String& preferredFileName, const juce::var& request)>
        startDragCached;
    // The request as readPlayRequest reads it. A template that is not an
    // http, https or data address has been emptied unless it names a render
    // kept with the request's track (isTrackRenderPath): the page may play no
    // other file on disk.
    std::function<void (const PlayRequest& request)> playElement;
    std::function<void()> stopPlayback;
    std::function<void (double volume)> setVolume; // in the parameter's own range, finite
    std::function<void()> beginVolumeGesture;
    std::function<void()> endVolumeGesture;
    // theme empty: unchanged; uiScale 0: unchanged, otherwise within 0.5 to 3.0.
    std::function<void (const juce::String& theme, double uiScale)> saveDisplaySettings;
    std::function<void()> completeOnboarding;
    std::function<void (const juce::String& accessToken, const juce::String& refreshToken)> saveTokens;
    std::function<void (const juce::String& filterStateJson)> saveFilterState;
    std::function<void (float factor)> setEditorSize; // already within 0.5 to 3.0
    std::function<void (const juce::String& message)> uiLog;
    std::function<void (const juce::String& url)> openUrl;
    std::function<void (int x, int y, int width, int height, const juce::String& value)> textInputFocused;
    std::function<void (int virtualKey, bool keyDown)> forwardKey; // never 0
    std::function<std::vector<float>()> waveformPeaks;
    // Answers through the completion later (url never empty).
    std::function<void (const juce::String& url, const juce::String& fetcherName, NativeFunctionCompletion)> testFetch;
    std::function<void (const std::vector<std::string>& urls, const std::string& currentUrl)> setWorkingSet;
    std::function<void (int bpm)> setStandaloneTempo; // never 0
};

// One registration with the web view: an event listener or a native function.
struct PageBinding
{
    juce::Identifier name;
    PageEventListener listener;
    NativeFunction function;

    bool isNativeFunction() const { return function != nullptr; }
};

// A "playElement" payload: "trackId", "urlTemplate", "availableBpms" and
// "keepPitch" (true unless false), read as they are. The page's binding
// first keeps them to its limits (at most 256 tempos, an address of at most
// 8192 characters and one the page may play).
PlayRequest readPlayRequest (const juce::var& payload);

// Every registration, in the order the web view gets them.
std::vector<PageBinding> makePageBindings (const PageActions& actions);

// The object the page finds in window.__JUCE__.initialisationData before
// its first script runs (page::initialState).
// volume: the volume parameter's plain value, which the page's slider starts from.
juce::var makeInitialState (int currentHostBpm, float volume);

// A volume as the page gets it: the float's binary noise (0.3f is
// 0.30000001) rounded away, well below the parameter's 0.01 steps.
double volumeForPage (float volume);

// Peaks as the page gets them: numbers, NaN and infinities as 0.
juce::Array<juce::var> peaksForPage (const std::vector<float>& peaks);
} // namespace alc
