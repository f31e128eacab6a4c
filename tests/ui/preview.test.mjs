// Previews, the working set, tempo, keyboard, and events that arrive in an
// order the page did not ask for.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import { demoCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

let s;
async function open(options = {}) {
  s = await openPage(browser, { catalogue: demoCatalogue(40), peaks: [0.2, 0.9, 0.4, 1, 0.1, 0.6], ...options });
  await s.splashDismissed();
  await s.page.waitForFunction(() => document.querySelector("#count").textContent === "40 tracks");
}
afterEach(async () => {
  assert.deepEqual(s.errors, []);
  await s.close();
});

const row = (id) => `.row[data-track-id="${id}"]`;

describe("a preview", () => {
  beforeEach(() => open());

  test("plays on click with the track's renders, shows progress and waveform, and stops", async () => {
    await s.page.click(`${row("track-00003")} .play`);
    const request = await s.waitForEvent("playElement");
    assert.deepEqual(request, {
      urlTemplate: `${s.catalogue.url}/renders/track-00003/{bpm}.ogg`,
      availableBpms: [114, 124, 134],
      trackId: "track-00003",
      keepPitch: true,
    });
    await s.page.waitForSelector(`${row("track-00003")}.loading`);
    await s.deliver("playbackStarted");
    await s.deliver("trackPlayLatency", { trackId: "track-00003", loadMs: 120, cacheHit: false, prefetchHit: true });
    await s.page.waitForSelector(`${row("track-00003")}.playing`);
    await s.waitForEvent("__juce__invoke", (p) => p.name === "getWaveformPeaks");

    const before = await s.page.$eval(row("track-00003"), (r) => r.getBoundingClientRect().toJSON());
    await s.deliver("playbackProgress", { progress: 0.5 });
    await s.page.waitForFunction((sel) => document.querySelector(`${sel} .progress div`).style.width === "50%", row("track-00003"));
    const during = await s.page.$eval(row("track-00003"), (r) => r.getBoundingClientRect().toJSON());
    assert.deepEqual(during, before, "the playing row keeps its place and size");
    const painted = await s.page.$eval("#waveform", (c) =>
      c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0)
    );
    assert.equal(painted, true);
    assert.match(await s.page.textContent("#player-title"), /^Loop 3 pads/);
    await s.screenshot("playing");

    await s.page.click("#player-toggle");
    await s.waitForEvent("stopPlayback");
    await s.page.waitForSelector(`${row("track-00003")}:not(.playing)`);
    const recents = JSON.parse((await s.waitForEvent("saveFilterState")).state).recents;
    assert.deepEqual(recents, ["track-00003"]);
  });

  test("that fails to load says so in plain words, with the reason", async () => {
    const cases = [
      [{ trackId: "track-00002" }, /preview of “Loop 2 keys” could not be loaded/, /could not load/],
      [{ trackId: "track-00002", reason: "stalled" }, /render server stopped sending/, /server stopped sending/],
      [{ trackId: "track-00002", reason: "unreachable" }, /render server could not be reached/, /could not be reached/],
      [{ trackId: "track-00002", reason: "unreadable" }, /not a preview this player can read/, /cannot be read/],
      [{ trackId: "track-00002", reason: "noPreview" }, /has no preview/, /no preview/],
    ];
    for (const [payload, notice, player] of cases) {
      await s.page.click(`${row("track-00002")} .play`);
      await s.page.waitForSelector(`${row("track-00002")}.loading`);
      await s.deliver("audioLoadFailed", payload);
      await s.page.waitForSelector(`${row("track-00002")}.failed`);
      assert.match(await s.page.textContent(".notice.error:last-child .text"), notice, JSON.stringify(payload));
      assert.match(await s.page.textContent("#player-title"), player, JSON.stringify(payload));
      assert.equal(await s.page.$$eval(".row.loading", (rows) => rows.length), 0);
    }
  });

  test("follows the host tempo and warns when it is out of range", async () => {
    await s.waitForEvent("setWorkingSet", (p) => p.urls.includes(`${s.catalogue.url}/renders/track-00002/120.ogg`));
    await s.deliver("bpmChanged", { bpm: 133 });
    await s.page.waitForFunction(() => document.querySelector("#tempo-value").textContent === "133");
    // Track 2 has renders at 110, 120 and 130: the working set asks for 130 now.
    const moved = await s.waitForEvent("setWorkingSet", (p) => p.urls.some((u) => u.endsWith("track-00002/130.ogg")));
    assert.ok(!moved.urls.some((u) => u.endsWith("track-00002/120.ogg")));

    await s.deliver("bpmMismatch");
    await s.page.waitForSelector("#tempo.mismatch");
    assert.match(await s.page.textContent(".notice.error .text"), /outside 60–180 BPM/);
    await s.deliver("bpmChanged", { bpm: 128 });
    await s.page.waitForSelector("#tempo:not(.mismatch)");
  });

  test("a tempo outside the range shows as soon as the tempo arrives, with its notice", async () => {
    await s.deliver("bpmChanged", { bpm: 200 });
    await s.deliver("bpmMismatch");
    await s.page.waitForSelector("#tempo.mismatch");
    assert.equal(await s.page.textContent("#tempo-value"), "200");
    assert.match(await s.page.textContent(".notice.error .text"), /outside 60–180 BPM/);
  });

  test("events out of order leave the page usable", async () => {
    // Progress and a start with nothing requested, a download result for a
    // track nobody asked for, junk payloads.
    await s.deliver("playbackProgress", { progress: 0.3 });
    await s.deliver("playbackStarted");
    await s.deliver("trackCached", { trackId: "never-listed" });
    await s.deliver("trackCacheFailed", { trackId: "track-00001" });
    await s.deliver("audioLoadFailed", null);
    await s.deliver("bpmChanged", { bpm: "fast" });
    await s.deliver("packIntegrityFail", 42);
    await s.deliver("playbackStopped");
    await s.page.click(`${row("track-00001")} .play`);
    await s.waitForEvent("playElement", (p) => p.trackId === "track-00001");
    assert.equal(await s.page.textContent("#tempo-value"), "120");
  });
});

