// Filters that answer as you type, a search that reads key names as keys
// (enharmonics and harmonically compatible keys included), and the list's
// sort order, remembered across sessions.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { generatedCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

// title, key, bpm, genre, added (in catalogue order, which is id order).
const fixture = [
  ["Warm Orchard Bass", "Am", 120, "house", "2026-03-01"],
  ["Amber Lights", "Cm", 124, "ambient", "2026-05-10"],
  ["Ambient Drift", "Em", 143, "ambient", ""],
  ["Night Pad", "Gbm", 128, "techno", "2026-01-20"],
  ["Deep Groove", "F#m", 146, "house", "2026-06-02"],
  ["Sunny Keys", "C", 170, "house", ""],
  ["Bright Stab", "G", 140, "techno", "2026-04-15"],
  ["Dark Loop", "Dm", 90, "techno", ""],
  ["Cold Lead", "A minor", 100, "ambient", ""],
  ["Brass Hit", "Bb", 135, "house", ""],
];

const catalogue = () =>
  generatedCatalogue(fixture.length, (t, i) => {
    const [title, key, bpm, genre, added] = fixture[i];
    return { ...t, title, key, bpm, genre, renderBpms: [bpm], ...(added ? { added } : {}) };
  });

// A free track in the library that the catalogue does not list.
function nativeWithFreeTrack() {
  const native = defaultNativeState();
  native.cachedIds = ["zarnu-free-aurora"];
  native.cachedTracks = [
    {
      id: "zarnu-free-aurora",
      entry: "ok",
      title: "Aurora Free",
      key: "Em",
      bpm: 118,
      category: "pads",
      genre: "ambient",
      beats: 32,
      renderBpms: [118],
      renderUrlTemplate: "/home/u/.config/ZarnuPlugin/track-cache/zarnu-free-aurora/.zarnu/renders/{bpm}.ogg",
      fileName: "Aurora.alc",
      pack: false,
    },
  ];
  return native;
}

const total = fixture.length + 1;
const sorted = (titles) => titles.slice().sort();

async function openFixture(native = nativeWithFreeTrack()) {
  const s = await openPage(browser, { native, catalogue: catalogue() });
  await s.splashDismissed();
  await s.page.waitForFunction((n) => document.querySelector("#count").textContent === `${n} tracks`, total);
  return s;
}

async function clear(s) {
  if (await s.page.isVisible("#clear-filters")) await s.page.click("#clear-filters");
  await s.page.waitForFunction((n) => document.querySelector("#count").textContent === `${n} tracks`, total);
}

// The titles once the count says `n` are shown.
async function titlesWhenShown(s, n) {
  await s.page.waitForFunction(
    ([shown, all]) => document.querySelector("#count").textContent.startsWith(shown === all ? `${all} tracks` : `${shown} of ${all}`),
    [n, total]
  );
  return s.rowTitles();
}

describe("filters as you type", () => {
  let s;
  before(async () => (s = await openFixture()));
  after(() => s.close());

  test("the tempo range applies with each key typed, without Enter or leaving the field", async () => {
    await clear(s);
    await s.page.click("#bpm-min");
    await s.page.keyboard.type("120");
    await s.page.click("#bpm-max");
    await s.page.keyboard.type("140");
    const titles = await titlesWhenShown(s, 5);
    assert.deepEqual(sorted(titles), sorted(["Warm Orchard Bass", "Amber Lights", "Night Pad", "Bright Stab", "Brass Hit"]));
    assert.equal(await s.page.evaluate(() => document.activeElement.id), "bpm-max");
  });

  test("a key name searches by key, enharmonics alike; other words search titles", async () => {
    const cases = [
      ["Am", ["Warm Orchard Bass", "Cold Lead"]],
      ["A minor", ["Warm Orchard Bass", "Cold Lead"]],
      ["am", ["Warm Orchard Bass", "Cold Lead"]],
      ["Amber", ["Amber Lights"]],
      ["ambient drift", ["Ambient Drift"]],
      ["bass Am", ["Warm Orchard Bass"]],
      ["A minor lead", ["Cold Lead"]],
      ["F#m", ["Night Pad", "Deep Groove"]],
      ["Gbm", ["Night Pad", "Deep Groove"]],
      ["G♭ minor", ["Night Pad", "Deep Groove"]],
      ["Bb", ["Brass Hit"]],
      ["A#", ["Brass Hit"]],
      ["C major", ["Sunny Keys"]],
      ["c#", []],
    ];
    for (const [query, expected] of cases) {
      await clear(s);
      await s.page.click("#search");
      await s.page.keyboard.type(query);
      assert.deepEqual(sorted(await titlesWhenShown(s, expected.length)), sorted(expected), query);
    }
  });

  test("compatible keys: the key, its relative and its neighbours on the circle of fifths", async () => {
    await clear(s);
    await s.page.fill("#search", "Am");
    await titlesWhenShown(s, 2);
    await s.page.click("#compatible-keys");
    // Am: C (relative), Em and Dm (neighbours); the free track is in Em.
    assert.deepEqual(
      sorted(await titlesWhenShown(s, 6)),
      sorted(["Warm Orchard Bass", "Cold Lead", "Sunny Keys", "Ambient Drift", "Dark Loop", "Aurora Free"])
    );

    await clear(s);
    assert.equal(await s.page.getAttribute("#compatible-keys", "aria-pressed"), "false");
    // The key choices go round the circle of fifths, so compatible keys sit together.
    assert.deepEqual(
      await s.page.$$eval("#filter-key option", (options) => options.map((o) => o.value)),
      ["", "C", "Am", "G", "Em", "F#m", "Cm", "A#", "Dm"]
    );
    await s.page.selectOption("#filter-key", "G");
    await titlesWhenShown(s, 1);
    await s.page.click("#compatible-keys");
    // G: Em (relative), C and D (neighbours).
    assert.deepEqual(sorted(await titlesWhenShown(s, 4)), sorted(["Bright Stab", "Ambient Drift", "Sunny Keys", "Aurora Free"]));
  });
});

