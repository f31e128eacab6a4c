// What the page keeps across sessions, stored by the native side as one opaque
// text ("saveFilterState") and read back from api/global-settings.json: the
// filters, favourites, recently previewed tracks, and the page's preferences.
// The theme and the size live in the settings file itself ("theme",
// "uiScale", saved with "saveDisplaySettings"); the volume is the plug-in's
// parameter. Older pages kept all three here: that copy is ignored.

import { defaultFilters, trackIdPattern } from "./model.js";
import { sortOrders } from "./sorting.js";
import { themes, uiScales } from "./vocabulary.js";

export const maxFavourites = 1000;
export const maxRecents = 30;
const maxKnown = 1200;

export function defaultSavedState() {
  return {
    filters: { ...defaultFilters },
    favourites: [],
    recents: [],
    known: {}, // id -> a few fields, so favourites and cached tracks read well offline
    scale: 1,
    theme: "dark",
    autoPreview: true,
    nativeTextField: false,
    dragAs: "", // "audio", "clip", or "" for what the host reads
    keepPitch: true,
  };
}

const ids = (list, max) =>
  Array.isArray(list) ? [...new Set(list.filter((id) => typeof id === "string" && trackIdPattern.test(id)))].slice(0, max) : [];

const str = (value, max = 200) => (typeof value === "string" ? value.slice(0, max) : "");
const num = (value, fallback, min, max) => {
  const n = Number(value);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
};

// Anything (a JSON text, garbage, an older layout) into a complete state;
// display: the settings file's {theme, uiScale}.
export function parseSavedState(jsonText, display = {}) {
  const state = defaultSavedState();
  if (themes.includes(display.theme)) state.theme = display.theme;
  if (uiScales.includes(display.uiScale)) state.scale = display.uiScale;
  let raw;
  try {
    raw = typeof jsonText === "string" && jsonText ? JSON.parse(jsonText) : null;
  } catch {
    raw = null;
  }
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return state;

  const f = raw.filters && typeof raw.filters === "object" ? raw.filters : {};
  state.filters = {
    search: str(f.search),
    key: str(f.key, 8),
    compatibleKeys: f.compatibleKeys === true,
    category: str(f.category, 40),
    bpmMin: num(f.bpmMin, 0, 0, 999),
    bpmMax: num(f.bpmMax, 0, 0, 999),
    cachedOnly: f.cachedOnly === true,
    nearTempo: f.nearTempo === true,
    view: ["all", "favourites", "recent"].includes(f.view) ? f.view : "all",
    sort: Object.keys(sortOrders).includes(f.sort) ? f.sort : defaultFilters.sort,
  };
  state.favourites = ids(raw.favourites, maxFavourites);
  state.recents = ids(raw.recents, maxRecents);
  if (raw.known && typeof raw.known === "object") {
    for (const [id, k] of Object.entries(raw.known).slice(0, maxKnown)) {
      if (!trackIdPattern.test(id) || k === null || typeof k !== "object") continue;
      state.known[id] = knownFields(k);
    }
  }
  state.autoPreview = raw.autoPreview !== false;
  state.nativeTextField = raw.nativeTextField === true;
  state.dragAs = ["audio", "clip"].includes(raw.dragAs) ? raw.dragAs : "";
  state.keepPitch = raw.keepPitch !== false;
  return state;
}

export function knownFields(track) {
  return {
    title: str(track.title),
    key: str(track.key, 8),
    bpm: num(track.bpm, 0, 0, 999),
    category: str(track.category, 40),
    genre: str(track.genre, 40),
    fileName: str(track.fileName, 255),
    pack: track.pack === true,
  };
}

// The text to store; "known" keeps only the tracks it is needed for. The
// theme and size have their own home.
export function serialiseSavedState(state, keepKnown) {
  const known = {};
  for (const id of Object.keys(state.known)) if (keepKnown(id)) known[id] = state.known[id];
  const { theme, scale, ...kept } = state;
  return JSON.stringify({ ...kept, known });
}

