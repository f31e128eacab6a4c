// The page's pure rules, run in Node: the render the native side will pick
// (the working set must name the very address a click then loads), keys,
// reading the catalogue, and the saved state.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  entryToKeep,
  normaliseKey,
  readCatalogue,
  renderUrl,
  selectRender,
  trackFromCache,
} from "../../Resources/ui/js/model.js";
import { parseSavedState, serialiseSavedState } from "../../Resources/ui/js/savedState.js";

test("picks the render nearest the host tempo, a tie going to the slower one", () => {
  const cases = [
    [[100, 120, 140], 120, 120],
    [[100, 120, 140], 129, 120],
    [[100, 120, 140], 130, 120], // tie
    [[100, 120, 140], 131, 140],
    [[100, 120, 140], 60, 100],
    [[100, 120, 140], 180, 140],
    [[90], 170, 90],
    [[], 120, 0],
  ];
  for (const [renders, host, expected] of cases) assert.equal(selectRender(renders, host), expected, `${renders} at ${host}`);
  const track = { renderBpms: [100, 120], renderUrlTemplate: "http://h/r/{bpm}/{bpm}.ogg" };
  assert.equal(renderUrl(track, 112), "http://h/r/120/{bpm}.ogg"); // only the first placeholder, as natively
});

test("writes keys the way file names carry them", () => {
  const cases = [
    ["Am", "Am"],
    ["a minor", "Am"],
    ["Bbm", "A#m"],
    ["E♭ min", "D#m"],
    ["C", "C"],
    ["F# major", "F#"],
    ["  G#m ", "G#m"],
    ["weird", "weird"],
    [7, ""],
  ];
  for (const [given, expected] of cases) assert.equal(normaliseKey(given), expected, String(given));
});

test("reads what it can of a catalogue and counts the rest", () => {
  assert.match(readCatalogue({ items: [] }).error, /no track list/);
  assert.match(readCatalogue(null).error, /no track list/);
  const { tracks, incomplete, dropped } = readCatalogue([
    { id: "a", title: "A", renderBpms: [120, "130", -1, 1.5], renderUrlTemplate: "http://h/{bpm}" },
    { id: 42, title: "Numeric id" },
    { id: "../x", title: "Path" },
    { id: "b", title: "B", renderBpms: [120], renderUrlTemplate: "javascript:alert(1)" },
    { id: "c", title: "C", downloadUrl: "http://h/c.zip", fileName: "../c.zip" },
  ]);
  assert.deepEqual(tracks.map((t) => [t.id, t.renderBpms, t.downloadUrl]), [
    ["a", [120, 130], ""],
    ["42", [], ""],
    ["b", [], ""],
    ["c", [], ""],
  ]);
  assert.equal(dropped, 1);
  assert.equal(incomplete, 4);
});

test("a catalogue's waveform goes with the download and comes back with the cached track", () => {
  const peaks = Array.from({ length: 128 }, (_, i) => Math.round((i / 127) * 100) / 100);
  const [track] = readCatalogue([{ id: "w", title: "W", peaks }]).tracks;
  const kept = entryToKeep(track);
  assert.equal(kept.peaks.length, 128);
  assert.ok(kept.peaks.every((p, i) => Math.abs(p - peaks[i]) <= 0.01));
  const offline = trackFromCache("w", [], null, { ...kept, entry: "ok" });
  assert.deepEqual(Array.from(offline.peaks), Array.from(track.peaks));
  assert.equal(entryToKeep(readCatalogue([{ id: "n", title: "N" }]).tracks[0]).peaks, undefined);
  assert.equal(trackFromCache("d", [], null, { entry: "damaged", peaks }).peaks, null);
});

test("a download's size and checksum are kept only when well formed", () => {
  let n = 0;
  const entry = (extra) => ({ id: `d${++n}`, title: "D", downloadUrl: "http://h/d.zip", fileName: "d.zip", ...extra });
  const hash = "AB".repeat(32);
  const { tracks } = readCatalogue([
    entry({ size: 1234, sha256: hash }),
    entry({ size: -1, sha256: "ab" }),
    entry({ size: 1.5, sha256: 7 }),
    entry({ size: "12" }),
    { ...entry({ size: 5, sha256: hash }), fileName: "../d.zip" },
  ]);
  assert.deepEqual(tracks.map((t) => [t.size, t.sha256]), [
    [1234, hash.toLowerCase()],
    [-1, ""],
    [-1, ""],
    [-1, ""],
    [-1, ""],
  ]);
});

test("saved state: a round trip keeps what matters, junk gives defaults", () => {
  const state = parseSavedState("");
  state.favourites = ["a", "b"];
  state.recents = ["b"];
  state.known = { a: { title: "A" }, gone: { title: "Gone" } };
  state.scale = 2;
  state.theme = "light";
  const text = serialiseSavedState(state, (id) => id !== "gone");
  const back = parseSavedState(text);
  assert.deepEqual([back.favourites, back.recents, Object.keys(back.known)], [["a", "b"], ["b"], ["a"]]);
  // The look is the settings file's: never in this text.
  assert.deepEqual([/scale|theme|volume/.test(text), back.scale, back.theme], [false, 1, "dark"]);

  for (const junk of ["{", "[]", '{"scale": 2.5, "volume": 7, "favourites": [1, "ok", "no/slash"], "theme": "neon"}'])
    assert.deepEqual(
      (({ scale, volume, favourites, theme }) => ({ scale, volume, favourites, theme }))(
        parseSavedState(junk, { theme: "light", uiScale: 1.5 })
      ),
      { scale: 1.5, volume: undefined, favourites: junk.includes("ok") ? ["ok"] : [], theme: "light" },
      junk
    );
});
