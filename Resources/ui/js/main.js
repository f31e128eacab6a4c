// The clip browser: wiring of the list, the filters, the preview, downloads,
// drag-out and the panels to the native side. Start-up: the page shows its
// own splash, reads what the native side keeps (settings, cache), lays out
// the list, then reports "T8 splash_dismissed"; only from then on do events
// and native-function results reach it, so it reads the state again after.

import { createBridge } from "./bridge.js";
import { fetchCatalogue } from "./catalogue.js";
import { installKeyboard } from "./keyboard.js";
import { keyRank } from "./keys.js";
import {
  applyFilters,
  defaultFilters,
  entryToKeep,
  isFiltered,
  isNetworkRender,
  normaliseKey,
  renderUrl,
  trackFromCache,
} from "./model.js";
import { createDiagnostics } from "./diagnostics.js";
import { createNotices } from "./notices.js";
import { provider } from "./provider.js";
import {
  knownFields,
  maxRecents,
  parseSavedState,
  serialiseSavedState,
  themes,
  uiScales,
} from "./savedState.js";
import { sortOrders, sortTracks } from "./sorting.js";
import { TrackList } from "./trackList.js";
import { wireVolumeSlider } from "./volumeSlider.js";
import { cleanPeaks, drawWaveform } from "./waveform.js";

const $ = (id) => document.getElementById(id);
const bridge = createBridge();
const notices = createNotices($("notices"));
const diagnostics = createDiagnostics({ bridge, provider, pageFacts, defaultTestUrl });

const workingSetBelow = 6;
const maxWorkingSet = 16; // the native side keeps 16 decoded renders
const downloadGiveUpMs = 10 * 60 * 1000;
// The native side ends every load within about 70 s (10 s to connect, 60 s to
// download, then the decode): past this the answer was lost, not late.
const loadGiveUpMs = 90 * 1000;
// After the user's stop, progress still on its way is not a preview to adopt
// until the native side has answered the stop (or this long has passed).
const stopSettleMs = 3000;
const noOutputText = "No audio output — the preview will play when the host processes audio";
// Why a load failed, as the native side names it: for the notice, and short for the player.
const failureWords = {
  stalled: ["the render server stopped sending", "server stopped sending"],
  unreachable: ["the render server could not be reached", "server could not be reached"],
  unreadable: ["what arrived is not a preview this player can read", "preview cannot be read"],
  noPreview: ["this track has no preview", "no preview"],
  tempoOutOfRange: ["the host tempo is outside 60–180 BPM", "tempo outside 60–180"],
  noAnswer: ["no answer came in time", "no answer in time"],
};
// Offline, the service is asked again by itself, less often the longer it stays away.
const catalogueRetryMs = [2000, 4000, 8000, 15000];

// ---------------------------------------------------------------- start-up marks

const marks = [];
function mark(name) {
  const entry = `${name} t=${performance.now().toFixed(1)}`;
  marks.push(entry);
  bridge.emit("uiLog", { msg: entry });
}

// ---------------------------------------------------------------- state

const state = {
  saved: parseSavedState(""),
  hostBpm: 120,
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
  playback: { trackId: "", status: "idle", progress: 0, peaks: [], renderBpm: 0, reason: "" },
  audioOutput: true, // the host calls the plug-in's audio processing
  downloads: new Map(), // trackId -> timer
  lastDrag: { trackId: "", at: 0 },
  integrityFailAt: 0,
  splashDismissed: false,
  onboardingPending: false,
  catalogueRetry: 0,
};

const favourites = () => new Set(state.saved.favourites);

// ---------------------------------------------------------------- saved state

let savedText = "";
let saveTimer = 0;
function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, 400);
}
function saveNow() {
  clearTimeout(saveTimer);
  const fav = favourites();
  const recent = new Set(state.saved.recents);
  const text = serialiseSavedState(state.saved, (id) => fav.has(id) || recent.has(id) || state.cached.has(id));
  if (text === savedText) return;
  savedText = text;
  bridge.emit("saveFilterState", { state: text });
}
window.addEventListener("pagehide", saveNow);

function remember(track) {
  if (track && track.inCatalogue) state.saved.known[track.id] = knownFields(track);
}

// ---------------------------------------------------------------- tracks

// The durations of these two show in the page's figures.
function measured(name, fn) {
  performance.clearMarks(`${name}-start`);
  performance.clearMeasures(name); // only the latest: a session filters thousands of times
  performance.mark(`${name}-start`);
  fn();
  performance.measure(name, `${name}-start`);
}

function rebuildTracks() {
  measured("list-build", buildTrackList);
}

function buildTrackList() {
  const tracks = state.catalogue.tracks.slice();
  const listed = new Set(tracks.map((t) => t.id));
  for (const id of state.cached) {
    if (!listed.has(id))
      tracks.push(trackFromCache(id, state.tonalities[id], state.saved.known[id], state.kept.get(id)));
  }
  state.tracks = tracks;
  state.byId = new Map(tracks.map((t) => [t.id, t]));
  fillFilterChoices();
  refilter();
}

function fillChoices(select, values, label, allLabel) {
  const current = select.value;
  const options = [new Option(allLabel, "")];
  for (const v of values) options.push(new Option(label(v), v));
  select.replaceChildren(...options);
  select.value = values.includes(current) ? current : "";
}

function fillFilterChoices() {
  const keys = [...new Set(state.tracks.map((t) => t.key).filter(Boolean))].sort(
    (a, b) => keyRank(a) - keyRank(b) || a.localeCompare(b)
  );
  const categories = [...new Set(state.tracks.map((t) => t.category).filter(Boolean))].sort();
  const f = state.saved.filters;
  if (f.key && !keys.includes(f.key)) keys.push(f.key);
  if (f.category && !categories.includes(f.category)) categories.push(f.category);
  fillChoices($("filter-key"), keys, (k) => k, "Any key");
  fillChoices($("filter-category"), categories, (c) => c[0].toUpperCase() + c.slice(1), "Any type");
  $("filter-key").value = f.key;
  $("filter-category").value = f.category;
}

