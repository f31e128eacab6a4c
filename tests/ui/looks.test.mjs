// What the page shows besides the list itself: when "Clear filters" is
// offered, category names, waveforms in the rows, the render the player
// plays against the host's tempo, tooltips and the drop-downs.

import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import { generatedCatalogue } from "./support/catalogues.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

let s;
async function open(count, options = {}) {
  s = await openPage(browser, { catalogue: generatedCatalogue(count, options.edit), ...options });
  await s.splashDismissed();
  await s.page.waitForFunction((n) => document.querySelector("#count").textContent === `${n} tracks`, count);
}
afterEach(async () => {
  assert.deepEqual(s.errors, []);
  await s.close();
});

const row = (id) => `.row[data-track-id="${id}"]`;
const trackId = (i) => `track-${String(i).padStart(5, "0")}`;

describe("clear filters", () => {
  test("is offered only while a filter is set, in every view, and keeps the view", async () => {
    await open(10);
    const p = s.page;
    const cases = [
      ["all, nothing set", async () => p.click('.views [data-view="all"]'), false],
      ["favourites, nothing set", async () => p.click('.views [data-view="favourites"]'), false],
      ["recent, nothing set", async () => p.click('.views [data-view="recent"]'), false],
      ["recent, a search", async () => p.fill("#search", "loop"), true],
      ["favourites, the search kept", async () => p.click('.views [data-view="favourites"]'), true],
      ["favourites, cleared", async () => p.click("#clear-filters"), false],
      ["all, cached only", async () => (await p.click('.views [data-view="all"]'), p.click("#cached-only")), true],
      ["all, cached only off", async () => p.click("#cached-only"), false],
      ["all, a lowest tempo", async () => p.fill("#bpm-min", "100"), true],
      ["all, the tempo emptied", async () => p.fill("#bpm-min", ""), false],
      ["all, a key", async () => p.selectOption("#filter-key", "Am"), true],
      ["all, another order only", async () => (await p.click("#clear-filters"), p.selectOption("#sort", "title")), false],
    ];
    for (const [name, act, shown] of cases) {
      await act();
      await p.waitForFunction((want) => document.querySelector("#clear-filters").hidden === !want, shown, { timeout: 2000 }).catch(() => {});
      assert.equal(await p.isVisible("#clear-filters"), shown, name);
    }
    assert.equal(await p.getAttribute('.views [data-view="all"]', "aria-selected"), "true");
  });
});

describe("category names", () => {
  test('"fx" is shown as Effects in the choices and the rows, and stays "fx" as the filter\'s value', async () => {
    await open(10);
    const option = await s.page.$eval('#filter-category option[value="fx"]', (o) => o.textContent);
    assert.equal(option, "Effects");
    await s.page.selectOption("#filter-category", "fx");
    await s.page.waitForFunction(() => document.querySelector("#count").textContent === "2 of 10 tracks");
    assert.deepEqual(await s.page.$$eval(".row:not([hidden]) .category", (cells) => cells.map((c) => c.textContent)), ["Effects", "Effects"]);
    assert.equal(JSON.parse((await s.waitForEvent("saveFilterState")).state).filters.category, "fx");

    await s.page.click("#clear-filters");
    await s.page.fill("#search", "effects");
    await s.page.waitForFunction(() => document.querySelector("#count").textContent === "2 of 10 tracks");
  });
});

describe("waveforms in the rows", () => {
  const wave = (n, value = 0.5) => Array.from({ length: n }, (_, i) => (i % 2 ? value : 0.25));
  // The catalogue's optional peaks per track, and whether the row draws them.
  const cases = [
    ["64 numbers from 0 to 1", wave(64), true],
    ["zeros and ones", wave(32, 1).map((p, i) => (i % 3 ? p : 0)), true],
    ["a text", "0.1,0.5,0.9", false],
    ["too few", wave(4), false],
    ["too many", wave(5000), false],
    ["one above 1", [...wave(63), 1.5], false],
    ["one below 0", [-0.1, ...wave(63)], false],
    ["a number as text", [...wave(63), "0.5"], false],
    ["a null", [...wave(63), null], false],
    ["an object", { length: 64 }, false],
  ];
  const painted = (id) =>
    s.page.$eval(`${row(id)} canvas.wave`, (c) => {
      if (c.hidden || c.getBoundingClientRect().width === 0) return false;
      return c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);
    });

  test("come from the catalogue's peaks; peaks of a wrong type, length or range draw none", async () => {
    await open(cases.length, { edit: (t, i) => ({ ...t, peaks: cases[i][1] }), viewport: { width: 410, height: 1000 } });
    for (const [i, [name, , shown]] of cases.entries()) assert.equal(await painted(trackId(i)), shown, name);
    // A row without a waveform keeps the room for its title.
    const width = (i) => s.page.$eval(`${row(trackId(i))} .info`, (e) => e.getBoundingClientRect().width);
    assert.ok((await width(2)) > (await width(0)));
  });

  test("come from a played preview's peaks and stay in its row after it stops", async () => {
    await open(4, { peaks: [0.2, 0.9, 0.4, 1, 0.1, 0.6, 0.3, 0.8] });
    const id = trackId(1);
    assert.equal(await painted(id), false);
    await s.page.click(`${row(id)} .play`);
    await s.waitForEvent("playElement", (p) => p.trackId === id);
    await s.deliver("playbackStarted");
    await s.page.waitForFunction((sel) => !document.querySelector(`${sel} canvas.wave`).hidden, row(id));
    assert.equal(await painted(id), true);
    await s.deliver("playbackStopped");
    await s.page.waitForSelector(`${row(id)}:not(.playing)`);
    assert.equal(await painted(id), true);
    assert.equal(await painted(trackId(2)), false);
  });
});

