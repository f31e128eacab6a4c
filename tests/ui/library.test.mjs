// The library: downloads with their busy state, drag-out and its failures;
// preferences, the native text field, links and the diagnostics panel.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { after, afterEach, before, describe, test } from "node:test";

import { demoCatalogue } from "./support/catalogues.mjs";
import { defaultNativeState } from "./support/pageServer.mjs";
import { launchBrowser, openPage } from "./support/session.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser.close());

let s;
async function open(options = {}) {
  s = await openPage(browser, { catalogue: demoCatalogue(12), ...options });
  await s.splashDismissed();
  await s.page.waitForFunction(() => /^1[0-9] tracks$/.test(document.querySelector("#count").textContent));
  return s;
}
afterEach(async () => {
  assert.deepEqual(s.errors, []);
  await s.close();
});

const row = (id) => `.row[data-track-id="${id}"]`;

async function dragHandle(id) {
  const box = await s.page.locator(`${row(id)} .grip`).boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.down();
  await s.page.mouse.move(box.x - 30, box.y + 5, { steps: 4 });
}

describe("downloads", () => {
  test("stay busy until the native side reports the track cached; then it can be dragged", async () => {
    await open();
    await s.page.click(`${row("track-00001")} [data-action="download"]`);
    const request = await s.waitForEvent("downloadTrackToCache");
    assert.deepEqual(request, {
      url: `${s.catalogue.url}/downloads/track-00001/Loop_1_Cm.alc`,
      fileName: "Loop_1_Cm.alc",
      trackId: "track-00001",
      // The catalogue's checks of the body go along.
      size: Buffer.byteLength("clip track-00001"),
      sha256: crypto.createHash("sha256").update("clip track-00001").digest("hex"),
      // What the track keeps for offline use: its entry and where its renders are.
      entry: {
        title: "Loop 1 bass",
        key: request.entry.key,
        bpm: request.entry.bpm,
        category: "bass",
        genre: request.entry.genre,
        beats: 32,
        renderBpms: request.entry.renderBpms,
        renderUrlTemplate: `${s.catalogue.url}/renders/track-00001/{bpm}.ogg`,
        fileName: "Loop_1_Cm.alc",
        pack: false,
      },
    });
    assert.ok(request.entry.renderBpms.length > 0 && request.entry.bpm > 0);
    await s.page.waitForSelector(`${row("track-00001")} .spinner`);
    // A second click while busy asks for nothing more.
    await s.page.click(`${row("track-00001")} .info`);
    await s.page.keyboard.press("Enter");
    assert.equal((await s.events("downloadTrackToCache")).length, 1);

    s.native.cachedIds = ["track-00001"];
    await s.deliver("trackCached", { trackId: "track-00001" });
    await s.page.waitForSelector(`${row("track-00001")} .grip`);
    assert.match(await s.page.textContent(".notice.ok .text"), /“Loop 1 bass” is in your library/);

    await dragHandle("track-00001");
    const drag = await s.waitForEvent("startDragCached");
    assert.deepEqual(
      { trackId: drag.trackId, fileName: drag.fileName, content: drag.content, title: drag.title, key: drag.key },
      { trackId: "track-00001", fileName: "Loop_1_Cm.alc", content: "", title: "Loop 1 bass", key: "Cm" }
    );
    // With the renders it can make the audio from.
    assert.deepEqual(drag.availableBpms, [90, 100, 110]);
    assert.match(drag.urlTemplate, /\/renders\/track-00001\/\{bpm\}\.ogg$/);
    await s.page.mouse.up();
    await s.screenshot("cached");
  });

  test("that fail say so and offer to try again", async () => {
    await open();
    await s.page.click(`${row("track-00002")} [data-action="download"]`);
    await s.waitForEvent("downloadTrackToCache");
    await s.deliver("trackCacheFailed", { trackId: "track-00002" });
    await s.page.waitForSelector(`${row("track-00002")} [data-action="download"]`);
    assert.match(await s.page.textContent(".notice.error .text"), /“Loop 2 keys” could not be downloaded/);
    await s.page.click(".notice.error >> text=Retry");
    assert.equal((await s.events("downloadTrackToCache")).length, 2);
  });
});