function refilter() {
  cancelAnimationFrame(refilterFrame);
  refilterFrame = 0;
  measured("filter", applyCurrentFilters);
}

// Typing filters once per frame, however fast the keys come.
let refilterFrame = 0;
function refilterSoon() {
  if (!refilterFrame) refilterFrame = requestAnimationFrame(refilter);
}

// Sorted once per list or order, so that a keystroke only filters.
let sorted = { tracks: null, by: "", list: [] };
function sortedTracks() {
  const by = state.saved.filters.sort;
  if (sorted.tracks !== state.tracks || sorted.by !== by) sorted = { tracks: state.tracks, by, list: sortTracks(state.tracks, by) };
  return sorted.list;
}

function applyCurrentFilters() {
  const f = state.saved.filters;
  state.shown = applyFilters(sortedTracks(), f, {
    cached: state.cached,
    favourites: favourites(),
    recents: state.saved.recents,
    hostBpm: state.hostBpm,
  });
  list.setItems(state.shown);
  updateCount();
  scheduleWorkingSet();
}

function updateCount() {
  const f = state.saved.filters;
  const filtered = isFiltered(f);
  const total = state.tracks.length;
  const shown = state.shown.length;
  const tracks = (n) => `${n.toLocaleString("en")} ${n === 1 ? "track" : "tracks"}`;
  $("count").textContent = filtered ? `${shown.toLocaleString("en")} of ${tracks(total)}` : tracks(total);
  $("clear-filters").hidden = !filtered;

  const empty = $("list-empty");
  if (shown > 0) empty.hidden = true;
  else {
    empty.hidden = false;
    if (state.catalogue.status === "loading" && total === 0) empty.textContent = "Loading the catalogue…";
    else if (f.view === "favourites" && state.saved.favourites.length === 0)
      empty.textContent = "No favourites yet: click ☆ on a track to keep it here.";
    else if (f.view === "recent" && state.saved.recents.length === 0)
      empty.textContent = "Tracks you preview show up here.";
    else if (total === 0)
      empty.textContent =
        state.catalogue.status === "error" ? "Nothing to show until the catalogue can be reached." : "The catalogue is empty.";
    else empty.textContent = "No tracks match these filters.";
  }
}

// ---------------------------------------------------------------- the list

const list = new TrackList($("list"), { createRow, renderRow, onRangeChange: scheduleWorkingSet });

function svgUse(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  const use = document.createElementNS(ns, "use");
  use.setAttribute("href", `#${name}`);
  svg.appendChild(use);
  return svg;
}