describe("the player's waveform", () => {
  // Whether bars reach into the top fifth of the canvas (an empty waveform is a line in the middle).
  const barsShown = () =>
    s.page.$eval("#waveform", (c) => {
      const top = c.getContext("2d").getImageData(0, 0, c.width, Math.max(1, Math.floor(c.height / 5))).data;
      return top.some((v, i) => i % 4 === 3 && v > 0);
    });

  test("shows a track's known peaks from the press of play, and keeps them after it stops", async () => {
    const peaks = Array.from({ length: 32 }, (_, i) => (i % 2 ? 1 : 0.3));
    await open(2, { edit: (t, i) => (i === 0 ? { ...t, peaks } : t) });
    assert.equal(await barsShown(), false);
    await s.page.click(`${row(trackId(0))} .play`);
    await s.waitForEvent("playElement");
    assert.equal(await barsShown(), true, "while it loads");
    await s.deliver("playbackStarted");
    await s.page.waitForSelector(`${row(trackId(0))}.playing`);
    assert.equal(await barsShown(), true, "while it plays, before the native side's peaks");
    await s.page.click("#player-toggle");
    await s.waitForEvent("stopPlayback");
    assert.equal(await barsShown(), true, "once stopped");
    // A track whose peaks are not known yet shows none.
    await s.page.click(`${row(trackId(1))} .play`);
    await s.waitForEvent("playElement", (p) => p.trackId === trackId(1));
    assert.equal(await barsShown(), false);
  });
});

describe("the player's tempo", () => {
  test("reads render → host while a preview plays, following the host, and is gone when it stops", async () => {
    await open(3, { edit: (t, i) => ({ ...t, renderBpms: [[100, 140], [90, 124], [128]][i] }) });
    const tempoText = () => s.page.$eval("#player-tempo", (e) => (e.hidden ? "" : e.textContent));
    await s.page.click(`${row(trackId(0))} .play`);
    await s.waitForEvent("playElement");
    // Both renders are 20 from the host's 120: the slower one plays.
    assert.equal(await tempoText(), "render 100 → host 120");
    await s.deliver("playbackStarted");
    await s.deliver("bpmChanged", { bpm: 133 });
    await s.page.waitForFunction(() => document.querySelector("#player-tempo").textContent === "render 140 → host 133");
    await s.page.click(`${row(trackId(1))} .play`);
    await s.page.waitForFunction(() => document.querySelector("#player-tempo").textContent === "render 124 → host 133");
    await s.page.click("#player-toggle");
    await s.waitForEvent("stopPlayback");
    assert.equal(await tempoText(), "");
  });
});

describe("tooltips", () => {
  test("the engine draws none; the page's own add to what is visible and stay inside the window", async () => {
    await open(5);
    assert.deepEqual(await s.page.$$eval("[title]", (all) => all.map((e) => e.id || e.className)), []);
    const repeats = await s.page.$$eval("[data-tip]", (all) =>
      all.filter((e) => e.textContent.trim() === e.dataset.tip.trim()).map((e) => e.id || e.className)
    );
    assert.deepEqual(repeats, []);

    await s.page.hover("#open-settings");
    await s.page.waitForSelector("#tooltip:not([hidden])");
    const tip = await s.page.$eval("#tooltip", (t) => ({ text: t.textContent, box: t.getBoundingClientRect().toJSON() }));
    assert.equal(tip.text, "Settings");
    assert.ok(tip.box.left >= 0 && tip.box.right <= 410 && tip.box.top >= 0 && tip.box.bottom <= 700, JSON.stringify(tip.box));
    // Moving on shows the next at once; a press takes it away.
    await s.page.hover("#cached-only");
    assert.equal(await s.page.$eval("#tooltip", (t) => (t.hidden ? "" : t.textContent)), "Only tracks in your library");
    await s.page.mouse.down();
    assert.equal(await s.page.isHidden("#tooltip"), true);
    await s.page.mouse.up();
  });

  test("a title cut short shows whole in its tooltip; one that fits has none", async () => {
    const long = "A very long title that cannot fit in the row of a narrow window at all";
    await open(3, { edit: (t, i) => (i === 0 ? { ...t, title: long } : t) });
    await s.page.hover(`${row(trackId(0))} .title`);
    await s.page.waitForSelector("#tooltip:not([hidden])");
    assert.equal(await s.page.textContent("#tooltip"), long);
    await s.page.mouse.move(0, 0);
    await s.page.waitForTimeout(500);
    await s.page.hover(`${row(trackId(1))} .title`);
    await s.page.waitForTimeout(900);
    assert.equal(await s.page.isHidden("#tooltip"), true);
  });
});