describe("drag-out", () => {
  const cached = () => {
    const native = defaultNativeState();
    native.cachedIds = ["track-00003", "track-00004"];
    return native;
  };

  test("of a pack asks by track only; a pack without samples is explained once", async () => {
    await open({ native: cached() });
    await dragHandle("track-00003");
    const drag = await s.waitForEvent("startDragCached");
    assert.deepEqual([drag.trackId, drag.fileName], ["track-00003", ""]);
    await s.page.mouse.up();
    await s.deliver("packIntegrityFail", { trackId: "track-00003", packId: "", missingCount: 1, missingSamples: "Samples" });
    await s.deliver("dragFailed");
    await s.page.waitForSelector(".notice.error");
    const texts = await s.page.$$eval(".notice .text", (t) => t.map((e) => e.textContent));
    assert.deepEqual(texts, ["“Loop 3 pads” is missing its samples, so it cannot be dragged. Download it again to repair it."]);
  });

  test("of a pack's own sample: its row lists the stems, each dragged as its own file", async () => {
    const native = cached();
    native.cachedTracks = [
      { id: "track-00003", entry: "missing", stems: ["Kick.wav", "Loops/Bass Line.flac"] },
      { id: "track-00001", entry: "missing", stems: ["Not cached.wav"] },
    ];
    await open({ native });
    await s.page.waitForSelector(`${row("track-00003")} .stem`);
    const stems = await s.page.$$eval(`${row("track-00003")} .stem`, (e) => e.map((x) => [x.textContent, x.dataset.stem]));
    assert.deepEqual(stems, [["Kick", "Kick.wav"], ["Bass Line", "Loops/Bass Line.flac"]]);
    assert.equal(await s.page.locator(`${row("track-00004")} .stem`).count(), 0, "no stems listed");
    assert.equal(await s.page.locator(`${row("track-00001")} .stem`).count(), 0, "not cached");

    const box = await s.page.locator(`${row("track-00003")} .stem >> nth=1`).boundingBox();
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.move(box.x - 30, box.y + 5, { steps: 4 });
    const drag = await s.waitForEvent("startDragCached");
    assert.deepEqual(drag, { trackId: "track-00003", fileName: "", content: "stem", stem: "Loops/Bass Line.flac" });
    await s.page.mouse.up();
  });

  test("of a track that left the library says there is nothing to drag", async () => {
    await open({ native: cached() });
    await dragHandle("track-00004");
    await s.waitForEvent("startDragCached");
    await s.page.mouse.up();
    s.native.cachedIds = ["track-00003"];
    await s.deliver("dragFailed");
    await s.page.waitForSelector(".notice.error");
    assert.match(await s.page.textContent(".notice.error .text"), /“Loop 4 fx” is not in your library any more/);
    await s.page.waitForSelector(`${row("track-00004")} [data-action="download"]`);
  });

  test("offers what the settings choose, the other with Shift, and remembers the choice", async () => {
    await open({ native: cached() });
    await dragHandle("track-00003");
    assert.equal((await s.waitForEvent("startDragCached")).content, "", "the host's default unless chosen");
    await s.page.mouse.up();

    await s.page.click("#open-settings");
    await s.page.selectOption("#setting-dragas", "clip");
    await s.page.click("#settings [data-close]");
    await dragHandle("track-00004");
    await s.waitForEvent("startDragCached", (p) => p.trackId === "track-00004" && p.content === "clip");
    await s.page.mouse.up();

    await s.page.keyboard.down("Shift");
    await dragHandle("track-00004");
    await s.page.keyboard.up("Shift");
    await s.waitForEvent("startDragCached", (p) => p.trackId === "track-00004" && p.content === "audio");
    assert.equal((await s.events("startDragCached")).length, 3);
    await s.page.mouse.up();

    await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).dragAs === "clip");
  });

  test("says audio is being prepared, and why a drag gave nothing", async () => {
    await open({ native: cached() });
    await dragHandle("track-00004");
    await s.waitForEvent("startDragCached");
    await s.deliver("dragPreparing", "track-00004");
    await s.page.waitForSelector(".notice .text >> text=/Preparing audio of “Loop 4 fx”/");
    await s.deliver("dragAudioFailed", { trackId: "track-00004", reason: "tempo" });
    await s.deliver("dragFailed");
    await s.page.waitForSelector(".notice.error .text >> text=/outside 60–180 BPM/");
    await s.page.mouse.up();
    await s.deliver("dragNotTaken");
    await s.page.waitForSelector(".notice.error .text >> text=/The host did not take the drop of “Loop 4 fx”/");
    const texts = await s.page.$$eval(".notice.error .text", (t) => t.map((e) => e.textContent));
    assert.equal(texts.filter((t) => /not in your library/.test(t)).length, 0, "the audio failure was explained already");
  });

  test("needs the button held while the pointer moves", async () => {
    await open({ native: cached() });
    await s.page.click(`${row("track-00003")} .grip`);
    const box = await s.page.locator(`${row("track-00003")} .grip`).boundingBox();
    await s.page.mouse.move(box.x - 40, box.y, { steps: 4 });
    assert.deepEqual(await s.events("startDragCached"), []);
  });
});

