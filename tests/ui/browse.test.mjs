// Browsing: the list from the catalogue, filters and their saved state,
// titles as text, long lists, and catalogues that are slow, down or wrong.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { demoCatalogue, generatedCatalogue, servedCatalogue, unreachableCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

const shownRows = (s) => s.page.$$eval(".row:not([hidden])", (rows) => rows.length);
const countText = (s) => s.page.textContent("#count");

describe("filters", () => {
  let s;
  before(async () => {
    const native = defaultNativeState();
    native.cachedIds = ["track-00002", "track-00009"];
    s = await openPage(browser, { native, catalogue: demoCatalogue(35) });
    await s.splashDismissed();
    await s.page.waitForFunction(() => document.querySelector("#count").textContent === "35 tracks");
  });
  after(() => s.close());

  // Each case from a cleared state: what to do, and the titles (or count) to see.
  const cases = [
    ["search by title words", async (p) => p.fill("#search", "11 bass"), { titles: ["Loop 11 bass"] }],
    ["search by genre", async (p) => p.fill("#search", "AMBIENT"), { count: 11 }],
    ["key", async (p) => p.selectOption("#filter-key", "F#m"), { count: 6 }],
    ["category", async (p) => p.selectOption("#filter-category", "fx"), { count: 7 }],
    [
      "tempo range",
      async (p) => {
        await p.fill("#bpm-min", "124");
        await p.fill("#bpm-max", "128");
        await p.press("#bpm-max", "Tab");
      },
      { count: 10 },
    ],
    ["cached only", async (p) => p.click("#cached-only"), { titles: ["Loop 2 keys", "Loop 9 fx"] }],
    // Host tempo 120: renders at 110/120/130 (120), 114..134 (124), 118..138 (128), 80..100 (90)...
    ["near the host tempo", async (p) => p.click("#near-tempo"), { count: 15 }],
    [
      "combined, nothing left",
      async (p) => {
        await p.selectOption("#filter-key", "Am");
        await p.click("#cached-only");
      },
      { count: 0, empty: "No tracks match these filters." },
    ],
  ];

  for (const [name, act, expected] of cases) {
    test(name, async () => {
      if (await s.page.isVisible("#clear-filters")) await s.page.click("#clear-filters");
      await act(s.page);
      const expectedCount = expected.titles ? expected.titles.length : expected.count;
      await s.page.waitForFunction((n) => document.querySelector("#count").textContent.startsWith(`${n} of 35`), expectedCount);
      if (expected.titles) assert.deepEqual(await s.rowTitles(), expected.titles);
      if (expected.empty) assert.equal(await s.page.textContent("#list-empty"), expected.empty);
    });
  }

  test("are saved for the next session, and restored", async () => {
    await s.page.click("#clear-filters");
    await s.page.selectOption("#filter-category", "bass");
    await s.page.fill("#search", "loop 2");
    const saved = await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).filters.search === "loop 2");
    const filters = JSON.parse(saved.state).filters;
    assert.equal(filters.category, "bass");

    const native = defaultNativeState();
    native.settings.filterStateJson = saved.state;
    const next = await openPage(browser, { native, catalogue: demoCatalogue(35) });
    try {
      await next.page.waitForFunction(() => document.querySelector("#count").textContent.startsWith("2 of 35"));
      assert.deepEqual(await next.rowTitles(), ["Loop 21 bass", "Loop 26 bass"]);
      assert.equal(await next.page.inputValue("#filter-category"), "bass");
    } finally {
      await next.close();
    }
  });
});

test("titles with markup are shown as text and never run; long titles stay on their row", async () => {
  const long = "An extremely long title ".repeat(20);
  const s = await openPage(browser, {
    catalogue: generatedCatalogue(3, (t, i) => ({
      ...t,
      title: ['<img src=x onerror="window.ran=1">', "<script>window.ran=2</script><b>bold</b>", long][i],
    })),
  });
  try {
    await s.page.waitForFunction(() => document.querySelectorAll(".row:not([hidden])").length === 3);
    assert.deepEqual(await s.rowTitles(), ['<img src=x onerror="window.ran=1">', "<script>window.ran=2</script><b>bold</b>", long.trim()]);
    assert.equal(await s.page.evaluate(() => window.ran), undefined);
    assert.equal(await s.page.$$eval(".row img, .row b, .row script", (e) => e.length), 0);
    const heights = await s.page.$$eval(".row:not([hidden])", (rows) => rows.map((r) => r.getBoundingClientRect().height));
    assert.equal(new Set(heights).size, 1);
    const overflow = await s.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false);
  } finally {
    await s.close();
  }
});