describe("a new instance under a host outside 60–180", () => {
  test("shows the host's tempo as out of range from the state it loads, before any event", async () => {
    const native = defaultNativeState();
    native.persisted = { ...native.persisted, currentHostBpm: 200 };
    await open({ native });
    await s.page.waitForSelector("#tempo.mismatch");
    assert.equal(await s.page.textContent("#tempo-value"), "200");
    assert.match(await s.page.getAttribute("#tempo", "data-tip"), /outside 60–180 BPM/);
  });
});

describe("a control that tells the truth", () => {
  beforeEach(() => open());

  async function playTrack3() {
    await s.page.click(`${row("track-00003")} .play`);
    await s.waitForEvent("playElement", (p) => p.trackId === "track-00003");
    await s.deliver("playbackStarted");
    await s.deliver("playbackProgress", { progress: 0.25 });
    await s.page.waitForSelector(`${row("track-00003")}.playing`);
  }

  test("a stop stays a stop while the native side still sends what it had", async () => {
    await playTrack3();
    // What a native side that still fades out reports: playing, for a moment.
    s.native.persisted = { ...s.native.persisted, currentTrackId: "track-00003", isPlaying: true };
    await s.page.click("#player-toggle");
    await s.waitForEvent("stopPlayback");
    await s.deliver("playbackProgress", { progress: 0.3 });
    await s.deliver("playbackProgress", { progress: 0.35 });
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.equal(await s.page.$$eval(".row.playing", (rows) => rows.length), 0);
    assert.equal(await s.page.getAttribute("#player-toggle", "aria-label"), "Play");

    // Its answer comes; a preview started elsewhere later is adopted again.
    await s.deliver("playbackStopped");
    let adopted = false;
    for (let i = 0; i < 40 && !adopted; ++i) {
      await s.deliver("playbackProgress", { progress: 0.5 }); // the page asks at most every 2 s
      adopted = (await s.page.$$(`${row("track-00003")}.playing`)).length > 0;
      if (!adopted) await new Promise((resolve) => setTimeout(resolve, 150));
    }
    assert.equal(adopted, true);
  });

  test("a stop the page did not ask for ends a load too", async () => {
    await s.page.click(`${row("track-00003")} .play`);
    await s.page.waitForSelector(`${row("track-00003")}.loading`);
    await s.deliver("playbackStopped");
    await s.page.waitForSelector(`${row("track-00003")}:not(.loading)`);
    assert.doesNotMatch(await s.page.textContent("#player-title"), /loading/);
  });

  test("a load with no answer at all ends by itself", async () => {
    await s.page.clock.install();
    await s.page.click(`${row("track-00003")} .play`);
    await s.page.waitForSelector(`${row("track-00003")}.loading`);
    await s.page.clock.fastForward("02:00");
    await s.page.waitForSelector(`${row("track-00003")}.failed`);
    assert.match(await s.page.textContent("#player-title"), /no answer/);
  });

  test("without audio processing the player says so", async () => {
    await s.deliver("audioOutputChanged", { active: false });
    const message = "No audio output — the preview will play when the host processes audio";
    await s.page.waitForFunction((m) => document.querySelector("footer.player").textContent.includes(m), message);
    await s.page.click(`${row("track-00003")} .play`);
    await s.waitForEvent("playElement", (p) => p.trackId === "track-00003");
    assert.match(await s.page.textContent("footer.player"), new RegExp(message));
    await s.screenshot("no-audio-output");

    await s.deliver("audioOutputChanged", { active: true });
    await s.page.waitForFunction((m) => !document.querySelector("footer.player").textContent.includes(m), message);
  });
});

