// Tracks as the page holds them, and the pure rules over them: reading the
// catalogue, the render the native side will pick, keys, filters.

import { compatibleKeys, keyOf } from "./keys.js";

export const trackIdPattern = /^[A-Za-z0-9_-]{1,128}$/;
export const maxTracks = 200000;

// The native side's tonality numbers (minor keys only).
export const tonalityNames = ["", "Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"];

// "bbm", "Fsm" or "B♭ minor" to "A#m"; unknown text stays as written.
export function normaliseKey(text) {
  if (typeof text !== "string") return "";
  return keyOf(text, true) || text.trim();
}

export function isPlainFileName(text) {
  return typeof text === "string" && text.length > 0 && text !== "." && text !== ".." && !/[\/\\]|^[A-Za-z]:/.test(text);
}

const isHttpUrl = (text) => typeof text === "string" && /^https?:\/\/[^\s]+$/i.test(text);
const text = (value, fallback = "") => (typeof value === "string" ? value : fallback);

// The catalogue's categories as the page names them; the value stays the
// catalogue's (filters and saved state keep it).
const categoryNames = { fx: "Effects" };
export function categoryName(category) {
  if (!category) return "";
  return categoryNames[category] || category[0].toUpperCase() + category.slice(1);
}

// A catalogue's precomputed waveform: a list of numbers from 0 to 1 of a
// sensible length. Anything else draws no waveform rather than a wrong one.
// Kept as bytes (0..255): a long catalogue holds one per track.
export const peaksLength = Object.freeze({ min: 16, max: 1024 });
export function readPeaks(value) {
  if (!Array.isArray(value) || value.length < peaksLength.min || value.length > peaksLength.max) return null;
  for (const p of value) if (typeof p !== "number" || !(p >= 0 && p <= 1)) return null;
  return Uint8Array.from(value, (p) => Math.round(p * 255));
}

export function titleFromId(id) {
  const words = id.replace(/[-_]+/g, " ").trim();
  return words ? words[0].toUpperCase() + words.slice(1) : id;
}

// One catalogue entry into the page's track, or null when it cannot be listed.
// A track that lacks what playing or downloading needs stays listed without it.
export function trackFromCatalogue(entry) {
  if (entry === null || typeof entry !== "object") return null;
  const id = typeof entry.id === "number" ? String(entry.id) : entry.id;
  if (typeof id !== "string" || !trackIdPattern.test(id)) return null;

  const renderBpms = Array.isArray(entry.renderBpms)
    ? [...new Set(entry.renderBpms.map(Number).filter((b) => Number.isInteger(b) && b > 0))].sort((a, b) => a - b)
    : [];
  const template = text(entry.renderUrlTemplate);
  const playable = renderBpms.length > 0 && isHttpUrl(template);
  const downloadable = isHttpUrl(entry.downloadUrl) && isPlainFileName(entry.fileName);
  const bpm = Number(entry.bpm);
  const title = text(entry.title).trim();

  return {
    id,
    title: title || titleFromId(id),
    key: normaliseKey(entry.key),
    bpm: Number.isFinite(bpm) && bpm > 0 ? bpm : 0,
    category: text(entry.category).toLowerCase(),
    genre: text(entry.genre),
    beats: Number.isInteger(entry.beats) && entry.beats > 0 ? entry.beats : 32,
    renderBpms: playable ? renderBpms : [],
    renderUrlTemplate: playable ? template : "",
    downloadUrl: downloadable ? entry.downloadUrl : "",
    fileName: downloadable ? entry.fileName : "",
    // What the native side checks the download against, when the catalogue says.
    size: downloadable && Number.isSafeInteger(entry.size) && entry.size >= 0 ? entry.size : -1,
    sha256: downloadable && /^[0-9a-f]{64}$/i.test(text(entry.sha256)) ? entry.sha256.toLowerCase() : "",
    pack: typeof entry.pack === "boolean" ? entry.pack : text(entry.fileName).toLowerCase().endsWith(".zip"),
    // When the catalogue took the track in (ms since 1970), 0 when it does not say.
    added: Math.max(0, Date.parse(text(entry.added)) || 0),
    peaks: readPeaks(entry.peaks),
    inCatalogue: true,
    complete: playable && downloadable && title !== "",
  };
}