function createRow() {
  const row = document.createElement("div");
  row.className = "row";
  row.setAttribute("role", "option");

  const play = document.createElement("button");
  play.className = "play";
  play.dataset.action = "play";
  play.tabIndex = -1;
  play.appendChild(svgUse("i-play"));

  const info = document.createElement("div");
  info.className = "info";
  const title = document.createElement("div");
  title.className = "title";
  const meta = document.createElement("div");
  meta.className = "meta";
  for (const name of ["key", "bpm", "category", "genre", "badge", "stems"]) {
    const span = document.createElement("span");
    span.className = name;
    meta.appendChild(span);
  }
  info.append(title, meta);

  const star = document.createElement("button");
  star.className = "star";
  star.dataset.action = "favourite";
  star.tabIndex = -1;
  star.appendChild(svgUse("i-star"));

  const cell = document.createElement("div");
  cell.className = "state";

  const progress = document.createElement("div");
  progress.className = "progress";
  progress.appendChild(document.createElement("div"));

  row.append(play, info, star, cell, progress);
  return row;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function stateCellFor(track) {
  if (state.downloads.has(track.id)) return "busy";
  if (state.cached.has(track.id)) return "cached";
  if (track.downloadUrl) return "download";
  return "none";
}

// A cached pack's own samples, as the native side lists them from its Samples folder.
function stemsOf(trackId) {
  const kept = state.kept.get(trackId);
  return kept && Array.isArray(kept.stems) ? kept.stems.filter((s) => typeof s === "string" && s) : [];
}

function renderStems(element, names) {
  const listed = JSON.stringify(names);
  if (element.dataset.listed === listed) return;
  element.dataset.listed = listed;
  element.replaceChildren(
    ...names.map((name) => {
      const stem = document.createElement("span");
      stem.className = "stem";
      stem.dataset.action = "drag-stem";
      stem.dataset.stem = name;
      stem.title = `Drag ${name} into your DAW`;
      stem.textContent = name.split("/").pop().replace(/\.[^.]+$/, "");
      return stem;
    })
  );
}

function renderRow(row, track, index) {
  const playback = state.playback;
  const isCurrent = playback.trackId === track.id;
  row.id = `row-${index}`;
  row.dataset.trackId = track.id;
  row.classList.toggle("selected", state.selectedId === track.id);
  row.classList.toggle("playing", isCurrent && playback.status === "playing");
  row.classList.toggle("loading", isCurrent && playback.status === "loading");
  row.classList.toggle("failed", isCurrent && playback.status === "failed");
  row.classList.toggle("cached", state.cached.has(track.id));
  row.setAttribute("aria-selected", String(state.selectedId === track.id));

  const play = row.children[0];
  play.disabled = track.renderBpms.length === 0;
  const playing = isCurrent && (playback.status === "playing" || playback.status === "loading");
  play.setAttribute("aria-label", playing ? `Stop ${track.title}` : `Play ${track.title}`);
  play.firstChild.firstChild.setAttribute("href", playing ? "#i-stop" : "#i-play");

  const [title, meta] = row.children[1].children;
  setText(title, track.title);
  title.title = track.title;
  const [key, bpm, category, genre, badge, stems] = meta.children;
  setText(key, track.key);
  setText(bpm, track.bpm ? `${Math.round(track.bpm)} BPM` : "");
  setText(category, track.category);
  setText(genre, track.genre);
  setText(badge, track.pack ? "pack" : track.inCatalogue ? "" : "in library");
  renderStems(stems, state.cached.has(track.id) ? stemsOf(track.id) : []);

  const star = row.children[2];
  const fav = state.saved.favourites.includes(track.id);
  star.setAttribute("aria-pressed", String(fav));
  star.setAttribute("aria-label", fav ? `Remove ${track.title} from favourites` : `Add ${track.title} to favourites`);

  const cell = row.children[3];
  const kind = stateCellFor(track);
  if (cell.dataset.kind !== kind) {
    cell.dataset.kind = kind;
    cell.replaceChildren();
    if (kind === "busy") {
      const spinner = document.createElement("span");
      spinner.className = "spinner";
      spinner.setAttribute("role", "status");
      spinner.setAttribute("aria-label", "Downloading");
      cell.appendChild(spinner);
    } else if (kind === "cached") {
      const grip = document.createElement("span");
      grip.className = "grip";
      grip.dataset.action = "drag";
      grip.title = "Drag into your DAW";
      grip.appendChild(svgUse("i-grip"));
      cell.appendChild(grip);
    } else if (kind === "download") {
      const button = document.createElement("button");
      button.dataset.action = "download";
      button.tabIndex = -1;
      button.title = "Download to your library";
      button.appendChild(svgUse("i-download"));
      cell.appendChild(button);
    }
  }

  row.children[4].firstChild.style.width = isCurrent && playback.status === "playing" ? `${playback.progress * 100}%` : "0";
}

function selectedIndex() {
  return state.selectedId ? state.shown.findIndex((t) => t.id === state.selectedId) : -1;
}

function select(index, { preview = false } = {}) {
  if (state.shown.length === 0) return;
  const i = Math.max(0, Math.min(state.shown.length - 1, index));
  state.selectedId = state.shown[i].id;
  $("list").setAttribute("aria-activedescendant", `row-${i}`);
  list.reveal(i);
  if (preview && state.saved.autoPreview) play(state.shown[i]);
  scheduleWorkingSet();
}

$("list").addEventListener("mousedown", (event) => {
  // Keep the keyboard on the list (not on the row's buttons), so that Enter
  // always means "download the selected track".
  event.preventDefault();
  $("list").focus({ preventScroll: true });
});

$("list").addEventListener("click", (event) => {
  const index = list.indexOfElement(event.target);
  if (index < 0) return;
  const track = state.shown[index];
  const action = event.target.closest("[data-action]")?.dataset.action;
  state.selectedId = track.id;
  if (action === "play") togglePlay(track);
  else if (action === "favourite") toggleFavourite(track);
  else if (action === "download") download(track);
  list.render();
  scheduleWorkingSet();
});

$("list").addEventListener("dblclick", (event) => {
  const index = list.indexOfElement(event.target);
  if (index >= 0 && !event.target.closest("[data-action]")) togglePlay(state.shown[index]);
});

// ---------------------------------------------------------------- drag-out

// The native drag starts from the button press that is still held, so the
// request goes out as soon as the pointer moves with the button down.
let dragCandidate = null;
$("list").addEventListener("pointerdown", (event) => {
  dragCandidate = null;
  const handle = event.button === 0 && event.target.closest('[data-action="drag"], [data-action="drag-stem"]');
  if (!handle) return;
  const index = list.indexOfElement(event.target);
  if (index >= 0)
    dragCandidate = { x: event.clientX, y: event.clientY, track: state.shown[index], flip: event.shiftKey, stem: handle.dataset.stem || "" };
});
$("list").addEventListener("pointermove", (event) => {
  if (!dragCandidate) return;
  if ((event.buttons & 1) === 0) {
    dragCandidate = null;
    return;
  }
  if (Math.hypot(event.clientX - dragCandidate.x, event.clientY - dragCandidate.y) < 4) return;
  const { track, flip, stem } = dragCandidate;
  dragCandidate = null;
  if (stem) startStemDrag(track, stem);
  else startDrag(track, flip || event.shiftKey);
});
window.addEventListener("pointerup", () => (dragCandidate = null));
// The page sees no pointer-up during a native drag; the native side says when it ended.
bridge.on("dragEnded", () => (dragCandidate = null));

// What this drag offers: the saved choice ("" lets the native side pick what
// the host reads), the other one with Shift held.
function dragContent(flip) {
  const chosen = state.saved.dragAs;
  if (!flip) return chosen;
  // Every host but the clip format's own DAW takes audio (and that DAW has no Linux build).
  const hostDefault = "audio";
  return (chosen || hostDefault) === "audio" ? "clip" : "audio";
}

function startDrag(track, flip = false) {
  state.lastDrag = { trackId: track.id, at: Date.now() };
  // A pack's archive is unpacked on download: only a loose clip is asked for
  // by name, a pack is found by its folder.
  const fileName = track.pack || track.fileName.toLowerCase().endsWith(".zip") ? "" : track.fileName;
  bridge.emit("startDragCached", {
    trackId: track.id,
    fileName,
    content: dragContent(flip),
    title: track.title,
    key: track.key,
    urlTemplate: track.renderUrlTemplate,
    availableBpms: track.renderBpms,
  });
}

// One of a pack's own samples, as it lies in its Samples folder.
function startStemDrag(track, stem) {
  state.lastDrag = { trackId: track.id, at: Date.now() };
  bridge.emit("startDragCached", { trackId: track.id, fileName: "", content: "stem", stem });
}

// ---------------------------------------------------------------- preview

function titleOf(trackId) {
  const track = state.byId.get(trackId);
  return track ? track.title : trackId;
}

function togglePlay(track) {
  const p = state.playback;
  if (p.trackId === track.id && (p.status === "playing" || p.status === "loading")) stop();
  else play(track);
}

let loadTimer = 0;
let userStoppedAt = 0;

function play(track) {
  if (!track || track.renderBpms.length === 0) return;
  userStoppedAt = 0;
  state.playback = { trackId: track.id, status: "loading", progress: 0, peaks: [], renderBpm: 0, reason: "" };
  const loading = state.playback;
  clearTimeout(loadTimer);
  loadTimer = setTimeout(() => {
    if (state.playback === loading && loading.status === "loading") failLoad(track.id, "noAnswer");
  }, loadGiveUpMs);
  bridge.emit("playElement", {
    urlTemplate: track.renderUrlTemplate,
    availableBpms: track.renderBpms,
    trackId: track.id,
    keepPitch: state.saved.keepPitch,
  });
  state.saved.recents = [track.id, ...state.saved.recents.filter((id) => id !== track.id)].slice(0, maxRecents);
  remember(track);
  saveSoon();
  updatePlayer();
  list.render();
  scheduleWorkingSet();
}

function stop() {
  if (state.playback.status === "idle") return;
  bridge.emit("stopPlayback", {});
  userStoppedAt = Date.now();
  endPlayback("idle");
}

// The preview is over, one way or another: no load is waited for any more.
function endPlayback(status, reason = "") {
  clearTimeout(loadTimer);
  state.playback = { ...state.playback, status, progress: 0, reason };
  updatePlayer();
  list.render();
}

function failLoad(trackId, reason) {
  if (state.playback.trackId === trackId) endPlayback("failed", reason);
  const words = failureWords[reason];
  const track = state.byId.get(trackId);
  const fromLibrary = track && track.renderUrlTemplate && !isNetworkRender(track.renderUrlTemplate);
  notices.show(
    fromLibrary
      ? `The preview of “${titleOf(trackId)}” kept in your library could not be played. Download the track again to repair it.`
      : words
        ? `The preview of “${titleOf(trackId)}” could not be loaded: ${words[0]}.`
        : `The preview of “${titleOf(trackId)}” could not be loaded. Check the connection and try again.`,
    "error"
  );
}

function updatePlayer() {
  const p = state.playback;
  const title = $("player-title");
  const toggle = $("player-toggle");
  const active = p.status === "playing" || p.status === "loading";
  if (!p.trackId) {
    title.textContent = "Nothing playing";
    title.classList.add("dim");
  } else {
    const name = titleOf(p.trackId);
    const failed = (failureWords[p.reason] || [])[1] || "could not load";
    const status = p.status === "loading" ? " · loading…" : p.status === "failed" ? ` · ${failed}` : "";
    title.textContent = name + status;
    title.classList.toggle("dim", !active);
  }
  toggle.disabled = !p.trackId || !state.byId.get(p.trackId)?.renderBpms.length;
  toggle.setAttribute("aria-label", active ? "Stop" : "Play");
  toggle.firstChild.firstChild.setAttribute("href", active ? "#i-stop" : "#i-play");
  drawWaveform($("waveform"), p.status === "playing" ? p.peaks : [], p.progress);
  const output = $("player-output");
  output.hidden = state.audioOutput;
  setText(output, state.audioOutput ? "" : noOutputText);
}

$("player-toggle").addEventListener("click", () => {
  const track = state.byId.get(state.playback.trackId);
  if (track) togglePlay(track);
});

async function loadPeaks() {
  const forTrack = state.playback.trackId;
  let peaks;
  try {
    peaks = cleanPeaks(await bridge.call("getWaveformPeaks", [], 2000));
  } catch {
    peaks = cleanPeaks(await provider.waveformPeaks());
  }
  if (state.playback.trackId !== forTrack) return;
  state.playback.peaks = peaks;
  updatePlayer();
}

function updateProgress(progress) {
  const p = state.playback;
  p.progress = Math.max(0, Math.min(1, progress));
  const index = state.shown.findIndex((t) => t.id === p.trackId);
  const row = index >= 0 ? list.rowFor(index) : null;
  if (row) row.children[4].firstChild.style.width = `${p.progress * 100}%`;
  drawWaveform($("waveform"), p.peaks, p.progress);
}

// Progress with no preview known to the page (it was started before this page
// loaded, or an event was lost): ask the native side what plays.
let adoptingSince = 0;
async function adoptPlayingTrack() {
  if (Date.now() - adoptingSince < 2000) return;
  adoptingSince = Date.now();
  const persisted = await provider.persistedState();
  const id = typeof persisted.currentTrackId === "string" ? persisted.currentTrackId : "";
  if (persisted.isPlaying === true && id && state.playback.status === "idle" && Date.now() - userStoppedAt >= stopSettleMs) {
    state.playback = { trackId: id, status: "playing", progress: 0, peaks: [], renderBpm: 0, reason: "" };
    updatePlayer();
    list.render();
    loadPeaks();
  }
}

// ---------------------------------------------------------------- favourites

function toggleFavourite(track) {
  const fav = state.saved.favourites;
  state.saved.favourites = fav.includes(track.id) ? fav.filter((id) => id !== track.id) : [track.id, ...fav];
  remember(track);
  saveSoon();
  if (state.saved.filters.view === "favourites") refilter();
  else list.render();
}

// ---------------------------------------------------------------- downloads

function download(track) {
  if (!track || !track.downloadUrl || state.downloads.has(track.id)) return;
  if (state.cached.has(track.id)) {
    notices.show(`“${track.title}” is already in your library: drag it by its handle into your DAW.`);
    return;
  }
  remember(track);
  saveSoon();
  const request = { url: track.downloadUrl, fileName: track.fileName, trackId: track.id };
  if (track.size >= 0) request.size = track.size;
  if (track.sha256) request.sha256 = track.sha256;
  request.entry = entryToKeep(track);
  bridge.emit("downloadTrackToCache", request);
  state.downloads.set(
    track.id,
    setTimeout(() => {
      // No answer at all (the editor was reopened meanwhile): the cache knows.
      state.downloads.delete(track.id);
      refreshCache().then(() => list.render());
    }, downloadGiveUpMs)
  );
  list.render();
}

function finishDownload(trackId) {
  clearTimeout(state.downloads.get(trackId));
  state.downloads.delete(trackId);
}

// ---------------------------------------------------------------- cache

async function refreshCache() {
  const [ids, tonalities, kept] = await Promise.all([
    provider.cachedTrackIds(),
    provider.cachedTonalities(),
    provider.cachedTracks(),
  ]);
  const keptById = new Map(kept.map((e) => [e.id, e]));
  const changed =
    ids.length !== state.cached.size ||
    ids.some((id) => !state.cached.has(id)) ||
    JSON.stringify(tonalities) !== JSON.stringify(state.tonalities) ||
    JSON.stringify(kept) !== JSON.stringify([...state.kept.values()]);
  state.cached = new Set(ids);
  state.tonalities = tonalities;
  state.kept = keptById;
  if (changed) rebuildTracks();
}

// ---------------------------------------------------------------- catalogue

let catalogueTimer = 0;
async function loadCatalogue() {
  clearTimeout(catalogueTimer);
  // Asking again while offline keeps the offline list and banner until the answer.
  if (state.catalogue.status !== "error") state.catalogue = { ...state.catalogue, status: "loading" };
  showBanner();
  updateCount();
  const result = await fetchCatalogue(state.serviceUrl);
  if (result.error) {
    state.catalogue = { ...state.catalogue, status: "error", error: result.error };
    if (state.serviceUrl) {
      const delay = catalogueRetryMs[Math.min(state.catalogueRetry++, catalogueRetryMs.length - 1)];
      catalogueTimer = setTimeout(loadCatalogue, delay);
    }
  } else {
    state.catalogueRetry = 0;
    state.catalogue = { status: "ok", tracks: result.tracks, error: "", incomplete: result.incomplete, dropped: result.dropped };
    // An empty catalogue may be a service still filling: look again now and then.
    if (result.tracks.length === 0) catalogueTimer = setTimeout(loadCatalogue, catalogueRetryMs.at(-1));
    if (result.dropped > 0 || result.incomplete > 0)
      notices.show(
        `${result.dropped + result.incomplete} catalogue entries are incomplete or unreadable;` +
          ` ${result.dropped ? "unreadable ones are left out" : "they cannot all be played or downloaded"}.`,
        "info"
      );
  }
  showBanner();
  rebuildTracks();
}

function showBanner() {
  const c = state.catalogue;
  const banner = $("banner");
  if (c.status !== "error") {
    banner.hidden = true;
    return;
  }
  banner.hidden = false;
  const cachedCount = state.cached.size;
  $("banner-text").textContent =
    `Offline: ${c.error} ` +
    (cachedCount > 0 ? `Showing the ${cachedCount} tracks in your library.` : "Your library is empty.");
  $("banner-retry").hidden = !state.serviceUrl;
}

$("banner-retry").addEventListener("click", () => {
  state.catalogueRetry = 0;
  loadCatalogue();
});

// ---------------------------------------------------------------- working set

let workingSetTimer = 0;
let lastWorkingSet = "";
function scheduleWorkingSet() {
  clearTimeout(workingSetTimer);
  workingSetTimer = setTimeout(sendWorkingSet, 120);
}

function sendWorkingSet() {
  const urls = [];
  const add = (track) => {
    if (!track || urls.length >= maxWorkingSet) return;
    const url = renderUrl(track, state.hostBpm);
    if (url && isNetworkRender(url) && !urls.includes(url)) urls.push(url);
  };
  const selected = selectedIndex();
  if (selected >= 0) add(state.shown[selected]);
  const { first, last } = list.range();
  if (state.shown.length > 0 && last >= first)
    for (let i = first; i <= Math.min(state.shown.length - 1, last + workingSetBelow); ++i) add(state.shown[i]);

  const playing = state.byId.get(state.playback.trackId);
  const playingUrl = playing && state.playback.status !== "idle" ? renderUrl(playing, state.hostBpm) : "";
  const currentUrl = isNetworkRender(playingUrl) ? playingUrl : "";
  const key = JSON.stringify([urls, currentUrl]);
  if (key === lastWorkingSet) return;
  lastWorkingSet = key;
  bridge.emit("setWorkingSet", { urls, currentUrl });
}

// ---------------------------------------------------------------- tempo

function showTempo() {
  setText($("tempo-value"), String(state.hostBpm));
  const control = $("tempo-control");
  if (!control.hidden && document.activeElement !== control) control.value = String(state.hostBpm);
  setText($("near-tempo-bpm"), String(state.hostBpm));
  const tempo = $("tempo");
  tempo.classList.toggle("mismatch", state.tempoOutOfRange);
  tempo.title = !$("tempo-control").hidden
    ? "Tempo of the standalone player (60–180): previews play at the nearest render"
    : state.tempoOutOfRange
      ? "The host tempo is outside 60–180 BPM: previews cannot follow it"
      : "Host tempo: previews play at the nearest render";
}

// The Standalone has no host to take a tempo from: the page sets it.
function offerTempoControl(bpm) {
  const control = $("tempo-control");
  control.hidden = false;
  $("tempo-value").hidden = true;
  setHostTempo(bpm);
  control.addEventListener("change", () => {
    const asked = Math.round(Number(control.value));
    const bpm = Number.isFinite(asked) ? Math.max(60, Math.min(180, asked)) : state.hostBpm;
    control.value = String(bpm);
    bridge.emit("setStandaloneTempo", { bpm });
    setHostTempo(bpm);
  });
  control.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    control.value = String(Math.round(Number(control.value) || state.hostBpm) + (event.key === "ArrowUp" ? 1 : -1));
    control.dispatchEvent(new Event("change"));
  });
}

