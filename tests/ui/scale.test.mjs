// The page at every UI scale: each control grows with the scale, and the
// layout fits whatever window the native side gives it, a window cut short
// by a small screen too.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { demoCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

async function openAt(viewport) {
  const native = defaultNativeState();
  native.cachedIds = ["track-00001"];
  const s = await openPage(browser, { native, viewport, catalogue: demoCatalogue(30) });
  await s.splashDismissed();
  await s.page.waitForFunction(() => document.querySelector("#count").textContent === "30 tracks");
  return s;
}

// The size of every control in view, by a name that finds it again.
function controlSizes() {
  const named = (e, i) => `${e.id || e.className || e.tagName.toLowerCase()}#${i}`;
  const sizes = {};
  document.querySelectorAll("input, select, button").forEach((e, i) => {
    const r = e.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) sizes[named(e, i)] = [r.width, r.height];
  });
  return sizes;
}

describe("controls", () => {
  test("every control, checkboxes and the volume slider too, is twice its size at twice the scale", async () => {
    const measure = async (viewport) => {
      const s = await openAt(viewport);
      try {
        const main = await s.page.evaluate(controlSizes);
        await s.page.click("#open-settings");
        await s.page.waitForSelector("#settings:not([hidden])");
        const settings = await s.page.evaluate(controlSizes);
        return { ...main, ...settings };
      } finally {
        await s.close();
      }
    };
    const one = await measure({ width: 410, height: 700 });
    const two = await measure({ width: 820, height: 1400 });
    for (const kind of ["setting-keeppitch", "setting-autopreview", "volume", "setting-theme", "search", "cached-only"])
      assert.ok(Object.keys(one).some((name) => name.startsWith(kind)), `${kind} is measured`);

    const off = [];
    for (const [name, [w, h]] of Object.entries(one)) {
      const [w2, h2] = two[name] || [0, 0];
      if (Math.abs(w2 / w - 2) > 0.15 || Math.abs(h2 / h - 2) > 0.15) off.push(`${name}: ${w}x${h} → ${w2}x${h2}`);
    }
    assert.deepEqual(off, []);
  });
});

describe("the layout fits its window", () => {
  // Windows at each scale, as asked and as a 1000 px screen leaves them.
  const windows = [
    [0.5, 205, 350],
    [0.75, 308, 525],
    [1, 410, 700],
    [1, 410, 600],
    [1.25, 513, 875],
    [1.5, 615, 1050],
    [1.5, 615, 950],
    [2, 820, 950],
    [3, 1230, 950],
    [3, 1230, 2100],
  ];
  for (const [scale, width, height] of windows) {
    test(`${scale}x in ${width}x${height}: the player in view, nothing outside, rows to browse`, async () => {
      const s = await openAt({ width, height });
      try {
        const layout = await s.page.evaluate(() => {
          const box = (selector) => document.querySelector(selector).getBoundingClientRect();
          const outside = [...document.querySelectorAll("#app *")].filter((e) => {
            const r = e.getBoundingClientRect();
            // Rows below the list's end are scrolled to, not cut off.
            const below = r.bottom > innerHeight + 0.5 && !e.closest("#list");
            return r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5 || below);
          });
          return {
            player: box(".player").bottom,
            rows: box("#list").height / document.querySelector(".row").getBoundingClientRect().height,
            outside: outside.map((e) => e.id || e.className),
            scrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
          };
        });
        assert.ok(layout.player <= height, JSON.stringify(layout));
        assert.deepEqual(layout.outside, []);
        assert.equal(layout.scrolls, false);
        assert.ok(layout.rows >= 5, JSON.stringify(layout));
        await s.screenshot(`fit-${scale}-${width}x${height}`);
      } finally {
        await s.close();
      }
    });
  }
});