describe("drop-downs", () => {
  const openList = () => s.page.$$eval("#drop-list:not([hidden]) .drop-item", (items) => items.map((i) => i.textContent));

  test("open the page's own list: a click chooses, and only what the list offers", async () => {
    await open(10);
    await s.page.click("#filter-category");
    assert.deepEqual(await openList(), ["Any type", "Bass", "Drums", "Effects", "Keys", "Pads"]);
    const sizes = await s.page.evaluate(() => [
      getComputedStyle(document.querySelector("#drop-list")).fontSize,
      getComputedStyle(document.querySelector("#filter-category")).fontSize,
    ]);
    assert.equal(sizes[0], sizes[1]);
    await s.page.click('#drop-list .drop-item >> text="Effects"');
    await s.page.waitForFunction(() => document.querySelector("#count").textContent === "2 of 10 tracks");
    assert.equal(await s.page.inputValue("#filter-category"), "fx");
    assert.deepEqual(await openList(), []);
    assert.equal(await s.page.evaluate(() => document.activeElement.id), "filter-category");

    // A second click on the drop-down closes it; a press elsewhere too, choosing nothing.
    await s.page.click("#filter-category");
    await s.page.click("#filter-category");
    assert.deepEqual(await openList(), []);
    await s.page.click("#filter-category");
    await s.page.mouse.click(5, 650);
    assert.deepEqual(await openList(), []);
    assert.equal(await s.page.inputValue("#filter-category"), "fx");

    // The choices filled again while the list is open (a catalogue arriving): the one clicked is taken.
    await s.page.click("#filter-category");
    await s.page.evaluate(() => document.querySelector("#filter-category").prepend(new Option("Arps", "arps")));
    await s.page.click('#drop-list .drop-item >> text="Bass"');
    assert.equal(await s.page.inputValue("#filter-category"), "bass");
  });

  test("open and choose from the keyboard; the keys go nowhere else", async () => {
    await open(10);
    await s.page.focus("#sort");
    await s.page.keyboard.press("Space");
    assert.deepEqual(await openList(), ["Recently added", "Title", "Tempo", "Key"]);
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("Escape");
    assert.deepEqual(await openList(), []);
    assert.equal(await s.page.inputValue("#sort"), "added");
    assert.equal(await s.page.evaluate(() => document.activeElement.id), "sort", "Escape closes the list only");

    for (const key of ["Enter", "F4"]) {
      await s.page.keyboard.press(key);
      assert.equal((await openList()).length, 4, key);
      await s.page.keyboard.press("Escape");
    }
    await s.page.keyboard.press("Alt+ArrowDown");
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("Enter");
    assert.equal(await s.page.inputValue("#sort"), "tempo");
    assert.equal(JSON.parse((await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).filters.sort === "tempo")).state).filters.sort, "tempo");
    assert.deepEqual(await s.events("forwardKeyDown"), []);
  });

  test("take the theme's colours, their options and open list too", async () => {
    await open(5);
    for (const theme of ["dark", "midnight", "light"]) {
      const look = await s.page.evaluate((name) => {
        document.documentElement.dataset.theme = name;
        const colour = (value) => {
          const probe = document.createElement("div");
          probe.style.color = value;
          document.body.appendChild(probe);
          const rgb = getComputedStyle(probe).color;
          probe.remove();
          return rgb;
        };
        const root = getComputedStyle(document.documentElement);
        const select = getComputedStyle(document.querySelector("#filter-key"));
        const option = getComputedStyle(document.querySelector("#filter-key option"));
        const list = getComputedStyle(document.querySelector("#drop-list"));
        return {
          list: [list.backgroundColor, list.color],
          scheme: select.colorScheme,
          select: [select.backgroundColor, select.color],
          option: [option.backgroundColor, option.color],
          want: [colour(root.getPropertyValue("--bg-raised")), colour(root.getPropertyValue("--text"))],
        };
      }, theme);
      assert.equal(look.scheme, theme === "light" ? "light" : "dark", theme);
      assert.deepEqual(look.select, look.want, theme);
      assert.deepEqual(look.option, look.want, theme);
      assert.deepEqual(look.list, look.want, theme);
    }
  });
});