function setHostTempo(bpm) {
  state.hostBpm = bpm;
  state.tempoOutOfRange = bpm < 60 || bpm > 180;
  showTempo();
  if (state.saved.filters.nearTempo) refilter();
  scheduleWorkingSet();
}

// ---------------------------------------------------------------- events from the native side

function wireNativeEvents() {
  const on = bridge.on;
  const payloadId = (p) => (p && typeof p.trackId === "string" ? p.trackId : "");

  on("seedingComplete", () => refreshCache().then(() => list.render()));

  on("playbackProgress", (p) => {
    const progress = Number(p && p.progress);
    if (!Number.isFinite(progress)) return;
    if (state.playback.status === "idle" || !state.playback.trackId) {
      if (Date.now() - userStoppedAt < stopSettleMs) return; // what was sent before the stop
      adoptPlayingTrack();
      return;
    }
    if (state.playback.status === "playing") updateProgress(progress);
  });

  on("playbackStarted", () => {
    if (!state.playback.trackId) {
      adoptPlayingTrack();
      return;
    }
    clearTimeout(loadTimer);
    state.playback.status = "playing";
    state.playback.progress = 0;
    updatePlayer();
    list.render();
    loadPeaks();
  });

  // The native side never reports the stop of a preview that a new request
  // replaces: any stop is the end, of a load too (a drag's end, no audio output).
  on("playbackStopped", () => {
    userStoppedAt = 0;
    if (state.playback.status === "failed") return;
    endPlayback("idle");
  });

  on("audioOutputChanged", (p) => {
    state.audioOutput = !(p && p.active === false);
    updatePlayer();
  });

  on("trackPlayLatency", (p) => {
    const id = payloadId(p);
    if (id && id !== state.playback.trackId) return;
    state.playback.latencyMs = Number(p.loadMs) || 0;
  });

  on("audioLoadFailed", (p) => {
    const reason = p && typeof p.reason === "string" ? p.reason : "";
    failLoad(payloadId(p) || state.playback.trackId, reason);
  });

  // A tempo outside the range comes as its value and then the mismatch:
  // whichever turns it out of range first warns, once.
  const warnOutOfRange = () =>
    notices.show("The host tempo is outside 60–180 BPM, so previews stop. Set a tempo within that range to preview.", "error");

  on("bpmChanged", (p) => {
    const bpm = Math.round(Number(p && p.bpm));
    if (!Number.isFinite(bpm) || bpm <= 0) return;
    const wasOut = state.tempoOutOfRange;
    setHostTempo(bpm);
    if (!wasOut && state.tempoOutOfRange) warnOutOfRange();
  });

  on("bpmMismatch", () => {
    const wasOut = state.tempoOutOfRange;
    state.tempoOutOfRange = true;
    showTempo();
    if (!wasOut) warnOutOfRange();
  });

  on("trackCached", (p) => {
    const id = payloadId(p);
    if (!id) return;
    finishDownload(id);
    refreshCache().then(() => {
      list.render();
      notices.show(`“${titleOf(id)}” is in your library: drag it by its handle into your DAW.`, "ok");
    });
  });

  on("trackCacheFailed", (p) => {
    const id = payloadId(p);
    if (!id) return;
    finishDownload(id);
    list.render();
    const track = state.byId.get(id);
    notices.show(
      `“${titleOf(id)}” could not be downloaded. Check the connection and the free disk space, then try again.`,
      "error",
      track && track.downloadUrl ? { label: "Retry", run: () => download(track) } : null
    );
  });

  on("packIntegrityFail", (p) => {
    const id = payloadId(p) || state.lastDrag.trackId;
    state.integrityFailAt = Date.now();
    const track = state.byId.get(id);
    notices.show(
      `“${titleOf(id)}” is missing its samples, so it cannot be dragged. Download it again to repair it.`,
      "error",
      track && track.downloadUrl ? { label: "Download again", run: () => redownload(track) } : null
    );
  });

  on("dragPreparing", (p) => notices.show(`Preparing audio of “${titleOf(payloadId(p) || state.lastDrag.trackId)}” at the host tempo… keep holding.`, "info"));
  on("dragAudioFailed", (p) => {
    state.integrityFailAt = Date.now();
    const id = (p && p.trackId) || state.lastDrag.trackId;
    notices.show(
      p && p.reason === "tempo"
        ? `“${titleOf(id)}” cannot be dragged as audio while the host tempo is outside 60–180 BPM.`
        : `The audio of “${titleOf(id)}” could not be prepared (no preview render reached). Try again, or drag the clip with Shift held.`,
      "error"
    );
  });
  on("dragNotTaken", () =>
    notices.show(`The host did not take the drop of “${titleOf(state.lastDrag.trackId)}”. Drop it on a track or the empty area below the tracks.`, "error")
  );

  on("dragFailed", () => {
    refreshCache().then(() => list.render());
    if (Date.now() - state.integrityFailAt < 3000) return; // already explained
    const id = state.lastDrag.trackId;
    notices.show(`“${titleOf(id)}” is not in your library any more, so there is nothing to drag. Download it again.`, "error");
  });

  on("nativeTextChanged", (p) => setSearch(p && typeof p.value === "string" ? p.value : ""));
  on("nativeTextSubmit", (p) => {
    setSearch(p && typeof p.value === "string" ? p.value : "");
    $("list").focus({ preventScroll: true });
  });
}

