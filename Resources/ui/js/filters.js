// The filter controls and the list they choose: every control applies as it
// changes, typing at most once per frame; the choice is saved with the page's
// state.

import { keyRank } from "./keys.js";
import { showTracks } from "./listView.js";
import { measured } from "./measure.js";
import { applyFilters, categoryName, defaultFilters, hasFilterSet, normaliseKey } from "./model.js";
import { sortOrders, sortTracks } from "./sorting.js";
import { bridge, favourites, onChange, saveSoon, state, topics } from "./store.js";
import { fromPage } from "./vocabulary.js";

const $ = (id) => document.getElementById(id);

export function refilter() {
  cancelAnimationFrame(refilterFrame);
  refilterFrame = 0;
  measured("filter", applyCurrentFilters);
}

// Typing filters once per frame, however fast the keys come.
let refilterFrame = 0;
function refilterSoon() {
  if (!refilterFrame) refilterFrame = requestAnimationFrame(refilter);
}

onChange(topics.filter, refilter);

// Sorted once per list or order, so that a keystroke only filters.
let sorted = { tracks: null, by: "", list: [] };
function sortedTracks() {
  const by = state.saved.filters.sort;
  if (sorted.tracks !== state.tracks || sorted.by !== by) sorted = { tracks: state.tracks, by, list: sortTracks(state.tracks, by) };
  return sorted.list;
}

function applyCurrentFilters() {
  showTracks(
    applyFilters(sortedTracks(), state.saved.filters, {
      cached: state.cached,
      favourites: favourites(),
      recents: state.saved.recents,
      hostBpm: state.hostBpm,
    })
  );
  $("clear-filters").hidden = !hasFilterSet(state.saved.filters);
}

function fillChoices(select, values, label, allLabel) {
  const current = select.value;
  const options = [new Option(allLabel, "")];
  for (const v of values) options.push(new Option(label(v), v));
  select.replaceChildren(...options);
  select.value = values.includes(current) ? current : "";
}

// The keys and categories the tracks have, and a saved choice even if none has it.
export function fillFilterChoices() {
  const keys = [...new Set(state.tracks.map((t) => t.key).filter(Boolean))].sort(
    (a, b) => keyRank(a) - keyRank(b) || a.localeCompare(b)
  );
  const categories = [...new Set(state.tracks.map((t) => t.category).filter(Boolean))].sort();
  const f = state.saved.filters;
  if (f.key && !keys.includes(f.key)) keys.push(f.key);
  if (f.category && !categories.includes(f.category)) categories.push(f.category);
  fillChoices($("filter-key"), keys, (k) => k, "Any key");
  fillChoices($("filter-category"), categories, categoryName, "Any type");
  $("filter-key").value = f.key;
  $("filter-category").value = f.category;
}

export function applyFilterControls() {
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

export function setSearch(value) {
  if ($("search").value !== value) $("search").value = value;
  typeFilter({ search: value.slice(0, 200) });
}

const bpmValue = (input) => {
  const n = Math.round(Number(input.value));
  return Number.isFinite(n) && n > 0 && n < 1000 ? n : 0;
};

// The native text field, for hosts whose web view never gets the keys.
function wireNativeTextField() {
  const search = $("search");
  search.addEventListener("focus", () => {
    if (!state.saved.nativeTextField) return;
    const r = search.getBoundingClientRect();
    bridge.emit(fromPage.textInputFocused, {
      x: Math.round(r.left),
      y: Math.round(r.top),
      width: Math.round(r.width),
      height: Math.round(r.height),
      value: search.value,
    });
  });
  search.addEventListener("blur", () => {
    if (state.saved.nativeTextField) bridge.emit(fromPage.textInputBlurred, {});
  });
}

const toggle = (name) => () => changeFilters({ [name]: !state.saved.filters[name] });

export function wireFilters() {
  $("search").addEventListener("input", () => setSearch($("search").value));
  $("filter-key").addEventListener("change", () => changeFilters({ key: normaliseKey($("filter-key").value) }));
  $("filter-category").addEventListener("change", () => changeFilters({ category: $("filter-category").value }));
  for (const [id, name] of [
    ["bpm-min", "bpmMin"],
    ["bpm-max", "bpmMax"],
  ]) {
    $(id).addEventListener("input", () => typeFilter({ [name]: bpmValue($(id)) }));
    $(id).addEventListener("change", () => changeFilters({ [name]: bpmValue($(id)) }));
  }
  $("compatible-keys").addEventListener("click", toggle("compatibleKeys"));
  $("cached-only").addEventListener("click", toggle("cachedOnly"));
  $("near-tempo").addEventListener("click", toggle("nearTempo"));
  $("sort").replaceChildren(...Object.entries(sortOrders).map(([value, label]) => new Option(label, value)));
  $("sort").addEventListener("change", () => changeFilters({ sort: $("sort").value }));
  for (const tab of document.querySelectorAll(".views button"))
    tab.addEventListener("click", () => changeFilters({ view: tab.dataset.view }));
  $("clear-filters").addEventListener("click", () =>
    changeFilters({ ...defaultFilters, view: state.saved.filters.view, sort: state.saved.filters.sort })
  );
  wireNativeTextField();
}
