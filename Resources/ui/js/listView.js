// The list of tracks on screen: its rows, the selection, what a click on a
// row does, and the count and empty text above and in it.

import { isFiltered } from "./model.js";
import { createRow, progressWidth, renderRow } from "./rows.js";
import { changed, onChange, state, topics } from "./store.js";
import { TrackList } from "./trackList.js";

const $ = (id) => document.getElementById(id);

export const list = new TrackList($("list"), {
  createRow,
  renderRow,
  onRangeChange: () => changed(topics.workingSet),
});

onChange(topics.rows, () => list.render());
onChange(topics.progress, () => {
  const row = rowOf(state.playback.trackId);
  if (row) row.cells.progress.style.width = progressWidth(state.playback.progress);
});

function rowOf(trackId) {
  const index = trackId ? state.shown.findIndex((t) => t.id === trackId) : -1;
  return index >= 0 ? list.rowFor(index) : null;
}

export function showTracks(tracks) {
  state.shown = tracks;
  list.setItems(tracks);
  updateCount();
  changed(topics.workingSet);
}

export const selectedTrack = () => state.shown[selectedIndex()];

export function selectedIndex() {
  return state.selectedId ? state.shown.findIndex((t) => t.id === state.selectedId) : -1;
}

// Selects a row by index (clamped) and scrolls it into view; returns its track.
export function select(index) {
  if (state.shown.length === 0) return null;
  const i = Math.max(0, Math.min(state.shown.length - 1, index));
  state.selectedId = state.shown[i].id;
  $("list").setAttribute("aria-activedescendant", `row-${i}`);
  list.reveal(i);
  changed(topics.workingSet);
  return state.shown[i];
}

export function focusList() {
  $("list").focus({ preventScroll: true });
}

// actions: play(track) toggles its preview, favourite(track), download(track).
export function wireList(actions) {
  const element = $("list");
  element.addEventListener("mousedown", (event) => {
    // Keep the keyboard on the list (not on the row's buttons), so that Enter
    // always means "download the selected track".
    event.preventDefault();
    focusList();
  });

  element.addEventListener("click", (event) => {
    const index = list.indexOfElement(event.target);
    if (index < 0) return;
    const track = state.shown[index];
    const action = event.target.closest("[data-action]")?.dataset.action;
    state.selectedId = track.id;
    if (action === "play") actions.play(track);
    else if (action === "favourite") actions.favourite(track);
    else if (action === "download") actions.download(track);
    list.render();
    changed(topics.workingSet);
  });

  element.addEventListener("dblclick", (event) => {
    const index = list.indexOfElement(event.target);
    if (index >= 0 && !event.target.closest("[data-action]")) actions.play(state.shown[index]);
  });
}

const tracksText = (n) => `${n.toLocaleString("en")} ${n === 1 ? "track" : "tracks"}`;

function emptyText(f, total) {
  if (state.catalogue.status === "loading" && total === 0) return "Loading the catalogue…";
  if (f.view === "favourites" && state.saved.favourites.length === 0) return "No favourites yet: click ☆ on a track to keep it here.";
  if (f.view === "recent" && state.saved.recents.length === 0) return "Tracks you preview show up here.";
  if (total === 0)
    return state.catalogue.status === "error" ? "Nothing to show until the catalogue can be reached." : "The catalogue is empty.";
  return "No tracks match these filters.";
}

export function updateCount() {
  const f = state.saved.filters;
  const total = state.tracks.length;
  const shown = state.shown.length;
  $("count").textContent = isFiltered(f) ? `${shown.toLocaleString("en")} of ${tracksText(total)}` : tracksText(total);

  const empty = $("list-empty");
  empty.hidden = shown > 0;
  if (shown === 0) empty.textContent = emptyText(f, total);
}