function redownload(track) {
  state.cached.delete(track.id);
  download(track);
}

// ---------------------------------------------------------------- filters

function applyFilterControls() {
  const f = state.saved.filters;
  $("search").value = f.search;
  $("filter-key").value = f.key;
  $("filter-category").value = f.category;
  $("bpm-min").value = f.bpmMin || "";
  $("bpm-max").value = f.bpmMax || "";
  $("cached-only").setAttribute("aria-pressed", String(f.cachedOnly));
  $("near-tempo").setAttribute("aria-pressed", String(f.nearTempo));
  $("compatible-keys").setAttribute("aria-pressed", String(f.compatibleKeys));
  $("sort").value = f.sort;
  $("sort").disabled = f.view === "recent"; // listed in the order previewed
  for (const tab of document.querySelectorAll(".views button"))
    tab.setAttribute("aria-selected", String(tab.dataset.view === f.view));
}

function changeFilters(change) {
  Object.assign(state.saved.filters, change);
  applyFilterControls();
  refilter();
  saveSoon();
}

// While a field is typed in, only the filters change: its text stays as typed.
function typeFilter(change) {
  Object.assign(state.saved.filters, change);
  refilterSoon();
  saveSoon();
}

function setSearch(value) {
  if ($("search").value !== value) $("search").value = value;
  typeFilter({ search: value.slice(0, 200) });
}

