// Where the tracks come from: the catalogue service, and the track cache the
// native side keeps (its ids, keys and what each cached track keeps for
// offline use). Offline, the service is asked again by itself.

import { fetchCatalogue } from "./catalogue.js";
import { fillFilterChoices, refilter } from "./filters.js";
import { updateCount } from "./listView.js";
import { measured } from "./measure.js";
import { trackFromCache } from "./model.js";
import { notices } from "./notices.js";
import { provider } from "./provider.js";
import { state } from "./store.js";

const $ = (id) => document.getElementById(id);

// Less often the longer the service stays away.
const catalogueRetryMs = [2000, 4000, 8000, 15000];
let catalogueRetry = 0;

export function rebuildTracks() {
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

export async function refreshCache() {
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

let catalogueTimer = 0;
export async function loadCatalogue() {
  clearTimeout(catalogueTimer);
  // Asking again while offline keeps the offline list and banner until the answer.
  if (state.catalogue.status !== "error") state.catalogue = { ...state.catalogue, status: "loading" };
  showBanner();
  updateCount();
  const result = await fetchCatalogue(state.serviceUrl);
  if (result.error) {
    state.catalogue = { ...state.catalogue, status: "error", error: result.error };
    if (state.serviceUrl) {
      const delay = catalogueRetryMs[Math.min(catalogueRetry++, catalogueRetryMs.length - 1)];
      catalogueTimer = setTimeout(loadCatalogue, delay);
    }
  } else {
    catalogueRetry = 0;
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

export function wireBanner() {
  $("banner-retry").addEventListener("click", () => {
    catalogueRetry = 0;
    loadCatalogue();
  });
}
