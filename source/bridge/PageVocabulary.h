#pragma once

// The names the page and the native side share: the events the page emits,
// the native functions it calls, the events it receives, the object it finds
// before its first script runs, and the data endpoints below the resource
// root. The page uses the same strings, so each is spelt here once and every
// handler, the poll and the resource provider take it from here.
#include <cstddef>

namespace alc::page
{
// Events from the page, in the order they are registered with the web view.
namespace fromPage
{
    inline constexpr const char* startDrag = "startDrag";
    inline constexpr const char* downloadTrackToCache = "downloadTrackToCache";
    inline constexpr const char* startDragCached = "startDragCached";
    inline constexpr const char* playElement = "playElement";
    inline constexpr const char* stopPlayback = "stopPlayback";
    inline constexpr const char* setVolume = "setVolume";
    inline constexpr const char* completeOnboarding = "completeOnboarding";
    inline constexpr const char* saveTokens = "saveTokens";
    inline constexpr const char* saveFilterState = "saveFilterState";
    inline constexpr const char* setEditorSize = "setEditorSize";
    inline constexpr const char* uiLog = "uiLog";
    inline constexpr const char* openUrl = "openUrl";
    inline constexpr const char* textInputFocused = "textInputFocused";
    inline constexpr const char* textInputBlurred = "textInputBlurred";
    // The native functions are registered here, between these two.
    inline constexpr const char* setWorkingSet = "setWorkingSet";
    inline constexpr const char* forwardKeyDown = "forwardKeyDown";
    inline constexpr const char* forwardKeyUp = "forwardKeyUp";
    // {"bpm": integer}: the Standalone's own tempo, from its page control.
    inline constexpr const char* setStandaloneTempo = "setStandaloneTempo";
    // None: a drag of the volume slider starts or ends. The "setVolume"
    // events in between are one change gesture for the host.
    inline constexpr const char* beginVolumeGesture = "beginVolumeGesture";
    inline constexpr const char* endVolumeGesture = "endVolumeGesture";
    // {"theme": text, "uiScale": number}: the page's look, kept in the
    // settings file; a missing key leaves that setting as it is.
    inline constexpr const char* saveDisplaySettings = "saveDisplaySettings";
} // namespace fromPage

// The scale factors "setEditorSize" accepts, both ends included; others are ignored.
inline constexpr float minEditorScale = 0.5f;
inline constexpr float maxEditorScale = 3.0f;
inline constexpr int maxThemeNameLength = 40; // a longer "theme" is no theme the page has
inline constexpr std::size_t maxWorkingSetUrls = 256; // the rest of a longer "setWorkingSet" list is dropped
inline constexpr std::size_t maxPlayTempos = 256; // the rest of a longer "availableBpms" list is dropped
inline constexpr int maxAddressLength = 8192; // a longer "urlTemplate" is no address at all

// Native functions: the page calls them and gets exactly one result.
namespace functions
{
    inline constexpr const char* getWaveformPeaks = "getWaveformPeaks";
    inline constexpr const char* posTestFetch = "posTestFetch";
} // namespace functions

// Events to the page.
namespace toPage
{
    inline constexpr const char* seedingComplete = "seedingComplete";
    inline constexpr const char* playbackProgress = "playbackProgress";
    inline constexpr const char* playbackStopped = "playbackStopped";
    inline constexpr const char* playbackStarted = "playbackStarted";
    inline constexpr const char* trackPlayLatency = "trackPlayLatency";
    inline constexpr const char* audioLoadFailed = "audioLoadFailed";
    inline constexpr const char* bpmChanged = "bpmChanged";
    inline constexpr const char* bpmMismatch = "bpmMismatch";
    inline constexpr const char* trackCached = "trackCached";
    inline constexpr const char* trackCacheFailed = "trackCacheFailed";
    inline constexpr const char* packIntegrityFail = "packIntegrityFail";
    inline constexpr const char* dragFailed = "dragFailed";
    // The track id: the drag's audio is being made; the drag starts once it is there.
    inline constexpr const char* dragPreparing = "dragPreparing";
    // {"trackId", "reason": "tempo" | "render"}: no audio could be offered.
    inline constexpr const char* dragAudioFailed = "dragAudioFailed";
    // None: the drag ended without the host taking the drop.
    inline constexpr const char* dragNotTaken = "dragNotTaken";
    inline constexpr const char* nativeTextChanged = "nativeTextChanged";
    inline constexpr const char* nativeTextSubmit = "nativeTextSubmit";
    // None: a drag out of the window ended, dropped or abandoned. The native
    // drag holds the pointer, so the page never sees the button come up.
    inline constexpr const char* dragEnded = "dragEnded";
    // {"active": bool}: whether the host calls the plug-in's audio processing;
    // without it no preview can sound.
    inline constexpr const char* audioOutputChanged = "audioOutputChanged";
    // {"volume": number}: the volume parameter changed (host, automation, a
    // restored project or the page itself); the page's slider follows.
    inline constexpr const char* volumeChanged = "volumeChanged";
} // namespace toPage

// The object in window.__JUCE__.initialisationData before the page's first script.
inline constexpr const char* initialState = "__zarnu__initialState";

// Beside it, the catalogue service's base address (a build setting, see
// CatalogueAddress.h): a text, the only element of its array.
inline constexpr const char* catalogueUrl = "__zarnu__catalogueUrl";

// Data endpoints below the resource root, without the leading "/" (compared
// exactly and case-sensitively, the query cut off).
namespace api
{
    inline constexpr const char* persistedState = "api/persisted-state.json";
    inline constexpr const char* globalSettings = "api/global-settings.json";
    inline constexpr const char* systemInfo = "api/system-info.json";
    inline constexpr const char* cachedTrackIds = "api/cached-track-ids";
    inline constexpr const char* cachedTracksTonalities = "api/cached-tracks-tonalities.json";
    inline constexpr const char* cachedTrackEntries = "api/cached-tracks.json";
    inline constexpr const char* waveformPeaks = "api/waveform-peaks";
    inline constexpr const char* diagnosticsLog = "api/diagnostics-log";
} // namespace api
} // namespace alc::page
