// The list's orders. "Recently added" is the catalogue's `added` date, newest
// first; tracks without one (a catalogue that gives no dates, free tracks in
// the library) follow in the order they are listed in: the catalogue's, then
// the library's.

import { keyRank } from "./keys.js";

export const sortOrders = Object.freeze({
  added: "Recently added",
  title: "Title",
  tempo: "Tempo",
  key: "Key",
});

const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
const byTitle = (a, b) => collator.compare(a.title, b.title);

// Each order on values computed once per track, ties by title.
const orders = {
  added: (t) => -t.added,
  tempo: (t) => (t.bpm > 0 ? t.bpm : Infinity),
  key: (t) => keyRank(t.key),
};

// A sorted copy; the same array when the order is the listed one.
export function sortTracks(tracks, by) {
  if (by === "title") return tracks.slice().sort(byTitle);
  const value = orders[by] || orders.added;
  if ((by === "added" || !orders[by]) && !tracks.some((t) => t.added > 0)) return tracks;
  const keyed = tracks.map((track, index) => ({ track, index, value: value(track) }));
  keyed.sort((a, b) => a.value - b.value || (by === "added" ? a.index - b.index : byTitle(a.track, b.track)));
  return keyed.map((k) => k.track);
}