const bpmValue = (input) => {
  const n = Math.round(Number(input.value));
  return Number.isFinite(n) && n > 0 && n < 1000 ? n : 0;
};

function wireFilters() {
  $("search").addEventListener("input", () => setSearch($("search").value));
  $("filter-key").addEventListener("change", () => changeFilters({ key: normaliseKey($("filter-key").value) }));
  $("filter-category").addEventListener("change", () => changeFilters({ category: $("filter-category").value }));
  for (const [id, name] of [["bpm-min", "bpmMin"], ["bpm-max", "bpmMax"]]) {
    $(id).addEventListener("input", () => typeFilter({ [name]: bpmValue($(id)) }));
    $(id).addEventListener("change", () => changeFilters({ [name]: bpmValue($(id)) }));
  }
  $("compatible-keys").addEventListener("click", () => changeFilters({ compatibleKeys: !state.saved.filters.compatibleKeys }));
  $("sort").replaceChildren(...Object.entries(sortOrders).map(([value, label]) => new Option(label, value)));
  $("sort").addEventListener("change", () => changeFilters({ sort: $("sort").value }));
  $("cached-only").addEventListener("click", () => changeFilters({ cachedOnly: !state.saved.filters.cachedOnly }));
  $("near-tempo").addEventListener("click", () => changeFilters({ nearTempo: !state.saved.filters.nearTempo }));
  for (const tab of document.querySelectorAll(".views button"))
    tab.addEventListener("click", () => changeFilters({ view: tab.dataset.view }));
  $("clear-filters").addEventListener("click", () =>
    changeFilters({ ...defaultFilters, view: state.saved.filters.view, sort: state.saved.filters.sort })
  );

  // The native text field, for hosts whose web view never gets the keys.
  $("search").addEventListener("focus", () => {
    if (!state.saved.nativeTextField) return;
    const r = $("search").getBoundingClientRect();
    bridge.emit("textInputFocused", {
      x: Math.round(r.left),
      y: Math.round(r.top),
      width: Math.round(r.width),
      height: Math.round(r.height),
      value: $("search").value,
    });
  });
  $("search").addEventListener("blur", () => {
    if (state.saved.nativeTextField) bridge.emit("textInputBlurred", {});
  });
}