describe("long lists", () => {
  for (const count of [5000, 50000]) {
    test(`${count} tracks: only the rows in view exist, and the last one can be reached`, async () => {
      const s = await openPage(browser, { catalogue: generatedCatalogue(count) });
      try {
        await s.page.waitForFunction((n) => document.querySelector("#count").textContent === `${n.toLocaleString("en")} tracks`, count, { timeout: 20000 });
        assert.ok((await shownRows(s)) < 40);
        await s.page.focus("#list");
        await s.page.keyboard.press("End");
        await s.page.waitForFunction((id) => document.querySelector(`.row.selected[data-track-id="${id}"]`), `track-${String(count - 1).padStart(5, "0")}`);
        assert.ok((await shownRows(s)) < 40);

        await s.page.fill("#search", "drums ambient");
        await s.page.waitForFunction(() => /^[0-9,]+ of /.test(document.querySelector("#count").textContent));
        assert.match(await countText(s), new RegExp(`^[0-9,]+ of ${count.toLocaleString("en")} tracks$`));
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }
});

describe("a catalogue that fails", () => {
  const cases = [
    ["is down", unreachableCatalogue(), /cannot be reached/],
    ["drops the connection", servedCatalogue({ drop: true }), /cannot be reached/],
    ["answers with an error", servedCatalogue({ status: 500, body: "oops" }), /HTTP 500/],
    ["sends HTML", servedCatalogue({ body: "<html><body>Sign in</body></html>", contentType: "text/html" }), /not a catalogue/],
    ["sends malformed JSON", servedCatalogue({ body: '{"tracks": [' }), /not a catalogue/],
    ["sends JSON without tracks", servedCatalogue({ body: { items: [] } }), /not a catalogue/],
  ];
  for (const [name, catalogue, message] of cases) {
    test(`${name}: says so, lists the library and lets its tracks be dragged`, async () => {
      const native = defaultNativeState();
      native.cachedIds = ["free-deep-bass", "track-00004"];
      native.tonalities = { "free-deep-bass": [1] };
      native.settings.filterStateJson = JSON.stringify({ known: { "track-00004": { title: "Kept Title", bpm: 128 } } });
      const s = await openPage(browser, { native, catalogue });
      try {
        await s.page.waitForSelector("#banner:not([hidden])");
        assert.match(await s.page.textContent("#banner-text"), message);
        assert.match(await s.page.textContent("#banner-text"), /Showing the 2 tracks in your library/);
        assert.deepEqual(await s.rowTitles(), ["Free deep bass", "Kept Title"]);
        assert.equal(await s.page.textContent('.row[data-track-id="free-deep-bass"] .key'), "Am");
        assert.equal(await s.page.isDisabled('.row[data-track-id="free-deep-bass"] .play'), true);
        assert.equal(await s.page.$$eval(".row .grip", (g) => g.length), 2);
        if (name === "is down") await s.screenshot("offline");
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }

  test("is slow: the list says it is loading, then fills", async () => {
    const slow = await openPage(browser, {
      catalogue: servedCatalogue({ delayMs: 1500, body: { tracks: [{ id: "late", title: "Late", renderBpms: [120], renderUrlTemplate: "http://127.0.0.1:9/{bpm}.ogg" }] } }),
    });
    try {
      await slow.splashDismissed();
      assert.equal(await slow.page.textContent("#list-empty"), "Loading the catalogue…");
      await slow.page.waitForFunction(() => document.querySelector("#count").textContent === "1 track");
      assert.deepEqual(await slow.rowTitles(), ["Late"]);
    } finally {
      await slow.close();
    }
  });

  test("lists tracks with missing fields without their missing actions, and says how many", async () => {
    const s = await openPage(browser, {
      catalogue: servedCatalogue({
        body: {
          tracks: [
            { id: "full", title: "Full", key: "Am", bpm: 120, renderBpms: [120], renderUrlTemplate: "http://127.0.0.1:9/{bpm}.ogg", downloadUrl: "http://127.0.0.1:9/d.alc", fileName: "d.alc" },
            { id: "no-renders", title: "No renders", downloadUrl: "http://127.0.0.1:9/d.alc", fileName: "d.alc" },
            { id: "no-title", renderBpms: [120], renderUrlTemplate: "http://127.0.0.1:9/{bpm}.ogg" },
            { id: "bad/id", title: "Bad id" },
            { title: "No id" },
            "not an object",
            { id: "full", title: "Duplicate" },
          ],
        },
      }),
    });
    try {
      await s.page.waitForFunction(() => document.querySelector("#count").textContent === "3 tracks");
      assert.deepEqual(await s.rowTitles(), ["Full", "No renders", "No title"]);
      assert.equal(await s.page.isDisabled('.row[data-track-id="no-renders"] .play'), true);
      assert.equal(await s.page.$$eval('.row[data-track-id="no-title"] [data-action="download"]', (b) => b.length), 0);
      await s.page.waitForSelector(".notice");
      assert.match(await s.page.textContent(".notice .text"), /6 catalogue entries are incomplete or unreadable/);
    } finally {
      await s.close();
    }
  });

  test("is empty: says so", async () => {
    const s = await openPage(browser, { catalogue: generatedCatalogue(0) });
    try {
      await s.page.waitForFunction(() => document.querySelector("#list-empty").textContent === "The catalogue is empty.");
      assert.equal(await countText(s), "0 tracks");
    } finally {
      await s.close();
    }
  });
});

describe("window sizes", () => {
  // The editor is 410 px wide times the scale; height within 400..1200 times it.
  for (const [scale, viewport, rowHeight] of [
    [0.5, { width: 205, height: 350 }, 31.5], // text has a floor: rows stay taller than half
    [1, { width: 410, height: 700 }, 48],
    [3, { width: 1230, height: 1500 }, 144],
  ]) {
    test(`at ${scale}x the layout scales, nothing overflows and text stays readable`, async () => {
      const native = defaultNativeState();
      native.cachedIds = ["track-00001"];
      const s = await openPage(browser, { native, viewport, catalogue: demoCatalogue(30) });
      try {
        await s.page.waitForFunction(() => document.querySelector("#count").textContent === "30 tracks");
        const layout = await s.page.evaluate(() => {
          const title = document.querySelector(".row .title");
          const meta = document.querySelector(".row .meta");
          const outside = [...document.querySelectorAll("#app *")].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && (r.right > window.innerWidth + 0.5 || r.left < -0.5);
          });
          return {
            titlePx: parseFloat(getComputedStyle(title).fontSize),
            metaPx: parseFloat(getComputedStyle(meta).fontSize),
            rowHeight: document.querySelector(".row").getBoundingClientRect().height,
            outside: outside.map((e) => e.id || e.className),
          };
        });
        assert.deepEqual(layout.outside, []);
        assert.ok(layout.metaPx >= 9 && layout.titlePx >= 9, JSON.stringify(layout));
        assert.ok(Math.abs(layout.rowHeight - rowHeight) < 1, JSON.stringify(layout));
        await s.screenshot(`scale-${scale}`);
      } finally {
        await s.close();
      }
    });
  }
});

describe("offline", () => {
  const kept = (id, title, extra = {}) => ({
    id,
    entry: "ok",
    title,
    key: "Am",
    bpm: 118,
    category: "bass",
    genre: "synthwave",
    beats: 32,
    renderBpms: [100, 118, 136],
    renderUrlTemplate: `/home/u/.config/ZarnuPlugin/track-cache/${id}/.zarnu/renders/{bpm}.ogg`,
    fileName: "Night_Drive_Bass_Am_118.alc",
    pack: false,
    ...extra,
  });

  test("lists every cached track by what it kept, previews it from its renders and drags it", async () => {
    const native = defaultNativeState();
    native.cachedIds = ["zarnu-free-night-drive", "old-download", "damaged-entry", "no-renders"];
    native.cachedTracks = [
      kept("zarnu-free-night-drive", "Night Drive Bass"),
      { id: "old-download", entry: "missing" },
      { id: "damaged-entry", entry: "damaged" },
      kept("no-renders", "No Renders", { renderBpms: [], renderUrlTemplate: "" }),
    ];
    const s = await openPage(browser, { native, catalogue: unreachableCatalogue(), initialState: { currentHostBpm: 121 } });
    try {
      await s.page.waitForSelector("#banner:not([hidden])");
      await s.page.waitForFunction(() => document.querySelectorAll(".row:not([hidden])").length === 4);
      assert.deepEqual(await s.rowTitles(), ["Night Drive Bass", "Old download", "Damaged entry", "No Renders"]);
      const free = '.row[data-track-id="zarnu-free-night-drive"]';
      assert.equal(await s.page.textContent(`${free} .key`), "Am");
      assert.equal(await s.page.textContent(`${free} .bpm`), "118 BPM");
      assert.equal(await s.page.isDisabled(`${free} .play`), false);
      for (const id of ["old-download", "damaged-entry", "no-renders"])
        assert.equal(await s.page.isDisabled(`.row[data-track-id="${id}"] .play`), true, id);
      assert.equal(await s.page.$$eval(".row .grip", (g) => g.length), 4);

      await s.page.click(`${free} .play`);
      assert.deepEqual(await s.waitForEvent("playElement"), {
        urlTemplate: native.cachedTracks[0].renderUrlTemplate,
        availableBpms: [100, 118, 136],
        trackId: "zarnu-free-night-drive",
        keepPitch: true,
      });
      // Local renders are never part of the working set fetched ahead.
      for (const set of await s.events("setWorkingSet"))
        assert.ok(set.payload.urls.every((u) => u.startsWith("http")) && !set.payload.currentUrl.startsWith("/"));

      await dragHandle(s, "zarnu-free-night-drive");
      const drag = await s.waitForEvent("startDragCached");
      assert.deepEqual([drag.trackId, drag.fileName], ["zarnu-free-night-drive", "Night_Drive_Bass_Am_118.alc"]);
      // Audio for the drag is made from the renders kept on disk.
      assert.equal(drag.urlTemplate, native.cachedTracks[0].renderUrlTemplate);
      await s.page.mouse.up();
      await dragHandle(s, "damaged-entry");
      const damaged = await s.waitForEvent("startDragCached", (p) => p.trackId === "damaged-entry");
      assert.deepEqual([damaged.trackId, damaged.fileName], ["damaged-entry", ""]);
      await s.page.mouse.up();
      await s.screenshot("offline-library");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  test("goes back online by itself when the service answers again, with no Retry", async () => {
    const native = defaultNativeState();
    native.cachedIds = ["zarnu-free-night-drive"];
    native.cachedTracks = [kept("zarnu-free-night-drive", "Night Drive Bass")];
    const route = { status: 503, body: "down for maintenance" };
    const s = await openPage(browser, { native, catalogue: servedCatalogue(route) });
    try {
      await s.page.waitForSelector("#banner:not([hidden])");
      const wentDown = Date.now();
      route.status = 200;
      route.body = {
        tracks: [{ id: "back", title: "Back Online", renderBpms: [120], renderUrlTemplate: "http://127.0.0.1:9/{bpm}.ogg" }],
      };
      await s.page.waitForSelector("#banner", { state: "hidden", timeout: 20000 });
      await s.page.waitForFunction(() => document.querySelector("#count").textContent === "2 tracks");
      assert.deepEqual(await s.rowTitles(), ["Back Online", "Night Drive Bass"]);
      console.log(`[ FIGURES  ] offline page noticed the service back after ${Date.now() - wentDown} ms`);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});

async function dragHandle(s, id) {
  const box = await s.page.locator(`.row[data-track-id="${id}"] .grip`).boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.down();
  await s.page.mouse.move(box.x - 30, box.y + 5, { steps: 4 });
}