// The catalogue's answer into { tracks, incomplete, dropped } or an error text.
export function readCatalogue(body) {
  const list = Array.isArray(body) ? body : body && Array.isArray(body.tracks) ? body.tracks : null;
  if (list === null) return { error: "the catalogue's answer holds no track list" };

  const seen = new Set();
  const tracks = [];
  let dropped = 0;
  let incomplete = 0;
  for (const entry of list) {
    const track = tracks.length < maxTracks ? trackFromCatalogue(entry) : null;
    if (track === null || seen.has(track.id)) {
      ++dropped;
      continue;
    }
    seen.add(track.id);
    if (!track.complete) ++incomplete;
    tracks.push(track);
  }
  return { tracks, incomplete, dropped };
}

// A cached track that the catalogue does not list (a free track, or offline).
// What it kept beside its files (entry "ok") names it and plays it from its
// local renders; without that, what the page remembers of it or its folder
// name, and no preview.
export function trackFromCache(id, tonalities, known, kept) {
  const keyNames = (tonalities || []).map((n) => tonalityNames[n]).filter(Boolean);
  const local = kept && typeof kept === "object" && kept.entry === "ok" ? kept : null;
  const base = local || (known && typeof known === "object" ? known : {});
  const renderBpms =
    local && Array.isArray(local.renderBpms) && text(local.renderUrlTemplate).includes("{bpm}")
      ? [...new Set(local.renderBpms.map(Number).filter((b) => Number.isInteger(b) && b > 0))].sort((a, b) => a - b)
      : [];
  return {
    id,
    title: text(base.title).trim() || titleFromId(id),
    key: normaliseKey(text(base.key)) || keyNames[0] || "",
    bpm: Number(base.bpm) > 0 ? Number(base.bpm) : 0,
    category: text(base.category).toLowerCase(),
    genre: text(base.genre),
    beats: Number.isInteger(base.beats) && base.beats > 0 ? base.beats : 32,
    renderBpms,
    renderUrlTemplate: renderBpms.length ? local.renderUrlTemplate : "",
    downloadUrl: "",
    fileName: isPlainFileName(base.fileName) ? base.fileName : "",
    pack: Boolean(base.pack),
    added: 0,
    peaks: local ? readPeaks(local.peaks) : null,
    inCatalogue: false,
    complete: false,
  };
}

// What a download asks the native side to keep with the track, so that it
// can be listed and previewed with no service.
export function entryToKeep(track) {
  return {
    title: track.title,
    key: track.key,
    bpm: track.bpm,
    category: track.category,
    genre: track.genre,
    beats: track.beats,
    renderBpms: track.renderBpms,
    renderUrlTemplate: track.renderUrlTemplate,
    fileName: track.fileName,
    pack: track.pack,
    ...(track.peaks ? { peaks: Array.from(track.peaks, (p) => Math.round((p / 255) * 100) / 100) } : {}),
  };
}

// Only renders from the network are fetched ahead; local ones need no fetch.
export const isNetworkRender = (url) => isHttpUrl(url);

// The native side's choice of render for a host tempo: the nearest, ties to
// the slower one.
export function selectRender(renderBpms, hostBpm) {
  if (!renderBpms.length) return 0;
  const t = Math.round(hostBpm);
  let best = renderBpms[0];
  for (const b of renderBpms) {
    const d = Math.abs(b - t);
    const bestD = Math.abs(best - t);
    if (d < bestD || (d === bestD && b < best)) best = b;
  }
  return best;
}

export function renderUrl(track, hostBpm) {
  const bpm = selectRender(track.renderBpms, hostBpm);
  return bpm > 0 ? track.renderUrlTemplate.replace("{bpm}", String(bpm)) : "";
}

