// Keys as the page reads them, run in Node: every common spelling to one
// form, what counts as a key in a search, compatible keys, and their order.

import assert from "node:assert/strict";
import { test } from "node:test";

import { compatibleKeys, keyOf, keyRank } from "../../Resources/ui/js/keys.js";
import { readSearch } from "../../Resources/ui/js/model.js";
import { parseSavedState, serialiseSavedState } from "../../Resources/ui/js/savedState.js";

test("a key in any common spelling reads as one; words that only start like one do not", () => {
  const cases = [
    ["Am", "Am"], ["am", "Am"], ["A minor", "Am"], ["a min", "Am"], ["F#m", "F#m"], ["Gbm", "F#m"], ["G♭ minor", "F#m"],
    ["F♯m", "F#m"], ["Fsm", "F#m"], ["Gb", "F#"], ["Bb", "A#"], ["bb", "A#"], ["C major", "C"], ["C maj", "C"], ["C", "C"],
    ["c#", "C#"], ["E#", "F"], ["Cb", "B"], ["B", "B"],
    ["a", ""], ["c", ""], ["Amber", ""], ["ambient", ""], ["As", ""], ["AB", ""], ["H", ""], ["Am7", ""], ["", ""],
  ];
  for (const [text, expected] of cases) assert.equal(keyOf(text), expected, text);
  assert.equal(keyOf("a", true), "A", "a lower-case letter in data");
});

test("a search takes the first key name out of its words", () => {
  const cases = [
    ["Am", "Am", []],
    ["dark bass Am", "Am", ["dark", "bass"]],
    ["A minor lead", "Am", ["lead"]],
    ["Amber lights", "", ["amber", "lights"]],
    ["loop 11", "", ["loop", "11"]],
  ];
  for (const [text, key, words] of cases) assert.deepEqual(readSearch(text), { key, words }, text);
});

test("compatible keys: relative, a fifth up and a fifth down; sorted round the circle of fifths", () => {
  assert.deepEqual(compatibleKeys("Am"), ["Am", "C", "Em", "Dm"]);
  assert.deepEqual(compatibleKeys("C"), ["C", "Am", "G", "F"]);
  assert.deepEqual(compatibleKeys("Gbm"), ["F#m", "A", "C#m", "Bm"]);
  assert.deepEqual(compatibleKeys("Eb"), ["D#", "Cm", "A#", "G#"]);
  assert.deepEqual(compatibleKeys("none"), []);
  const circle = ["C", "Am", "G", "Em", "D", "Bm", "A", "F#m", "E", "C#m", "B", "G#m", "F#", "D#m", "C#", "A#m", "G#", "Fm", "D#", "Cm", "A#", "Gm", "F", "Dm", ""];
  assert.deepEqual(circle.slice().reverse().sort((a, b) => keyRank(a) - keyRank(b)), circle);
});

test("saved state: the order and compatible keys round-trip; unknown values give the defaults", () => {
  const state = parseSavedState("");
  assert.deepEqual([state.filters.sort, state.filters.compatibleKeys], ["added", false]);
  state.filters.sort = "key";
  state.filters.compatibleKeys = true;
  const back = parseSavedState(serialiseSavedState(state, () => true));
  assert.deepEqual([back.filters.sort, back.filters.compatibleKeys], ["key", true]);
  const junk = parseSavedState('{"filters": {"sort": "toString", "compatibleKeys": "yes"}}');
  assert.deepEqual([junk.filters.sort, junk.filters.compatibleKeys], ["added", false]);
});
