// The demo catalogue service against content folders written here.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startCatalogueService } from "../../tools/catalogue-service/server.mjs";
import { trackMeta, writeContent } from "./support/content.mjs";

const pageOrigin = "juce://juce.backend";

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "zarnu-content-"));
}

describe("catalogue from a content folder", () => {
  let dir;
  let service;

  before(async () => {
    dir = tempDir();
    writeContent(dir, [trackMeta(2), trackMeta(1), trackMeta(3)]);
    // Broken tracks, each for one reason; the good ones must still be served.
    const broken = {
      "no-title": { ...trackMeta(4), id: "no-title", title: "" },
      "wrong-id": { ...trackMeta(5), id: "something-else" },
      "no-renders": { ...trackMeta(6), id: "no-renders", renderBpms: [] },
      "no-download": { ...trackMeta(7), id: "no-download" },
      "path-name": { ...trackMeta(8), id: "path-name", fileName: "../meta.json" },
    };
    writeContent(dir, Object.values(broken).map((m) => ({ ...m, id: m.id === "something-else" ? "wrong-id" : m.id })));
    fs.writeFileSync(path.join(dir, "tracks", "wrong-id", "meta.json"), JSON.stringify(broken["wrong-id"]));
    fs.rmSync(path.join(dir, "tracks", "no-download", "download"), { recursive: true });
    fs.mkdirSync(path.join(dir, "tracks", "bad-json"));
    fs.writeFileSync(path.join(dir, "tracks", "bad-json", "meta.json"), "{ not json");
    // A tempo listed without its render file is dropped, not offered.
    fs.rmSync(path.join(dir, "tracks", "track-00002", "renders", `${trackMeta(2).renderBpms[2]}.ogg`));
    service = await startCatalogueService({ contentDir: dir, allowedOrigins: [pageOrigin] });
  });

  after(async () => {
    await service.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("lists the complete tracks, sorted, with their addresses", async () => {
    const body = await (await fetch(`${service.baseUrl}/api/catalogue`)).json();
    assert.deepEqual(
      body.tracks.map((t) => t.id),
      ["track-00001", "track-00002", "track-00003"]
    );
    const t = body.tracks[0];
    const meta = trackMeta(1);
    assert.deepEqual(
      { ...t },
      {
        id: meta.id,
        title: meta.title,
        key: meta.key,
        bpm: meta.bpm,
        category: meta.category,
        genre: meta.genre,
        beats: 32,
        renderBpms: meta.renderBpms,
        renderUrlTemplate: `${service.baseUrl}/renders/track-00001/{bpm}.ogg`,
        downloadUrl: `${service.baseUrl}/downloads/track-00001/${meta.fileName}`,
        fileName: meta.fileName,
        pack: false,
        size: Buffer.byteLength("clip track-00001"),
        sha256: crypto.createHash("sha256").update("clip track-00001").digest("hex"),
      }
    );
    assert.deepEqual(body.tracks[1].renderBpms, trackMeta(2).renderBpms.slice(0, 2));
  });

  test("says why each broken track was left out", () => {
    const reasons = Object.fromEntries(service.skipped.map((s) => [s.folder, s.reason]));
    assert.deepEqual(Object.keys(reasons).sort(), ["bad-json", "no-download", "no-renders", "no-title", "path-name", "wrong-id"]);
    assert.match(reasons["wrong-id"], /differs from its folder name/);
    assert.match(reasons["no-download"], /missing/);
  });

  test("serves renders and downloads, and nothing else", async () => {
    const meta = trackMeta(1);
    const render = await fetch(`${service.baseUrl}/renders/track-00001/${meta.bpm}.ogg`);
    assert.equal(render.status, 200);
    assert.equal(render.headers.get("content-type"), "audio/ogg");
    assert.equal(await render.text(), `OggS track-00001 ${meta.bpm}`);

    const download = await fetch(`${service.baseUrl}/downloads/track-00001/${meta.fileName}`);
    assert.equal(download.status, 200);
    assert.equal(await download.text(), "clip track-00001");
    assert.equal(
      (await fetch(`${service.baseUrl}/downloads/track-00003/${trackMeta(3).fileName}`)).headers.get("content-type"),
      "application/zip"
    );

    for (const p of [
      "/renders/track-00001/999.ogg",
      "/renders/track-00001/..%2Fmeta.json",
      "/renders/no-title/100.ogg",
      "/downloads/track-00001/..%2Fmeta.json",
      "/downloads/track-00001/meta.json",
      "/downloads/track-00001/%2E%2E",
      "/downloads/no-download/x.alc",
      "/tracks/track-00001/meta.json",
      "/api/catalogue/extra",
    ]) {
      const response = await fetch(service.baseUrl + p);
      assert.equal(response.status, 404, p);
      assert.deepEqual(await response.json(), { error: "not_found" }, p);
    }
  });

  test("lets only the page's origin read across origins", async () => {
    const url = `${service.baseUrl}/api/catalogue`;
    const allowed = await fetch(url, { headers: { Origin: pageOrigin } });
    assert.equal(allowed.headers.get("access-control-allow-origin"), pageOrigin);
    const other = await fetch(url, { headers: { Origin: "http://example.com" } });
    assert.equal(other.headers.get("access-control-allow-origin"), null);
    assert.equal((await fetch(url)).headers.get("access-control-allow-origin"), null);

    const preflight = (origin) =>
      fetch(url, { method: "OPTIONS", headers: { Origin: origin, "Access-Control-Request-Method": "GET" } });
    assert.equal((await preflight(pageOrigin)).status, 204);
    assert.equal((await preflight("http://example.com")).status, 403);
  });
});

describe("telemetry paths", () => {
  let dir;
  let service;
  let recordFile;

  before(async () => {
    dir = tempDir();
    recordFile = path.join(dir, "received.jsonl");
    service = await startCatalogueService({ contentDir: dir, recordFile });
  });

  after(async () => {
    await service.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("record what arrives, in order, also when it is not JSON", async () => {
    const post = (p, body) =>
      fetch(service.baseUrl + p, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    assert.equal((await post("/api/track/event", JSON.stringify({ event: "plugin-scanned", hostPid: "42" }))).status, 200);
    assert.equal((await post("/api/diagnostic-logs/zarnu-logs", "not json {")).status, 200);
    assert.equal((await post("/api/other", "{}")).status, 404);

    const received = await (await fetch(`${service.baseUrl}/api/received`)).json();
    assert.deepEqual(
      received.map((r) => [r.path, r.json, r.body]),
      [
        ["/api/track/event", { event: "plugin-scanned", hostPid: "42" }, undefined],
        ["/api/diagnostic-logs/zarnu-logs", null, "not json {"],
      ]
    );
    const lines = fs.readFileSync(recordFile, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(lines.map((l) => l.path), ["/api/track/event", "/api/diagnostic-logs/zarnu-logs"]);
  });

  test("refuse a body above 1 MiB without recording it", async () => {
    const before = (await (await fetch(`${service.baseUrl}/api/received`)).json()).length;
    const response = await fetch(`${service.baseUrl}/api/track/event`, {
      method: "POST",
      body: "x".repeat(1024 * 1024 + 1),
    }).catch(() => null);
    if (response) assert.equal(response.status, 413);
    const received = await (await fetch(`${service.baseUrl}/api/received`)).json();
    assert.equal(received.length, before);
  });

  test("an empty content folder gives an empty catalogue", async () => {
    const body = await (await fetch(`${service.baseUrl}/api/catalogue`)).json();
    assert.deepEqual(body, { version: 1, tracks: [] });
  });
});