export const nearTempoTolerance = 4;

export function hasRenderNear(track, hostBpm) {
  return track.renderBpms.some((b) => Math.abs(b - hostBpm) <= nearTempoTolerance);
}

export const defaultFilters = Object.freeze({
  search: "",
  key: "",
  compatibleKeys: false, // the key's relative and its neighbours on the circle of fifths too
  category: "",
  bpmMin: 0,
  bpmMax: 0,
  cachedOnly: false,
  nearTempo: false,
  view: "all", // "all" | "favourites" | "recent"
  sort: "added", // an order of sorting.js; kept when the filters are cleared
});

// Whether a filter is set that "Clear filters" would clear (the view and the
// order stay).
export const hasFilterSet = (f) =>
  Boolean(f.search || f.key || f.category || f.bpmMin || f.bpmMax || f.cachedOnly || f.nearTempo);

// Whether anything but the order narrows the list.
export const isFiltered = (f) => hasFilterSet(f) || f.view !== "all";

// What the filter needs of a track, computed once per track.
export function searchTextOf(track) {
  return `${track.title} ${track.id} ${track.key} ${track.category} ${categoryName(track.category)} ${track.genre}`.toLowerCase();
}

// A search's words, with the first that names a key ("Am", or "A minor" as
// two words) taken out as that key.
export function readSearch(text) {
  const words = text.toLowerCase().split(/\s+/).filter(Boolean);
  const raw = text.split(/\s+/).filter(Boolean);
  for (let i = 0; i < raw.length; ++i) {
    const pair = i + 1 < raw.length && /^(min|minor|maj|major)$/i.test(raw[i + 1]) ? keyOf(`${raw[i]} ${raw[i + 1]}`) : "";
    const key = pair || keyOf(raw[i]);
    if (key) {
      words.splice(i, pair ? 2 : 1);
      return { key, words };
    }
  }
  return { key: "", words };
}

const keysMatching = (name, compatible) => (name ? new Set(compatible ? compatibleKeys(name) : [normaliseKey(name)]) : null);

// The tracks that pass the filters, in the order given (the recent view: in
// the order previewed). A key name in the search ("Am", "Gb major") filters
// by key; the other words search titles, keys and genres. A maximum
// tempo below the minimum is one still being typed, and not applied.
// context: { cached: Set, favourites: Set, recents: [id], hostBpm }.
export function applyFilters(tracks, filters, context) {
  const { key: searchKey, words } = readSearch(filters.search);
  const chosenKeys = keysMatching(filters.key, filters.compatibleKeys);
  const searchedKeys = keysMatching(searchKey, filters.compatibleKeys);
  const bpmMin = filters.bpmMin > 0 ? filters.bpmMin : 0;
  const bpmMax = filters.bpmMax > 0 && filters.bpmMax >= bpmMin ? filters.bpmMax : Infinity;

  const passes = (track) => {
    if (filters.cachedOnly && !context.cached.has(track.id)) return false;
    if (filters.view === "favourites" && !context.favourites.has(track.id)) return false;
    if (chosenKeys && !chosenKeys.has(track.key)) return false;
    if (searchedKeys && !searchedKeys.has(track.key)) return false;
    if (filters.category && track.category !== filters.category) return false;
    if ((bpmMin > 0 || bpmMax < Infinity) && (track.bpm < bpmMin || track.bpm > bpmMax)) return false;
    if (filters.nearTempo && !hasRenderNear(track, context.hostBpm)) return false;
    if (words.length) {
      const haystack = track.searchText || (track.searchText = searchTextOf(track));
      for (const w of words) if (!haystack.includes(w)) return false;
    }
    return true;
  };

  if (filters.view === "recent") {
    const byId = new Map(tracks.map((t) => [t.id, t]));
    return context.recents.map((id) => byId.get(id)).filter((t) => t !== undefined && passes(t));
  }
  return tracks.filter(passes);
}