// ---------------------------------------------------------------- preferences and panels

function applyTheme() {
  document.documentElement.dataset.theme = state.saved.theme;
  updatePlayer();
}

function setScale(factor) {
  if (!uiScales.includes(factor)) return;
  state.saved.scale = factor;
  bridge.emit("setEditorSize", { factor });
  bridge.emit("saveDisplaySettings", { uiScale: factor });
}

let openPanel = null;
function showPanel(id) {
  if (openPanel) openPanel.hidden = true;
  openPanel = id ? $(id) : null;
  if (openPanel) {
    openPanel.hidden = false;
    openPanel.querySelector("[data-close], button, input, select")?.focus();
  } else $("list").focus({ preventScroll: true });
}

function wirePanels() {
  $("open-settings").addEventListener("click", () => {
    $("setting-scale").value = String(state.saved.scale);
    $("setting-theme").value = state.saved.theme;
    $("setting-autopreview").checked = state.saved.autoPreview;
    $("setting-nativetext").checked = state.saved.nativeTextField;
    $("setting-dragas").value = state.saved.dragAs;
    $("setting-keeppitch").checked = state.saved.keepPitch;
    showPanel("settings");
  });
  $("open-diagnostics").addEventListener("click", () => {
    showPanel("diagnostics");
    diagnostics.fill();
  });
  for (const close of document.querySelectorAll("[data-close]")) close.addEventListener("click", () => showPanel(null));

  $("setting-scale").addEventListener("change", () => setScale(Number($("setting-scale").value)));
  $("setting-theme").addEventListener("change", () => {
    const theme = $("setting-theme").value;
    if (!themes.includes(theme)) return;
    state.saved.theme = theme;
    applyTheme();
    bridge.emit("saveDisplaySettings", { theme });
  });
  $("setting-autopreview").addEventListener("change", () => {
    state.saved.autoPreview = $("setting-autopreview").checked;
    saveSoon();
  });
  $("setting-dragas").addEventListener("change", () => {
    const value = $("setting-dragas").value;
    state.saved.dragAs = ["audio", "clip"].includes(value) ? value : "";
    saveSoon();
  });
  $("setting-keeppitch").addEventListener("change", () => {
    state.saved.keepPitch = $("setting-keeppitch").checked;
    saveSoon();
  });
  $("setting-nativetext").addEventListener("change", () => {
    state.saved.nativeTextField = $("setting-nativetext").checked;
    saveSoon();
  });

  wireVolumeSlider($("volume"), bridge, bridge.initialState.volume);

  $("onboarding-done").addEventListener("click", () => {
    bridge.emit("completeOnboarding", {});
    state.onboardingPending = false;
    showPanel(null);
  });

  // Links leave through the native side, into the user's browser.
  document.addEventListener("click", (event) => {
    const link = event.target.closest("a[href]");
    if (!link) return;
    event.preventDefault();
    const url = link.href;
    if (/^https?:\/\//i.test(url)) bridge.emit("openUrl", { url });
  });

}

function pageFacts() {
  return [
    ["Catalogue", state.serviceUrl || "(none configured)"],
    ["Catalogue state", state.catalogue.status === "error" ? state.catalogue.error : state.catalogue.status],
    ["Tracks", `${state.catalogue.tracks.length} listed, ${state.cached.size} in the library`],
    ["Host tempo", `${state.hostBpm} BPM${state.tempoOutOfRange ? " (outside 60–180)" : ""}`],
    ["Audio output", state.audioOutput ? "processed" : "not processed (no device, or the host suspends the plug-in)"],
    ["Start-up", marks.join(" · ")],
  ];
}

function defaultTestUrl() {
  const selected = state.byId.get(state.selectedId);
  const selectedUrl = selected ? renderUrl(selected, state.hostBpm) : "";
  return (isNetworkRender(selectedUrl) && selectedUrl) || (state.serviceUrl ? `${state.serviceUrl}/api/catalogue` : "");
}

// ---------------------------------------------------------------- start-up

function keyboardActions() {
  return {
    moveSelection: (delta) => {
      const i = selectedIndex();
      select(i < 0 ? (delta > 0 ? list.range().first : list.range().first) : i + delta, { preview: true });
    },
    selectEdge: (edge) => select(edge === "first" ? 0 : state.shown.length - 1, { preview: false }),
    stop,
    playSelected: () => {
      const i = selectedIndex();
      if (i >= 0) play(state.shown[i]);
    },
    download: () => {
      const i = selectedIndex();
      if (i >= 0) download(state.shown[i]);
    },
    focusSearch: () => $("search").focus(),
    leaveSearch: () => {
      $("search").blur();
      $("list").focus({ preventScroll: true });
      if (selectedIndex() < 0) select(0);
    },
    panelOpen: () => openPanel !== null && !openPanel.hidden,
    closePanel: () => {
      if (openPanel && openPanel.id === "onboarding") return;
      showPanel(null);
    },
    forward: (key, down) => bridge.emit(down ? "forwardKeyDown" : "forwardKeyUp", { key }),
  };
}

function withDeadline(promise, ms, fallback) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(fallback), ms))]);
}