describe("sort", () => {
  const orders = {
    title: ["Amber Lights", "Ambient Drift", "Aurora Free", "Brass Hit", "Bright Stab", "Cold Lead", "Dark Loop", "Deep Groove", "Night Pad", "Sunny Keys", "Warm Orchard Bass"],
    tempo: ["Dark Loop", "Cold Lead", "Aurora Free", "Warm Orchard Bass", "Amber Lights", "Night Pad", "Brass Hit", "Bright Stab", "Ambient Drift", "Deep Groove", "Sunny Keys"],
    // Round the circle of fifths from C, each major before its relative minor.
    key: ["Sunny Keys", "Cold Lead", "Warm Orchard Bass", "Bright Stab", "Ambient Drift", "Aurora Free", "Deep Groove", "Night Pad", "Amber Lights", "Brass Hit", "Dark Loop"],
    // Newest first by the catalogue's date; undated tracks after, in catalogue order.
    added: ["Deep Groove", "Amber Lights", "Bright Stab", "Warm Orchard Bass", "Night Pad", "Ambient Drift", "Sunny Keys", "Dark Loop", "Cold Lead", "Brass Hit", "Aurora Free"],
  };

  test("each order, and the choice is kept for the next session", async () => {
    const s = await openFixture();
    let saved;
    try {
      assert.equal(await s.page.inputValue("#sort"), "added");
      assert.deepEqual(await s.rowTitles(), orders.added);
      for (const [by, expected] of Object.entries(orders)) {
        await s.page.selectOption("#sort", by);
        await s.page.waitForFunction((first) => document.querySelector(".row:not([hidden]) .title")?.textContent === first, expected[0]);
        assert.deepEqual(await s.rowTitles(), expected, by);
      }
      await s.page.selectOption("#sort", "tempo");
      saved = await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).filters.sort === "tempo");
      // Clearing the filters keeps the order.
      await s.page.fill("#search", "house");
      await s.page.click("#clear-filters");
      assert.equal(await s.page.inputValue("#sort"), "tempo");
    } finally {
      await s.close();
    }

    const native = nativeWithFreeTrack();
    native.settings.filterStateJson = saved.state;
    const next = await openFixture(native);
    try {
      assert.equal(await next.page.inputValue("#sort"), "tempo");
      assert.deepEqual(await next.rowTitles(), orders.tempo);
    } finally {
      await next.close();
    }
  });
});

test("figure: one keystroke in the search with 5,000 tracks", async () => {
  const s = await openPage(browser, { catalogue: generatedCatalogue(5000) });
  try {
    await s.splashDismissed();
    await s.page.waitForFunction(() => document.querySelector("#count").textContent === "5,000 tracks", null, { timeout: 20000 });
    await s.page.evaluate(() => {
      window.__keyAt = 0;
      document.addEventListener("keydown", (e) => (window.__keyAt = e.timeStamp), true);
    });
    const figures = [];
    for (const [field, text] of [["#search", "b"], ["#search", "a"], ["#bpm-max", "1"], ["#bpm-max", "3"]]) {
      await s.page.focus(field);
      const before = await s.page.evaluate(() => performance.getEntriesByName("filter").at(-1)?.startTime ?? -1);
      await s.page.keyboard.type(text);
      await s.page.waitForFunction((t) => (performance.getEntriesByName("filter").at(-1)?.startTime ?? -1) > t, before);
      figures.push(
        await s.page.evaluate(() => {
          const m = performance.getEntriesByName("filter").at(-1);
          return `${m.duration.toFixed(2)} ms of work, ${(m.startTime + m.duration - window.__keyAt).toFixed(1)} ms after the key`;
        })
      );
    }
    console.log(`5,000 tracks, per keystroke: ${figures.join("; ")}`);
    assert.equal(s.errors.length, 0, s.errors.join("\n"));
  } finally {
    await s.close();
  }
});