describe("the Standalone's tempo", () => {
  test("has a control from 60 to 180 that sets the tempo previews follow; a plug-in has none", async () => {
    const native = defaultNativeState();
    native.persisted.standaloneTempo = 120;
    await open({ native });
    await s.page.waitForSelector("#tempo-control:not([hidden])");
    assert.equal(await s.page.inputValue("#tempo-control"), "120");

    await s.page.fill("#tempo-control", "100");
    await s.page.press("#tempo-control", "Enter");
    assert.deepEqual(await s.waitForEvent("setStandaloneTempo"), { bpm: 100 });
    // Track 1 has renders at 100, 110 and 120: the working set follows at once.
    await s.waitForEvent("setWorkingSet", (p) => p.urls.some((u) => u.endsWith("track-00001/100.ogg")));

    await s.page.fill("#tempo-control", "250");
    await s.page.press("#tempo-control", "Enter");
    assert.deepEqual(await s.waitForEvent("setStandaloneTempo", () => true, 1), { bpm: 180 });
    assert.equal(await s.page.inputValue("#tempo-control"), "180");

    await s.page.press("#tempo-control", "ArrowDown");
    assert.deepEqual(await s.waitForEvent("setStandaloneTempo", () => true, 2), { bpm: 179 });
    await s.page.press("#tempo-control", "ArrowUp");
    await s.page.press("#tempo-control", "ArrowUp");
    assert.deepEqual(await s.waitForEvent("setStandaloneTempo", () => true, 4), { bpm: 180 });

    // The tempo the blocks then play at comes back as any host tempo does.
    await s.deliver("bpmChanged", { bpm: 180 });
    assert.equal(await s.page.inputValue("#tempo-control"), "180");
    await s.screenshot("standalone-tempo");
  });

  test("is not offered in a plug-in", async () => {
    await open();
    assert.equal(await s.page.isHidden("#tempo-control"), true);
    assert.equal(await s.page.textContent("#tempo-value"), "120");
  });
});

describe("the working set", () => {
  beforeEach(() => open({ viewport: { width: 410, height: 500 } }));

  test("is the rows in view and a few below, at the host tempo, following the scroll", async () => {
    const first = (await s.waitForEvent("setWorkingSet")).urls;
    const inView = await s.page.$$eval(".row:not([hidden])", (rows) =>
      rows.filter((r) => r.getBoundingClientRect().top < document.querySelector("#list").getBoundingClientRect().bottom).length
    );
    assert.ok(first.length > 6 && first.length <= 16);
    assert.equal(first[0], `${s.catalogue.url}/renders/track-00000/100.ogg`);
    assert.ok(first.length >= Math.min(16, inView));

    const count = (await s.events("setWorkingSet")).length;
    await s.page.$eval("#list", (l) => (l.scrollTop = l.scrollHeight));
    // Track 39 has renders at 118, 128 and 138: 118 is nearest to 120.
    const scrolled = await s.waitForEvent("setWorkingSet", (p) => p.urls.some((u) => u.includes("track-00039")), count);
    assert.ok(scrolled.urls.includes(`${s.catalogue.url}/renders/track-00039/118.ogg`));
    assert.ok(!scrolled.urls.includes(first[0]));
  });
});

