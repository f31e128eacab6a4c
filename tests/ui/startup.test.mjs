// Start-up: the page's marks, the splash rule (nothing reaches the page before
// it reports "T8 splash_dismissed"), and what it reads back afterwards.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { demoCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

test("marks its start-up from T2 to T8 and dismisses the splash once", async () => {
  const s = await openPage(browser, { catalogue: demoCatalogue(3) });
  try {
    await s.splashDismissed();
    const marks = (await s.events("uiLog")).map((e) => e.payload.msg.split(" ")[0]);
    assert.deepEqual(marks, ["T2", "T3", "T4", "T5", "T6", "T8"]);
    assert.equal(await s.page.isHidden("#splash"), true);
    // Nothing was sent to the native side before the page's first mark.
    const events = await s.events();
    assert.equal(events[0].name, "uiLog");
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("reads what it missed while hidden: a preview already playing", async () => {
  const native = defaultNativeState();
  native.persisted = { ...native.persisted, currentTrackId: "track-00001", isPlaying: true };
  const s = await openPage(browser, { native, catalogue: demoCatalogue(3), peaks: [0.1, 0.5, 1, 0.5] });
  try {
    await s.splashDismissed();
    await s.page.waitForSelector('.row.playing[data-track-id="track-00001"]');
    await s.page.waitForFunction(() => document.querySelector("#player-title").textContent.startsWith("Loop 1"));
    // The peaks came from the native function, asked only after the splash.
    const invokes = await s.events("__juce__invoke");
    assert.deepEqual(invokes.map((e) => e.payload.name), ["getWaveformPeaks"]);
    const t8 = (await s.events("uiLog")).find((e) => e.payload.msg.startsWith("T8")).t;
    assert.ok((await s.events()).filter((e) => e.name === "__juce__invoke").every((e) => e.t > t8));
  } finally {
    await s.close();
  }
});

test("still shows itself when the native side's endpoints never answer", async () => {
  const native = defaultNativeState();
  native.stall = true;
  const s = await openPage(browser, { native, catalogue: demoCatalogue(2) });
  try {
    await s.splashDismissed();
    await s.page.waitForSelector(".row:not([hidden])");
  } finally {
    await s.close();
  }
});

test("restores the saved filters, favourites, size and theme; asks for onboarding once", async () => {
  const native = defaultNativeState();
  native.settings = {
    ...native.settings,
    onboardingCompleted: false,
    // The look has its home in the settings, the volume in the parameter:
    // what an older page left in its own state is not taken.
    theme: "midnight",
    uiScale: 1.5,
    filterStateJson: JSON.stringify({
      filters: { search: "bass", view: "favourites" },
      favourites: ["track-00001", "track-00006", "not a valid id"],
      scale: 2,
      theme: "light",
      volume: 0.9,
    }),
  };
  const s = await openPage(browser, { native, catalogue: demoCatalogue(12), initialState: { volume: 0.3 } });
  try {
    await s.splashDismissed();
    assert.equal(await s.page.inputValue("#search"), "bass");
    await s.page.waitForFunction(() => document.querySelectorAll(".row:not([hidden])").length === 2);
    assert.deepEqual(await s.rowTitles(), ["Loop 1 bass", "Loop 6 bass"]);
    assert.equal(await s.page.getAttribute("html", "data-theme"), "midnight");
    assert.equal(await s.page.inputValue("#volume"), "0.3");
    assert.deepEqual((await s.events("setEditorSize")).map((e) => e.payload), [{ factor: 1.5 }]);

    await s.page.waitForSelector("#onboarding:not([hidden])");
    await s.screenshot("onboarding");
    await s.page.click("#onboarding-done");
    await s.waitForEvent("completeOnboarding");
    assert.equal(await s.page.isHidden("#onboarding"), true);
  } finally {
    await s.close();
  }
});

test("garbage in the saved state gives the defaults", async () => {
  for (const saved of ["{not json", "[1,2]", "null", JSON.stringify({ filters: 7, favourites: "x", scale: 9 })]) {
    const native = defaultNativeState();
    native.settings = { ...native.settings, filterStateJson: saved };
    const s = await openPage(browser, { native, catalogue: demoCatalogue(3) });
    try {
      await s.splashDismissed();
      await s.page.waitForFunction(() => document.querySelectorAll(".row:not([hidden])").length === 3);
      assert.equal(await s.page.inputValue("#search"), "", saved);
      assert.deepEqual(await s.events("setEditorSize"), [], saved);
      assert.deepEqual(s.errors, [], saved);
    } finally {
      await s.close();
    }
  }
});