function dismissSplash() {
  if (state.splashDismissed) return;
  state.splashDismissed = true;
  $("splash").hidden = true;
  mark("T8 splash_dismissed");
  afterSplash();
}

// Events sent before the dismissal were dropped: read the state again.
async function afterSplash() {
  await refreshCache();
  list.render();
  if (state.playback.status === "idle") {
    adoptingSince = 0;
    await adoptPlayingTrack();
  }
  if (state.onboardingPending) showPanel("onboarding");
}

async function start() {
  mark("T2 page_script_start");
  const initial = bridge.initialState;
  const bpm = Math.round(Number(initial.currentHostBpm));
  if (Number.isFinite(bpm) && bpm > 0) state.hostBpm = bpm;
  state.tempoOutOfRange = state.hostBpm < 60 || state.hostBpm > 180;
  state.serviceUrl = /^https?:\/\/[^\s]+$/i.test(bridge.catalogueUrl) ? bridge.catalogueUrl.replace(/\/+$/, "") : "";
  showTempo();
  wireFilters();
  wirePanels();
  installKeyboard(keyboardActions());
  wireNativeEvents();
  mark("T3 initial_state_read");

  // Whatever the endpoints do, the splash goes within a bound.
  const [settings, persisted] = await withDeadline(
    Promise.all([provider.globalSettings(), provider.persistedState(), refreshCache()]),
    3000,
    [{}, {}]
  );
  mark("T4 local_state_loaded");

  const savedJson =
    typeof settings.filterStateJson === "string" && settings.filterStateJson
      ? settings.filterStateJson
      : typeof persisted.filterState === "string"
        ? persisted.filterState
        : "";
  state.saved = parseSavedState(savedJson, settings);
  savedText = serialiseSavedState(state.saved, () => true);
  state.onboardingPending = settings.onboardingCompleted !== true;
  applyTheme();
  applyFilterControls();
  if (state.saved.scale !== 1) bridge.emit("setEditorSize", { factor: state.saved.scale });

  if (Number.isFinite(persisted.standaloneTempo)) offerTempoControl(Math.round(persisted.standaloneTempo));
  else if (Number.isFinite(persisted.currentHostBpm) && persisted.currentHostBpm > 0) {
    // The host's tempo as it stands now, newer than the initial state's.
    state.hostBpm = Math.round(persisted.currentHostBpm);
    state.tempoOutOfRange = state.hostBpm < 60 || state.hostBpm > 180;
    showTempo();
  }
  rebuildTracks();
  mark("T5 list_ready");
  loadCatalogue();

  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  mark("T6 first_frame");
  $("list").focus({ preventScroll: true });
  dismissSplash();
}

// Even a fault during start-up must not leave the page invisible behind the
// native overlay.
start().catch((error) => {
  console.error(error);
  notices.show("Part of the browser failed to start. Reopen the plug-in window to try again.", "error");
  dismissSplash();
});