describe("keys", () => {
  beforeEach(() => open());

  test("↑ ↓ select and preview, ← and Escape stop, Enter downloads", async () => {
    await s.page.focus("#list");
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("ArrowDown");
    await s.page.waitForSelector(`${row("track-00001")}.selected`);
    assert.deepEqual((await s.events("playElement")).map((e) => e.payload.trackId), ["track-00000", "track-00001"]);
    await s.page.keyboard.press("ArrowUp");
    await s.waitForEvent("playElement", (p) => p.trackId === "track-00000", 2);

    await s.page.keyboard.press("ArrowLeft");
    await s.waitForEvent("stopPlayback");
    await s.page.keyboard.press("ArrowRight");
    await s.waitForEvent("playElement", (p) => p.trackId === "track-00000", 3);
    await s.page.keyboard.press("Escape");
    await s.waitForEvent("stopPlayback", () => true, 1);

    await s.page.keyboard.press("Enter");
    const download = await s.waitForEvent("downloadTrackToCache");
    const { entry, ...request } = download;
    assert.deepEqual(request, {
      url: `${s.catalogue.url}/downloads/track-00000/Loop_0.zip`,
      fileName: "Loop_0.zip",
      trackId: "track-00000",
      size: Buffer.byteLength("clip track-00000"),
      sha256: crypto.createHash("sha256").update("clip track-00000").digest("hex"),
    });
    assert.equal(entry.title, "Loop 0 drums");
  });

  test("Enter on a focused button does what its click does, and downloads nothing", async () => {
    await s.page.focus("#list");
    await s.page.keyboard.press("ArrowDown");
    await s.waitForEvent("playElement");
    const tabs = await s.page.$$eval(".views button", (all) => all.map((b) => b.dataset.view));
    const other = tabs.find((view) => view !== tabs[0]);
    await s.page.focus(`.views button[data-view="${other}"]`);
    await s.page.keyboard.press("Enter");
    await s.page.waitForSelector(`.views button[data-view="${other}"][aria-selected="true"]`);
    await s.page.focus("#open-settings");
    await s.page.keyboard.press("Enter");
    await s.page.waitForSelector("#settings:not([hidden])");
    assert.equal((await s.events("playElement")).length, 1);
    assert.deepEqual(await s.events("downloadTrackToCache"), []);
  });

  test("a right-click opens no menu of the web engine's own", async () => {
    const prevented = await s.page.evaluate(() =>
      ["#list", "#search", ".views button", "body"].map(
        (selector) => !document.querySelector(selector).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }))
      )
    );
    assert.deepEqual(prevented, [true, true, true, true]);
  });

  test("Keep pitch off goes with the play request and stays off", async () => {
    await s.page.click("#open-settings");
    await s.page.uncheck("#setting-keeppitch");
    await s.page.click("#settings [data-close]");
    await s.page.click(`${row("track-00002")} .play`);
    assert.equal((await s.waitForEvent("playElement")).keepPitch, false);
    await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).keepPitch === false);
  });

  test("auto-preview off: the arrows only select", async () => {
    await s.page.click("#open-settings");
    await s.page.uncheck("#setting-autopreview");
    await s.page.click("#settings [data-close]");
    await s.page.keyboard.press("ArrowDown");
    await s.page.keyboard.press("ArrowDown");
    await s.page.waitForSelector(`${row("track-00001")}.selected`);
    assert.deepEqual(await s.events("playElement"), []);
  });

  test("the host's keys go to the host, as virtual-key codes, down and up", async () => {
    await s.page.focus("#list");
    const table = [
      ["Space", 32],
      ["KeyR", 82],
      ["Digit5", 53],
      ["F5", 116],
    ];
    for (const [code] of table) await s.page.keyboard.press(code);
    const sent = (await s.events()).filter((e) => e.name.startsWith("forwardKey")).map((e) => [e.name, e.payload.key]);
    assert.deepEqual(
      sent,
      table.flatMap(([, vk]) => [
        ["forwardKeyDown", vk],
        ["forwardKeyUp", vk],
      ])
    );
    // Space did not scroll the list.
    assert.equal(await s.page.$eval("#list", (l) => l.scrollTop), 0);

    // Typing into the search field stays in the page.
    await s.page.click("#search");
    await s.page.keyboard.type("r 5");
    assert.equal((await s.events()).filter((e) => e.name.startsWith("forwardKey")).length, sent.length);
    assert.equal(await s.page.inputValue("#search"), "r 5");
    // ↓ from the search field goes to the list.
    await s.page.keyboard.press("ArrowDown");
    assert.equal(await s.page.evaluate(() => document.activeElement.id), "list");
  });
});