describe("preferences and panels", () => {
  test("size and theme reach the native side and the settings file, not the page's own state", async () => {
    await open();
    await s.page.click("#open-settings");
    await s.page.selectOption("#setting-scale", "2");
    assert.deepEqual(await s.waitForEvent("setEditorSize"), { factor: 2 });
    assert.deepEqual(await s.waitForEvent("saveDisplaySettings"), { uiScale: 2 });
    await s.page.selectOption("#setting-theme", "light");
    assert.equal(await s.page.getAttribute("html", "data-theme"), "light");
    assert.deepEqual(await s.waitForEvent("saveDisplaySettings", (p) => "theme" in p), { theme: "light" });
    await s.page.keyboard.press("Escape");
    assert.equal(await s.page.isHidden("#settings"), true);

    await s.page.click("#cached-only");
    const saved = JSON.parse((await s.waitForEvent("saveFilterState")).state);
    assert.equal(saved.filters.cachedOnly, true);
    assert.deepEqual([saved.volume, saved.scale, saved.theme], [undefined, undefined, undefined]);
  });
});

describe("volume slider", () => {
  const names = async () =>
    (await s.events()).map((e) => e.name).filter((n) => /Volume/.test(n));

  async function dragSlider(fromFraction, toFraction) {
    const box = await s.page.locator("#volume").boundingBox();
    const y = box.y + box.height / 2;
    await s.page.mouse.move(box.x + box.width * fromFraction, y);
    await s.page.mouse.down();
    for (let i = 1; i <= 8; ++i) {
      await s.page.mouse.move(box.x + box.width * (fromFraction + ((toFraction - fromFraction) * i) / 8), y);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  test("starts from the parameter's value and follows its changes", async () => {
    await open({ initialState: { volume: 0.35 } });
    assert.equal(await s.page.inputValue("#volume"), "0.35");
    await s.deliver("volumeChanged", { volume: 0.6 });
    assert.equal(await s.page.inputValue("#volume"), "0.6");
    for (const junk of [{ volume: "x" }, { volume: 7 }, {}, null]) await s.deliver("volumeChanged", junk);
    assert.equal(await s.page.inputValue("#volume"), "0.6");
    assert.deepEqual(await names(), []); // following is not changing
  });

  test("a drag is one gesture from press to release, and the host's echo does not pull it back", async () => {
    await open({ initialState: { volume: 0.5 } });
    await dragSlider(0.2, 0.9);
    await s.deliver("volumeChanged", { volume: 0.1 }); // an echo of an earlier value, mid-drag
    const held = Number(await s.page.inputValue("#volume"));
    assert.ok(held > 0.8, `slider at ${held}`);
    await s.page.mouse.up();

    const sequence = await names();
    assert.equal(sequence[0], "beginVolumeGesture");
    assert.equal(sequence.at(-1), "endVolumeGesture");
    assert.equal(sequence.filter((n) => n === "beginVolumeGesture").length, 1);
    assert.equal(sequence.filter((n) => n === "endVolumeGesture").length, 1);
    assert.ok(sequence.filter((n) => n === "setVolume").length >= 2, sequence.join(","));
    const sent = (await s.events("setVolume")).map((e) => e.payload.volume);
    assert.equal(sent.at(-1), held);

    // After the release the parameter leads again.
    await s.deliver("volumeChanged", { volume: 0.25 });
    assert.equal(await s.page.inputValue("#volume"), "0.25");
  });

  test("a change without the pointer is a single change, without a gesture of the page's", async () => {
    await open({ initialState: { volume: 0.5 } });
    await s.page.$eval("#volume", (v) => {
      v.value = "0.25";
      v.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.deepEqual(await s.waitForEvent("setVolume"), { volume: 0.25 });
    assert.deepEqual(await names(), ["setVolume"]);
  });
});

describe("panels", () => {

  test("the native text field takes the search where the page gets no keys", async () => {
    await open();
    await s.page.click("#open-settings");
    await s.page.check("#setting-nativetext");
    await s.page.click("#settings [data-close]");
    await s.page.click("#search");
    const focused = await s.waitForEvent("textInputFocused");
    const box = await s.page.locator("#search").boundingBox();
    assert.deepEqual(focused, {
      x: Math.round(box.x),
      y: Math.round(box.y),
      width: Math.round(box.width),
      height: Math.round(box.height),
      value: "",
    });
    await s.deliver("nativeTextChanged", { value: "pads" });
    await s.page.waitForFunction(() => document.querySelector("#count").textContent.startsWith("2 of"));
    await s.deliver("nativeTextSubmit", { value: "keys" });
    await s.page.waitForFunction(() => document.activeElement.id === "list");
    assert.equal(await s.page.inputValue("#search"), "keys");
    await s.waitForEvent("textInputBlurred");
  });

  test("links open through the native side, http and https only", async () => {
    await open();
    await s.page.click("#open-settings");
    await s.page.click("#settings a >> text=Help");
    assert.deepEqual(await s.waitForEvent("openUrl"), { url: "https://zarnu.example/help" });
    assert.equal(s.page.url().startsWith(s.origin), true);
  });

  test("diagnostics: system facts, a timed test fetch and the log", async () => {
    await open({
      testFetch: { ok: true, fetcher: "juce", connectMs: 1.5, ttfbMs: 3.25, dlMs: 10, totalMs: 14.75, bytes: 123456 },
    });
    s.native.log = "[STARTUP] one\n[UI] <b>two</b>\n";
    await s.page.click("#open-diagnostics");
    await s.page.waitForFunction(() => document.querySelector("#system-info").textContent.includes("1.0.18"));
    await s.page.waitForFunction(() => document.querySelector("#diagnostics-log").textContent.includes("<b>two</b>"));
    assert.equal(await s.page.inputValue("#test-fetch-url"), `${s.catalogue.url}/api/catalogue`);
    await s.page.click("#test-fetch button");
    await s.page.waitForFunction(() => document.querySelector("#test-fetch-result").textContent.includes("123,456"));
    const invoke = await s.waitForEvent("__juce__invoke", (p) => p.name === "posTestFetch");
    assert.deepEqual(invoke.params, [`${s.catalogue.url}/api/catalogue`]);
    assert.match(await s.page.textContent("#test-fetch-result"), /First byte3\.3 ms/);
    await s.screenshot("diagnostics");

    await s.page.fill("#test-fetch-url", "");
    await s.page.click("#test-fetch button");
    assert.match(await s.page.textContent("#test-fetch-result"), /Enter an address/);

    // Not an address: the native side answers, not the engine's own bubble.
    await s.page.fill("#test-fetch-url", "not an address");
    await s.page.click("#test-fetch button");
    await s.waitForEvent("__juce__invoke", (p) => p.name === "posTestFetch" && p.params[0] === "not an address");
  });
});

describe("favourites and recents", () => {
  test("are kept in the saved state and listed in their views", async () => {
    await open();
    await s.page.click(`${row("track-00005")} .star`);
    await s.page.click(`${row("track-00007")} .star`);
    await s.page.click(`${row("track-00008")} .play`);
    await s.page.click(`${row("track-00006")} .play`);
    const saved = JSON.parse(
      (await s.waitForEvent("saveFilterState", (p) => JSON.parse(p.state).recents.length === 2)).state
    );
    assert.deepEqual(saved.favourites, ["track-00007", "track-00005"]);
    assert.deepEqual(saved.recents, ["track-00006", "track-00008"]);
    assert.deepEqual(Object.keys(saved.known).sort(), ["track-00005", "track-00006", "track-00007", "track-00008"]);

    await s.page.click('.views [data-view="favourites"]');
    await s.page.waitForFunction(() => document.querySelector("#count").textContent.startsWith("2 of"));
    assert.deepEqual(await s.rowTitles(), ["Loop 5 drums", "Loop 7 keys"]);
    await s.page.click('.views [data-view="recent"]');
    await s.page.waitForFunction(() => document.querySelector(".row .title")?.textContent === "Loop 6 bass");
    assert.deepEqual(await s.rowTitles(), ["Loop 6 bass", "Loop 8 pads"]);
    await s.page.click(`${row("track-00006")} .star`);
    await s.page.click('.views [data-view="favourites"]');
    await s.page.waitForFunction(() => document.querySelector("#count").textContent.startsWith("3 of"));
  });
});
