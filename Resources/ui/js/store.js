// The page's state in one place, and how a change reaches what shows it: a
// module changes what it owns here, then names what is now out of date
// (`changed(topic)`); the views listening to that topic redraw. The saved
// part (filters, favourites, recents, preferences) goes to the native side a
// moment after it changes.

import { createBridge } from "./bridge.js";
import { knownFields, parseSavedState, serialiseSavedState } from "./savedState.js";
import { fromPage, previewTempo } from "./vocabulary.js";

export const bridge = createBridge();

export const idlePlayback = Object.freeze({ trackId: "", status: "idle", progress: 0, peaks: [], reason: "" });

export const state = {
  saved: parseSavedState(""),
  hostBpm: previewTempo.beforeHostSays,
  tempoOutOfRange: false,
  serviceUrl: "",
  catalogue: { status: "loading", tracks: [], error: "", incomplete: 0, dropped: 0 },
  cached: new Set(),
  tonalities: {},
  kept: new Map(), // trackId -> what the cached track keeps for offline use
  tracks: [], // catalogue tracks, then cached tracks the catalogue does not list
  byId: new Map(),
  shown: [],
  selectedId: "",
  // status: "idle" | "loading" | "playing" | "failed"
  playback: { ...idlePlayback },
  learnedPeaks: new Map(), // trackId -> the peaks of its render, once one has played
  audioOutput: true, // the host calls the plug-in's audio processing
  downloads: new Map(), // trackId -> timer
  lastDrag: { trackId: "", at: 0 },
  integrityFailAt: 0,
  splashDismissed: false,
  onboardingPending: false,
};

// ---------------------------------------------------------------- what changed

export const topics = Object.freeze({
  rows: "rows", // something the visible rows show
  progress: "progress", // the playing preview's position
  player: "player", // the player's title, button, waveform
  filter: "filter", // the shown tracks must be filtered again
  workingSet: "workingSet", // what the native side should fetch ahead
  tempo: "tempo", // the host's tempo or its range
});

const listeners = new Map();

export function onChange(topic, listener) {
  if (!listeners.has(topic)) listeners.set(topic, []);
  listeners.get(topic).push(listener);
}

export function changed(...names) {
  for (const name of names) for (const listener of listeners.get(name) || []) listener();
}

// ---------------------------------------------------------------- derived facts

export const favourites = () => new Set(state.saved.favourites);
export const isFavourite = (id) => state.saved.favourites.includes(id);

export function toggleFavourite(track) {
  const fav = state.saved.favourites;
  state.saved.favourites = fav.includes(track.id) ? fav.filter((id) => id !== track.id) : [track.id, ...fav];
  remember(track);
  saveSoon();
  changed(state.saved.filters.view === "favourites" ? topics.filter : topics.rows);
}

export function titleOf(trackId) {
  const track = state.byId.get(trackId);
  return track ? track.title : trackId;
}

export function setHostTempo(bpm) {
  state.hostBpm = bpm;
  state.tempoOutOfRange = bpm < previewTempo.min || bpm > previewTempo.max;
  changed(topics.tempo, topics.workingSet);
  if (state.saved.filters.nearTempo) changed(topics.filter);
}

// A catalogue track's own peaks, or those learned when it played.
export function peaksOf(track) {
  return state.learnedPeaks.get(track.id) || track.peaks || null;
}

// ---------------------------------------------------------------- saved state

let savedText = "";
let saveTimer = 0;

export function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, 400);
}

export function saveNow() {
  clearTimeout(saveTimer);
  const fav = favourites();
  const recent = new Set(state.saved.recents);
  const text = serialiseSavedState(state.saved, (id) => fav.has(id) || recent.has(id) || state.cached.has(id));
  if (text === savedText) return;
  savedText = text;
  bridge.emit(fromPage.saveFilterState, { state: text });
}

// What was read at start-up is what the native side already holds.
export function adoptSavedState(saved) {
  state.saved = saved;
  savedText = serialiseSavedState(saved, () => true);
}

// What the page keeps of a catalogue track, so that it reads well offline.
export function remember(track) {
  if (track && track.inCatalogue) state.saved.known[track.id] = knownFields(track);
}
