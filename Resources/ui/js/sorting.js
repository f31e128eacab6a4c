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

const keyRanks = new Map();
const rankOfKey = (key) => {
  if (!keyRanks.has(key)) keyRanks.set(key, keyRank(key));
  return keyRanks.get(key);
};

// Each order on values computed once per track, ties by title.
const orders = {
  added: (t) => -t.added,
  tempo: (t) => (t.bpm > 0 ? t.bpm : Infinity),
  key: (t) => rankOfKey(t.key),
};

// A sorted copy; the same array when the order is the listed one. Ties go by
// title, through each track's place in the title order (numbers compare
// faster than text).
export function sortTracks(tracks, by) {
  if (by === "title") return tracks.slice().sort(byTitle);
  const value = orders[by] || orders.added;
  const added = value === orders.added;
  if (added && !tracks.some((t) => t.added > 0)) return tracks;
  const titleRank = new Map();
  if (!added) tracks.slice().sort(byTitle).forEach((t, i) => titleRank.set(t, i));
  const keyed = tracks.map((track, index) => ({ track, value: value(track), tie: added ? index : titleRank.get(track) }));
  keyed.sort((a, b) => a.value - b.value || a.tie - b.tie);
  return keyed.map((k) => k.track);
}
