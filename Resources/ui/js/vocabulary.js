// The words the page and the native side share, spelt once: the events the
// page sends, the native functions it calls, the events it hears, and the
// page's constants that the native side holds too (the native names live in
// source/bridge/PageVocabulary.h). The preview volume's default is not here:
// the slider starts from the parameter's value in the initial state.

export const fromPage = Object.freeze({
  startDragCached: "startDragCached",
  downloadTrackToCache: "downloadTrackToCache",
  playElement: "playElement",
  stopPlayback: "stopPlayback",
  setVolume: "setVolume",
  beginVolumeGesture: "beginVolumeGesture",
  endVolumeGesture: "endVolumeGesture",
  completeOnboarding: "completeOnboarding",
  saveFilterState: "saveFilterState",
  saveDisplaySettings: "saveDisplaySettings",
  setEditorSize: "setEditorSize",
  uiLog: "uiLog",
  openUrl: "openUrl",
  textInputFocused: "textInputFocused",
  textInputBlurred: "textInputBlurred",
  setWorkingSet: "setWorkingSet",
  forwardKeyDown: "forwardKeyDown",
  forwardKeyUp: "forwardKeyUp",
  setStandaloneTempo: "setStandaloneTempo",
});

export const nativeFunctions = Object.freeze({
  getWaveformPeaks: "getWaveformPeaks",
  posTestFetch: "posTestFetch",
});

export const toPage = Object.freeze({
  seedingComplete: "seedingComplete",
  playbackProgress: "playbackProgress",
  playbackStopped: "playbackStopped",
  playbackStarted: "playbackStarted",
  trackPlayLatency: "trackPlayLatency",
  audioLoadFailed: "audioLoadFailed",
  bpmChanged: "bpmChanged",
  bpmMismatch: "bpmMismatch",
  trackCached: "trackCached",
  trackCacheFailed: "trackCacheFailed",
  packIntegrityFail: "packIntegrityFail",
  dragFailed: "dragFailed",
  dragPreparing: "dragPreparing",
  dragAudioFailed: "dragAudioFailed",
  dragNotTaken: "dragNotTaken",
  dragEnded: "dragEnded",
  nativeTextChanged: "nativeTextChanged",
  nativeTextSubmit: "nativeTextSubmit",
  audioOutputChanged: "audioOutputChanged",
  volumeChanged: "volumeChanged",
});

// Names in window.__JUCE__.initialisationData.
export const initialData = Object.freeze({
  initialState: "__zarnu__initialState",
  catalogueUrl: "__zarnu__catalogueUrl",
});

// The start-up mark after which events and native results reach the page.
export const splashDismissedMark = "T8 splash_dismissed";

// Previews follow the host's tempo only within this range; the native side
// reports 120 until the host tells a tempo.
export const previewTempo = Object.freeze({ min: 60, max: 180, beforeHostSays: 120 });
export const tempoRangeText = `${previewTempo.min}–${previewTempo.max}`;
export const isPreviewTempo = (bpm) => bpm >= previewTempo.min && bpm <= previewTempo.max;

// The editor sizes the native side accepts, as the settings offer them.
export const uiScales = Object.freeze([0.5, 0.75, 1, 1.25, 1.5, 2, 3]);
export const themes = Object.freeze(["dark", "midnight", "light"]);
